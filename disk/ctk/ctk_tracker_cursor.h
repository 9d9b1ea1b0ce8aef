#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "disk/ctk/ctk_area.h"

namespace io::ctk {

// Walks a disk from block 0 to its EOF block (ceil(disk size / block size)), area by area, forward
// only. A user loops: while !IsEof(): GetCurrentArea, act on it, MoveTo(area.endBlock). No lock, one
// thread at a time.
class ctk_tracker_cursor_t {
public:
    using ptr_t = boost::shared_ptr<ctk_tracker_cursor_t>;

    virtual ~ctk_tracker_cursor_t() = default;
    virtual std::string ToString() const = 0;
    virtual bool IsEof() const = 0;
    // The area that starts at the current position.
    virtual void GetCurrentArea(SCtkArea& area) = 0;
    // Moves forward to target, at most to the end of the current area.
    virtual void MoveTo(uint64_t target, SCtkMoveResult& result) = 0;
    virtual uint64_t GetBlockSize() const = 0;
    virtual bool IsSparse() const = 0;

protected:
    // The block size itself, or a clear failure for 0.
    static uint64_t CheckedBlockSize(uint64_t blockSize);
};

}  // namespace io::ctk
