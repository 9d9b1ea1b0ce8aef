#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace io::ctk {

// Yields the blocks it reports in strictly ascending order, one per call. Consumed by exactly one
// cursor; no lock, one thread at a time.
class ctk_tracker_t {
public:
    using ptr_t = boost::shared_ptr<ctk_tracker_t>;

    virtual ~ctk_tracker_t() = default;
    virtual std::string ToString() const = 0;
    // True when the reported blocks are those that hold data in a full walk (gaps are sparse); false
    // when they are the blocks changed since an earlier point (gaps are unchanged).
    virtual bool IsSparse() const = 0;
    // Stores the next reported block and returns true, or returns false (storing nothing) when no
    // block is left.
    virtual bool NextChangedBlock(uint64_t* block) = 0;
};

}  // namespace io::ctk
