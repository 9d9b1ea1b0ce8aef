/*
 * Tracks which 1 MiB units of a file are taken and hands out space from the rest. The map must be
 * filled before the allocator is built, because the constructor reads the free runs once and later
 * marks do not reach it. From then on the allocator works from its free list and the last file
 * offset: Allocate takes a hole or moves the offset forward, and AllocateAt withdraws a range the
 * caller chose. The offset lives in a shared holder, so whoever fetched the holder sees each
 * advance.
 */
#include "disk/vhdx/region/vhdx_storage.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <utility>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace disklib::vhdx::region {

CVhdxStorageMap::CVhdxStorageMap(uint64_t totalLength) : m_total(totalLength) {
    if (totalLength % kUnit != 0)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxStorageMap.CVhdxStorageMap: Total storage length must be a multiple of 1 Mb");
    // One bit per unit, rounded up to whole bytes: 5 MiB gives 5 units and (5 + 7) / 8 = 1 byte.
    m_bits.assign((totalLength / kUnit + 7) / 8, 0);
}

void CVhdxStorageMap::CheckUnits(const char* operation, uint64_t offset, uint64_t length) {
    if (offset % kUnit != 0)
        throw exc::runtime_exc_t(std::string("VHDx:CVhdxStorageMap.") + operation +
                                 ": Offset must be a multiple of 1 Mb");
    if (length % kUnit != 0)
        throw exc::runtime_exc_t(std::string("VHDx:CVhdxStorageMap.") + operation +
                                 ": Length must be a multiple of 1 Mb");
}

void CVhdxStorageMap::SetAsUsed(uint64_t offset, uint64_t length) {
    CheckUnits("SetAsUsed", offset, length);
    // Comparing with the remaining space avoids offset + length, which could wrap and pass. In a 5
    // MiB map, 2 MiB at offset 4 MiB is refused because only 1 MiB remains. The check precedes the
    // loop, so a refused range marks nothing.
    if (offset > m_total || length > m_total - offset)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxStorageMap.SetAsUsed: Area at offset [%1] with length [%2] lies beyond the end of the "
            "file "
            "([%3] bytes).",
            offset, length, m_total);
    for (uint64_t unit = offset / kUnit; unit < (offset + length) / kUnit; ++unit)
        m_bits[unit / 8] |= static_cast<uint8_t>(1u << (unit % 8));
}

bool CVhdxStorageMap::IsFree(uint64_t offset, uint64_t length) const {
    CheckUnits("IsFree", offset, length);
    const uint64_t units = m_total / kUnit;
    const uint64_t first = offset / kUnit;
    // The clamp keeps IsUsed inside m_bits. For 4 MiB at offset 4 MiB in a 5 MiB map, only unit 4
    // is tested; when first is at or past the end, the loop does not run.
    const uint64_t end = std::min(units, first + length / kUnit);
    for (uint64_t unit = first; unit < end; ++unit)
        if (IsUsed(unit)) return false;
    return true;
}

// One pass that extends the current run or opens a new one. With units 0, 1 and 3 of 5 used, it
// returns units 2 and 4 as separate runs and sets lastUsedEnd to 4 MiB. A free tail is returned
// too, so callers must compare it with lastUsedEnd.
std::vector<CVhdxStorageMap::area_t> CVhdxStorageMap::GetFreeAreas(uint64_t& lastUsedEnd) const {
    std::vector<area_t> areas;
    lastUsedEnd = 0;
    bool inFree = false;
    for (uint64_t unit = 0; unit < m_total / kUnit; ++unit) {
        if (IsUsed(unit)) {
            lastUsedEnd = (unit + 1) * kUnit;
            inFree = false;
        } else if (inFree) {
            areas.back().length += kUnit;
        } else {
            areas.push_back({unit * kUnit, kUnit});
            inFree = true;
        }
    }
    return areas;
}

