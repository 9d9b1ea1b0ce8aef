/*
 * Maps the blocks of a virtual disk to a state and a file offset, using a table of 64-bit entries
 * that exists in memory and in a region of the file. CVhdxBat turns block and chunk numbers into
 * table indexes and hands out SVhdxBatEntry references; they share one CVhdxBatData with it, so a
 * change made through one is seen through the others. Read or CreateNew must run before entry
 * values are used or Write is called. Validation checks the states, and FillStorageMap then turns
 * the entries into claimed file space.
 */
#include "disk/vhdx/region/vhdx_bat.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <limits>
#include <utility>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/checked_cast.h"
#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "disk/vhdx/region/vhdx_region.h"
#include "disk/vhdx/region/vhdx_storage.h"

namespace disklib::vhdx::region {
namespace {

constexpr uint64_t kBatMiB = 1048576;
// An entry holds its state in bits 0 to 2 and its offset from bit 20 up, so state 6 at 9 MiB is
// 0x900006. Bits 3 to 19 are masked out on reading.
constexpr uint64_t kOffsetMask = ~(kBatMiB - 1);
// 512 entries of 8 bytes make the 4096 bytes that SetEntry writes at a time.
constexpr uint64_t kEntriesPerPage = 512;

const char kNotInitialized[] = "VHDX BAT data is not initialized.";
const char kReservedCode[] =
    "VHDx:CVhdxDisk.InitialValidation: Invalid data block (used data block type code is reserved)";
const char kIncorrectBitmapType[] =
    "VHDx:CVhdxDisk.InitialValidation: Invalid bitmap block (incorrect block type)";

bool IsReservedState(uint32_t state) {
    return state == 4 || state == 5;
}

// Marks a block's space, refusing a block that another one already holds or that lies past the file.
void MarkBlock(CVhdxStorageMap& map, const char* what, uint64_t number, uint64_t offset, uint64_t length) {
    // Tested first, so a range that passes 2^64 never reaches the map. An offset of 2^64 - 1 MiB
    // with a length of 2 MiB is caught here.
    const bool wraps = offset > std::numeric_limits<uint64_t>::max() - length;
    if (wraps || !map.IsFree(offset, length))
        throw exc::runtime_exc_t(FormatMessage(
            "%1 block overlap. Block number: [%2]. Block file offset: [%3].", what, number, offset));
    // A range that runs past the end of the file without wrapping is refused by this call, with a
    // message of its own.
    map.SetAsUsed(offset, length);
}

}  // namespace

// Checks the region's size and reads nothing, so the table stays uninitialized until Allocate or
// Read. Whole MiB are required because SetEntry writes whole pages without checking for a shorter
// last one.
CVhdxBatData::CVhdxBatData(base::partition_ptr_t region) : m_region(std::move(region)) {
    const uint64_t size = m_region->GetSize();
    if (size == 0) throw exc::runtime_exc_t("VHDX BAT size must not be equal to zero.");
    if (size % kBatMiB != 0) throw exc::runtime_exc_t("VHDX BAT size must be a multiple of 1 Mb.");
}

// Replaces the table by zeros, which read as not present, and leaves the region untouched.
void CVhdxBatData::Allocate() {
    m_table = boost::make_shared<std::vector<uint64_t>>(m_region->GetSize() / 8, 0);
}

const std::vector<uint64_t>& CVhdxBatData::Table() const {
    if (!m_table) throw exc::runtime_exc_t(kNotInitialized);
    return *m_table;
}

// The zeroed table takes the place of the old one before the region is read. After a failed read
// the former entries are therefore gone, and the table counts as initialized.
void CVhdxBatData::Read() {
    Allocate();
    // The region takes a 32-bit byte count, so the 64-bit size is converted with a check rather
    // than cut.
    const auto length = util::checked_cast<uint32_t>(m_table->size() * 8);
    m_region->Read(0, m_table->data(), length);
}

void CVhdxBatData::Write() {
    const auto& table = Table();
    const auto length = util::checked_cast<uint32_t>(table.size() * 8);
    m_region->Write(0, table.data(), length);
}

uint64_t CVhdxBatData::GetEntry(uint64_t index) const {
    const auto& table = Table();
    if (index >= table.size())
        throw exc::runtime_exc_t(
            FormatMessage("VHDX BAT entry index is out of range. Entry index: [%1].", index));
    return table[index];
}

void CVhdxBatData::SetEntry(uint64_t index, uint64_t value) {
    if (!m_table) throw exc::runtime_exc_t(kNotInitialized);
    auto& table = *m_table;
    if (index >= table.size())
        throw exc::runtime_exc_t(
            FormatMessage("VHDX BAT entry index is out of range. Entry index: [%1].", index));
    // Memory changes before the region does. If the write throws, the table already holds the new
    // value.
    table[index] = value;
    // Rounds down to the first entry of the page: index 600 gives 512, so 4096 bytes go to region
    // offset 4096.
    const uint64_t first = index & ~(kEntriesPerPage - 1);
    // The region is whole MiB, so the page always lies inside the table.
    m_region->Write(first * 8, table.data() + first, kEntriesPerPage * 8);
}

// Changes the region's length and keeps the leading entries that are in use both before and after.
// The counts are in table entries, bitmap entries included, not in blocks.
void CVhdxBatData::Resize(uint64_t newLength, uint64_t oldCount, uint64_t newCount) {
    if (newLength % kBatMiB != 0) throw exc::runtime_exc_t("VHDX BAT size must be a multiple of 1 Mb.");
    const auto& old = Table();
    auto table = boost::make_shared<std::vector<uint64_t>>(newLength / 8, 0);
    // The table sizes are part of the minimum so that the copy stays inside both tables whatever
    // counts are passed. Going from 302 to 201 used entries keeps 201.
    const uint64_t kept = std::min<uint64_t>({old.size(), table->size(), std::min(oldCount, newCount)});
    std::copy(old.begin(), old.begin() + static_cast<ptrdiff_t>(kept), table->begin());
    // The cut-off and the added parts read as zeros in the file too.
    auto resize = [&](uint64_t length) {
        // The two region types share no resize call in their common interface, so the actual type
        // is looked up. Any other type is refused before the table is replaced.
        if (auto region = boost::dynamic_pointer_cast<CVhdxRegion>(m_region))
            region->Resize(length);
        else if (auto window = boost::dynamic_pointer_cast<base::CVhdxBufferPartition>(m_region))
            window->Resize(length);
        else
            throw exc::runtime_exc_t("VHDX BAT region cannot be resized.");
    };
    // Cutting down to the kept entries first drops the old bytes behind them; growing again then
    // adds fresh space. With 201 entries kept, the region goes to 1608 bytes and then to
    // newLength. A single resize would leave stale entries between the two.
    resize(kept * 8);
    resize(newLength);
    // Replaced last, so a failed resize leaves the old table in memory.
    m_table = std::move(table);
}

uint32_t SVhdxBatEntry::GetState() const {
    if (!data) return fallbackState;
    return static_cast<uint32_t>(data->GetEntry(index) & 7);
}

uint64_t SVhdxBatEntry::GetFileOffset() const {
    if (!data) return 0;
    return data->GetEntry(index) & kOffsetMask;
}

void SVhdxBatEntry::Set(uint32_t state, uint64_t fileOffset) {
    // The check comes before the test for a detached entry, so a misaligned offset is refused
    // there too. Without it the low offset bits would mix with the state.
    if ((fileOffset & ~kOffsetMask) != 0)
        throw exc::runtime_exc_t("VHDX BAT entry offset must be a multiple of 1 Mb.");
    if (!data) return;
    data->SetEntry(index, fileOffset | (state & 7));
}

// m_region is declared before m_data and is therefore already set when the table object receives
// it. The entries are not loaded here.
CVhdxBat::CVhdxBat(base::partition_ptr_t region, uint64_t chunkRatio, uint64_t dataBlocks,
                   uint64_t bitmapBlocks, bool lastBitmapEntryDetached)
    : m_region(std::move(region)),
      m_data(boost::make_shared<CVhdxBatData>(m_region)),
      m_lastBitmapDetached(lastBitmapEntryDetached),
      m_chunkRatio(chunkRatio),
      m_dataBlocks(dataBlocks),
      m_bitmapBlocks(bitmapBlocks) {
    // Every index computation divides by it.
    if (m_chunkRatio == 0) throw exc::runtime_exc_t("VHDX chunk ratio must not be equal to zero.");
}

// Rounds up at each step. For 10 GiB in 32 MiB blocks with a ratio of 128 there are 320 data
// blocks and 3 bitmap blocks, and 3 * 129 * 8 = 3096 bytes round up to 1 MiB. A virtual size of 0
// gives a region length of 0, which CVhdxBatData refuses.
CVhdxBat::geometry_t CVhdxBat::CalculateGeometry(uint64_t virtualSize, uint64_t blockSize,
                                                 uint64_t chunkRatio) {
    if (blockSize == 0 || chunkRatio == 0)
        throw exc::runtime_exc_t("VHDX block size and chunk ratio must not be equal to zero.");
    geometry_t g;
    // Adds one for a remainder instead of adding blockSize - 1 beforehand, which could overflow
    // for sizes near 2^64.
    g.dataBlocks = virtualSize / blockSize + (virtualSize % blockSize ? 1 : 0);
    g.bitmapBlocks = g.dataBlocks / chunkRatio + (g.dataBlocks % chunkRatio ? 1 : 0);
    // The last chunk is counted in full, with its bitmap entry, even when few of its blocks exist.
    const uint64_t bytes = g.bitmapBlocks * (chunkRatio + 1) * 8;
    g.regionLength = (bytes + kBatMiB - 1) / kBatMiB * kBatMiB;
    return g;
}

void CVhdxBat::Read() {
    try {
        m_data->Read();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read VHDX BAT.", e);
    }
}

void CVhdxBat::Write() {
    try {
        m_data->Write();
    } catch (const std::exception& e) {
        // Adds this text as a further line to the cause, so the first failure stays visible.
        exc::RethrowWithTrace("Failed to write VHDX BAT.", e);
    }
}

// The limit is what the region can hold, not the entries in use. The table itself is not looked
// at, so a reference can be taken before Read, though reading its state then throws.
SVhdxBatEntry CVhdxBat::GetEntry(uint64_t index) const {
    if (index >= m_data->GetEntryCapacity())
        throw exc::runtime_exc_t(
            FormatMessage("VHDX BAT entry index is out of range. Entry index: [%1].", index));
    return SVhdxBatEntry{m_data, index, 0};
}

SVhdxBatEntry CVhdxBat::GetDataEntry(uint64_t block) const {
    if (block >= m_dataBlocks)
        throw exc::runtime_exc_t(
            FormatMessage("VHDX BAT data entry index is out of range. Entry index: [%1].", block));
    // Each run of m_chunkRatio payload entries is followed by one bitmap entry, which later blocks
    // must skip. With a ratio of 128, block 257 is the second of chunk 2 and lies at 2 * 129 + 1 =
    // 259.
    return GetEntry(block / m_chunkRatio * (m_chunkRatio + 1) + block % m_chunkRatio);
}

SVhdxBatEntry CVhdxBat::GetBitmapEntry(uint64_t chunk) const {
    if (chunk >= m_bitmapBlocks)
        throw exc::runtime_exc_t(
            FormatMessage("VHDX BAT bitmap entry index is out of range. Entry index: [%1].", chunk));
    // The range check above ensures that m_bitmapBlocks is at least 1 here, so the subtraction
    // cannot wrap.
    if (m_lastBitmapDetached && chunk == m_bitmapBlocks - 1) return SVhdxBatEntry{};
    return GetEntry(m_chunkRatio + chunk * (m_chunkRatio + 1));
}

// With a detached last bitmap entry the table ends at the last data block: 300 blocks in 3 chunks
// use 302 entries. Otherwise the last chunk counts in full, here 387. The test for zero keeps the
// subtraction from wrapping.
uint64_t CVhdxBat::EntriesInUse(uint64_t dataBlocks, uint64_t bitmapBlocks) const {
    if (m_lastBitmapDetached) return bitmapBlocks == 0 ? dataBlocks : dataBlocks + bitmapBlocks - 1;
    return bitmapBlocks * (m_chunkRatio + 1);
}

void CVhdxBat::Resize(uint64_t newLength, uint64_t newDataBlocks, uint64_t newBitmapBlocks) {
    m_data->Resize(newLength, EntriesInUse(m_dataBlocks, m_bitmapBlocks),
                   EntriesInUse(newDataBlocks, newBitmapBlocks));
    // The counts follow after the table has been resized, so a failure there leaves them matching
    // the old table. The chunk ratio never changes here, which keeps the index of each remaining
    // block.
    m_dataBlocks = newDataBlocks;
    m_bitmapBlocks = newBitmapBlocks;
}

// Fills a fresh table and takes file space for present blocks in ascending order, so they lie in
// the file in block order. Each entry set on the way also writes its page to the region.
void CVhdxBat::CreateNew(const detail::CVhdxScheme& scheme, utils::COffsetAllocator& allocator) {
    m_data->Allocate();
    const uint32_t type = scheme.GetType();
    if (type != detail::VhdxDiskFixed && type != detail::VhdxDiskDynamic)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxBat.CreateNew: BAT creation supported only for Fixed and Dynamic disks");
    const uint64_t blockSize = scheme.GetValidBlockSize();
    for (uint64_t j = 0; j < m_bitmapBlocks; ++j)
        GetBitmapEntry(j).Set(VhdxBatNotPresent, 0);
    auto run = scheme.begin();
    for (uint64_t k = 0; k < m_dataBlocks; ++k) {
        const bool used = type == detail::VhdxDiskFixed || *run;
        // The iterator gives one presence value per block and must advance for absent blocks as
        // well. A fixed disk neither reads nor advances it.
        if (type == detail::VhdxDiskDynamic) ++run;
        if (used)
            GetDataEntry(k).Set(VhdxBatFullyPresent, allocator.Allocate(blockSize));
        else
            GetDataEntry(k).Set(VhdxBatNotPresent, 0);
    }
}

// A disk type other than these three passes unchecked.
void CVhdxBat::InitialValidation(uint32_t diskType) const {
    try {
        if (diskType == detail::VhdxDiskFixed || diskType == detail::VhdxDiskDynamic)
            ValidateBaseDisk();
        else if (diskType == detail::VhdxDiskDifference)
            ValidateDifferencingDisk();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to validate BAT of VHDX.", e);
    }
}

void CVhdxBat::ValidateBaseDisk() const {
    for (uint64_t k = 0; k < m_dataBlocks; ++k) {
        const uint32_t state = GetDataEntry(k).GetState();
        if (state == VhdxBatPartiallyPresent)
            throw exc::runtime_exc_t(
                "VHDx:CVhdxDisk.InitialValidation: Invalid data block (fixed and dynamic disks must not have "
                "data blocks in PAYLOAD_BLOCK_PARTIALLY_PRESENT state)");
        if (IsReservedState(state)) throw exc::runtime_exc_t(kReservedCode);
    }
    // Leaves out the last bitmap entry. Written as j + 1 so that a count of zero does not wrap.
    for (uint64_t j = 0; j + 1 < m_bitmapBlocks; ++j) {
        const uint32_t state = GetBitmapEntry(j).GetState();
        if (state == VhdxBatNotPresent) continue;
        if (state == VhdxBatZero)
            throw exc::runtime_exc_t(
                "VHDx:CVhdxDisk.InitialValidation: Incorrect bitmap entry type (PAYLOAD_BLOCK_ZERO): See "
                "[MS-VHDX-v1.00-20160128] specification section 3.4.1.2.");
        if (state == VhdxBatFullyPresent)
            throw exc::runtime_exc_t(
                "VHDx:CVhdxDisk.InitialValidation: Invalid bitmap block (all bitmap block of fixed and "
                "dynamic "
                "disks must be in SB_BLOCK_NOT_PRESENT state)");
        throw exc::runtime_exc_t(kIncorrectBitmapType);
    }
}

// Walks chunk by chunk while i runs on over the data blocks, so the last chunk may be short. A
// chunk with a partially present block needs its bitmap block; a bitmap block without such a block
// is accepted.
void CVhdxBat::ValidateDifferencingDisk() const {
    uint64_t i = 0;
    for (uint64_t j = 0; j < m_bitmapBlocks && i < m_dataBlocks; ++j) {
        const uint32_t bitmapState = GetBitmapEntry(j).GetState();
        if (bitmapState != VhdxBatFullyPresent && bitmapState != VhdxBatNotPresent)
            throw exc::runtime_exc_t(kIncorrectBitmapType);
        bool partial = false;
        for (uint64_t n = 0; n < m_chunkRatio && i < m_dataBlocks; ++n, ++i) {
            const uint32_t state = GetDataEntry(i).GetState();
            if (IsReservedState(state)) throw exc::runtime_exc_t(kReservedCode);
            partial = partial || state == VhdxBatPartiallyPresent;
        }
        if (bitmapState == VhdxBatNotPresent && partial)
            throw exc::runtime_exc_t(
                "VHDx:CVhdxDisk.InitialValidation: Invalid bitmap block (current bitmap block state is "
                "SB_BLOCK_NOT_PRESENT, but current chunk have data blocks in state "
                "PAYLOAD_BLOCK_PARTIALLY_PRESENT)");
    }
}

// Claims space for each block and stops at the first conflict, leaving earlier claims in the map.
// Areas used by other structures must already be marked for a clash with them to be found.
void CVhdxBat::FillStorageMap(CVhdxStorageMap& map, uint64_t blockSize) const {
    try {
        for (uint64_t k = 0; k < m_dataBlocks; ++k) {
            const auto entry = GetDataEntry(k);
            const uint32_t state = entry.GetState();
            const uint64_t offset = entry.GetFileOffset();
            // Present blocks count even at offset 0, where they clash if the start of the file is
            // marked. Undefined and unmapped blocks hold space just when they still carry an
            // offset; not present and zero blocks hold none.
            const bool holdsSpace = state == VhdxBatFullyPresent || state == VhdxBatPartiallyPresent ||
                                    ((state == VhdxBatUndefined || state == VhdxBatUnmapped) && offset != 0);
            if (holdsSpace) MarkBlock(map, "Payload", k, offset, blockSize);
        }
        for (uint64_t j = 0; j < m_bitmapBlocks; ++j) {
            const auto entry = GetBitmapEntry(j);
            // A bitmap block takes 1 MiB whatever the payload block size is.
            if (entry.GetState() == VhdxBatFullyPresent)
                MarkBlock(map, "Bitmap", j, entry.GetFileOffset(), kBatMiB);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to fill storage allocation map. VHDX is corrupt.", e);
    }
}

}  // namespace disklib::vhdx::region
