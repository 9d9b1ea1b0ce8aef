#pragma once

#include <string>

#include "fs/ops/fs_types.h"

namespace fslib {

// An enumeration of file paths.
class IFileEnum {
public:
    virtual ~IFileEnum() = default;

    // The next path; an empty text means that the enumeration is over.
    virtual std::string FindNextPath() = 0;
};

}  // namespace fslib