// The zero writer is built from m_partition, since the parameter has been moved from by then. This
// relies on m_partition being declared before m_zeroWriter.
CVhdxStorageAllocator::CVhdxStorageAllocator(const CVhdxStorageMap& map,
                                             boost::shared_ptr<base::CVhdxFilePartition> partition)
    : m_holder(boost::make_shared<CLastFileOffsetHolder>()),
      m_partition(std::move(partition)),
      m_zeroWriter(boost::shared_ptr<base::IVhdxPartition>(m_partition)) {
    uint64_t lastUsedEnd = 0;
    const std::vector<CVhdxStorageMap::area_t> areas = map.GetFreeAreas(lastUsedEnd);
    if (lastUsedEnd == 0) throw exc::runtime_exc_t("Last file offset must not be 0.");
    // New space starts past the file's end, not past what its structures use: what lies between is
    // what a crashed run wrote into blocks its table never came to name, and a block handed out
    // there would show those bytes wherever its first write does not reach. That space stays unused.
    const uint64_t fileSize = m_partition->GetSize();
    // Keeps the rounding below from wrapping. A size of 3141632 bytes, 4096 short of 3 MiB, rounds
    // up to 3145728.
    if (fileSize > UINT64_MAX - CVhdxStorageMap::kUnit) throw exc::runtime_exc_t("Incorrect file size.");
    const uint64_t fileEnd =
        (fileSize + CVhdxStorageMap::kUnit - 1) / CVhdxStorageMap::kUnit * CVhdxStorageMap::kUnit;
    m_holder->Set(std::max(lastUsedEnd, fileEnd));
    // Runs are maximal, so one either ends at a used unit or is the tail. The tail is left out.
    for (const CVhdxStorageMap::area_t& area : areas)
        if (area.offset + area.length <= lastUsedEnd) List(area);
}

// The key is the size in MiB, and emplace keeps the entry already there. The constructor lists
// areas in ascending order, so the lowest hole of a size wins.
void CVhdxStorageAllocator::List(const CVhdxStorageMap::area_t& area) {
    if (area.length % CVhdxStorageMap::kUnit != 0) throw exc::runtime_exc_t("Incorrect area size.");
    // One area per size: a second hole of a size already listed stays unused while the disk is open.
    m_free.emplace(static_cast<uint32_t>(area.length / CVhdxStorageMap::kUnit), area);
}

uint64_t CVhdxStorageAllocator::Allocate(uint64_t length) {
    try {
        if (length % CVhdxStorageMap::kUnit != 0) throw exc::runtime_exc_t("Incorrect area size.");
        const uint64_t units = length / CVhdxStorageMap::kUnit;
        // The smallest hole that is large enough. A count above UINT32_MAX skips the search,
        // because the cast would truncate it and match a hole that is too small.
        auto fit = units > UINT32_MAX ? m_free.end() : m_free.lower_bound(static_cast<uint32_t>(units));
        if (fit != m_free.end()) {
            // Copied because the erase destroys the map node. Taking 32 MiB from a 40 MiB hole at
            // 1 MiB returns 1 MiB and lists 8 MiB at offset 33 MiB.
            const CVhdxStorageMap::area_t area = fit->second;
            if (area.length < length) throw exc::runtime_exc_t("Error in free area search predicate.");
            m_free.erase(fit);
            if (area.length > length) List({area.offset + length, area.length - length});
            m_zeroWriter.Write(area.offset, length);
            return area.offset;
        }
        const uint64_t result = m_holder->GetLastFileOffset();
        if (result > UINT64_MAX - length) throw exc::runtime_exc_t("Incorrect area size.");
        m_holder->Set(result + length);
        m_partition->ExpandLogicalSize(result + length);
        return result;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to allocate area of size [%1] in VHDX file.", length, e);
    }
}

// Reserves a range without writing to the file or growing it. A hole that is only partly covered
// is dropped whole, and the last offset can rise but never fall.
void CVhdxStorageAllocator::AllocateAt(uint64_t offset, uint64_t length) {
    try {
        if (offset > UINT64_MAX - length) throw exc::runtime_exc_t("Incorrect area size.");
        for (auto it = m_free.begin(); it != m_free.end();) {
            if (base::RangesIntersect(it->second.offset, it->second.length, offset, length))
                it = m_free.erase(it);
            else
                ++it;
        }
        if (m_holder->GetLastFileOffset() < offset + length) m_holder->Set(offset + length);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to allocate area of size [%1] at offset [%2] in VHDX file.", length,
                              offset, e);
    }
}

}  // namespace disklib::vhdx::region
