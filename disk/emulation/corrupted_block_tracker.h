#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "core/util/range.h"

namespace disklib {

// Receives the byte ranges of a source that could not be read because the device or its data is
// corrupt. The two middle arguments belong to the reporting component; receivers here ignore them.
class ICorruptedBlockTracker {
public:
    using ptr_t = boost::shared_ptr<ICorruptedBlockTracker>;

    virtual ~ICorruptedBlockTracker() = default;
    virtual void AddCorruptedExtents(const std::string& sourceName, uint64_t first, uint64_t second,
                                     const std::vector<util::rangeset_t>& extents) = 0;
};

}  // namespace disklib
