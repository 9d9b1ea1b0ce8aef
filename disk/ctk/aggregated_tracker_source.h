#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "disk/ctk/tracker_source.h"
#include "io/containers/blocks_bit_mask.h"

namespace disklib::ctk {

// A disk assembled from areas of other sources (the logical volumes of an emulated volume group at
// their offsets in one disk). Each area has its own tracker source or is always changed. A change
// query asks every area's source for a cursor over that area, collects what they report into a
// changed bitmap and a no-data bitmap of the whole disk, and answers with one merged cursor over the
// two. Use: construct, add every area, Complete, then ask as often as needed.
//
// No lock: filled by one thread, then asked by one thread at a time.
class CAggregatedCtkTrackerSource : public ITrackerSource {
public:
    // The collected bitmaps and what they were made for. The masks are set only when hasData is.
    struct SCbtData {
        cnt::CBlocksBitMask::ptr_t sparseMask;   // blocks that hold no data
        cnt::CBlocksBitMask::ptr_t changedMask;  // blocks that must be read
        uint64_t size = 0;
        uint64_t blockSize = 0;
        bool hasData = false;  // some area was forced or delivered a cursor
    };

    explicit CAggregatedCtkTrackerSource(uint64_t capacity) : m_capacity(capacity) {}

    // An empty source makes the area always changed. Areas may overlap and come in any order; they
    // must lie inside the capacity and be added before Complete.
    void AddAreaSource(uint64_t offset, uint64_t length, const ITrackerSource::ptr_t& source);
    void AddAreaWithoutTracker(uint64_t offset, uint64_t length);
    void Complete() { m_completed = true; }

    // Cursors made here share the bitmaps, so they stay valid when a later query with another size or
    // block size collects new ones.
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        uint64_t size, uint64_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(uint64_t blockSize) override;

    // The last collected data; empty before the first cursor query.
    const boost::shared_ptr<SCbtData>& GetCbtData() const { return m_cbtData; }

private:
    struct SArea {
        uint64_t offset;
        uint64_t length;
        bool forced;
        ITrackerSource::ptr_t source;  // empty when forced
    };

    void AddArea(uint64_t offset, uint64_t length, const ITrackerSource::ptr_t& source);
    // Keeps the earlier data when it fails.
    void InitCbtData(uint64_t size, uint64_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
                     const io::ctk::tracker_context_ptr_t& context);

    std::vector<SArea> m_areas;
    boost::shared_ptr<SCbtData> m_cbtData;
    uint64_t m_capacity;
    bool m_completed = false;
};

}  // namespace disklib::ctk
