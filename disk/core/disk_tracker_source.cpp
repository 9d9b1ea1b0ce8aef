/*
 * Passes tracker and block mask requests straight to the wrapped disk and returns its answer
 * unchanged.
 */
#include "disk/core/disk_tracker_source.h"

namespace disklib {

io::ctk::ctk_tracker_cursor_t::ptr_t CDiskTrackerSource::TryCreateTracker(
    uint64_t size, uint64_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
    const io::ctk::tracker_context_ptr_t& context) {
    // Own references keep the specification and the context alive for the whole call, whatever
    // happens to the caller's pointers.
    const io::ctk::ICtkSpec::ptr_t specCopy = spec;
    const io::ctk::tracker_context_ptr_t contextCopy = context;
    return m_disk->TryCreateTracker(size, static_cast<size_t>(blockSize), specCopy, contextCopy);
}

cnt::CBlocksBitMask::ptr_t CDiskTrackerSource::TryCreateDefinedBlockMask(uint64_t blockSize) {
    return m_disk->TryCreateDefinedBlockMask(static_cast<size_t>(blockSize));
}

}  // namespace disklib
