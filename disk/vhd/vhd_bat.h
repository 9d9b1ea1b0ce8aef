#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/util/bitmap.h"
#include "fs/filesys/filesys_object.h"

namespace disklib::vhd::detail {

// Statistics of a BAT: the largest allocated entry x 512 (0xFFFFFFFF when none is above 0), the
// allocated entries, and those whose block (stride bytes from the entry) ends below a limit.
struct SBatStats {
    uint64_t highestBlockOffset = 0xFFFFFFFFull;
    uint64_t allocatedCount = 0;
    uint64_t countBelowLimit = 0;
};

}  // namespace disklib::vhd::detail

namespace disklib::vhd::dyn {

// The block allocation table in memory, entries in host order (0xFFFFFFFF: not allocated). No
// lock: the dynamic unit's locks guard it.
class CBatTab {
public:
    static constexpr uint32_t kUnallocated = 0xFFFFFFFFu;
    using run_t = std::pair<uint64_t, uint64_t>;  // first index, count

    explicit CBatTab(uint32_t count) : m_entries(count, 0) {}

    boost::shared_ptr<CBatTab> Clone() const;
    uint32_t GetCount() const { return static_cast<uint32_t>(m_entries.size()); }
    // Entries x 4 rounded up to whole sectors.
    uint64_t GetSizeOnDisk() const;
    void Resize(uint32_t count);
    uint32_t Get(uint64_t index) const;
    void Set(uint64_t index, uint32_t value);
    uint32_t& At(uint64_t index);
    uint64_t GetBlockOffset(uint64_t index) const { return static_cast<uint64_t>(Get(index)) * 512; }
    bool IsAllocated(uint64_t index) const { return Get(index) != kUnallocated; }
    void Clear();
    void SwapBytes();
    bool GetMaxOffset(uint64_t& offset) const;
    detail::SBatStats GetStats(uint64_t stride, uint64_t limit) const;
    // 0 empty; 1 no allocated entry is aligned (entry mod 8 == 7) or nothing is allocated; 2 all
    // allocated entries are aligned; 3 both kinds occur.
    int GetAlignmentKind() const;
    // Sets the file sectors every allocated block occupies. The bitmap must hold them.
    void MarkAllocatedSectors(util::CBitmap& bitmap, uint64_t blockSize, uint64_t bitmapSectors) const;
    void GetAllocatedRuns(std::vector<run_t>& out) const;

    // Reads maxEntries entries at the offset; the table must lie inside the file.
    static boost::shared_ptr<CBatTab> Load(const filesys::filesys_object_ptr_t& file, uint64_t offset,
                                           uint32_t maxEntries);
    // Writes the entries and zero padding up to the next whole sector.
    void Save(const filesys::filesys_object_ptr_t& file, uint64_t offset) const;

private:
    std::vector<uint32_t> m_entries;
};

using bat_ptr_t = boost::shared_ptr<CBatTab>;

}  // namespace disklib::vhd::dyn
