#pragma once

#include <string>

namespace io::stg {

// A token naming one storage file as the source of a synthetic write into another file of the
// same storage: the storage copies the bytes itself, nothing passes through the process. Each
// storage back-end makes its own kind and accepts only its own.
class IStgDataSource {
public:
    virtual ~IStgDataSource() = default;
    virtual std::string GetName() const = 0;
};

}  // namespace io::stg
