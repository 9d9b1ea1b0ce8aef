#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/ctk/ctk_description.h"
#include "disk/ctk/ctk_tracker_cursor.h"
#include "io/containers/blocks_bit_mask.h"

namespace io::ctk {
// Whatever a caller hands a change query besides the specification; the disk library never looks
// into it and passes it on to the sources it asks.
using tracker_context_ptr_t = boost::shared_ptr<void>;
}  // namespace io::ctk

namespace disklib {

// Something that can answer change queries without the caller knowing what it is: a disk, or a disk
// assembled from areas of other sources.
class ITrackerSource {
public:
    using ptr_t = boost::shared_ptr<ITrackerSource>;

    virtual ~ITrackerSource() = default;
    // A cursor over size bytes in blocks of blockSize; empty when the source has no change
    // information. spec and context are passed on unchanged to whatever the source asks.
    virtual io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        uint64_t size, uint64_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) = 0;
    // One bit per block of the source's size, set where it holds data; empty when it cannot tell.
    virtual cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(uint64_t blockSize) = 0;
};

}  // namespace disklib
