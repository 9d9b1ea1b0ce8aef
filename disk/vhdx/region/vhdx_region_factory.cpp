/*
 * Builds the metadata and BAT regions of a VHDX, either fresh for a file being formatted or from
 * the region table of an existing one. The format functions take space from the caller's
 * allocator, add an entry to the host's region table and pass a region over that entry to the
 * metadata or BAT object; the load functions find the entry by GUID instead. Opening goes in
 * order: LoadMetadataRegion, then BatRegionLength and CheckVhdxGeometry, whose chunk ratio and
 * block counts LoadBatRegion takes. New entries change the table's image in memory and reach the
 * file with the table's next Store.
 */
#include "disk/vhdx/region/vhdx_region_factory.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/checked_cast.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "disk/vhdx/region/vhdx_region.h"
#include "disk/vhdx/region/vhdx_storage.h"

namespace disklib::vhdx::region {
namespace {

constexpr uint64_t kFactoryMiB = 1048576;
constexpr uint64_t kMaxVirtualSize = 64ull << 40;
constexpr char kNoBatRegion[] = "No BAT region entry was found in region table.";
constexpr char kNoMetadataRegion[] = "No metadata region entry was found in region table.";

// The items every file carries, by the name the metadata keeps them under; a differencing disk
// also needs its parent locator.
struct SRequiredItem {
    // The name is the lookup key; the GUID serves the error message alone.
    const char* name;
    const char* guid;
};
constexpr SRequiredItem kRequiredItems[] = {
    {"FileParameters", metadata::FileParametersItemGuid},
    {"VirtualDiskSize", metadata::VirtualDiskSizeItemGuid},
    {"Page83", metadata::Page83ItemGuid},
    {"LogicalSectorSize", metadata::LogicalSectorSizeItemGuid},
    {"PhysicalSectorSize", metadata::PhysicalSectorSizeItemGuid},
};
// Kept out of the list above because it is required only when FileParameters.HasParent is set.
constexpr SRequiredItem kParentLocatorItem = {"ParentLocator", metadata::ParentLocatorItemGuid};

// Every parameter the opener reads must be there: a file without one is refused naming it rather
// than failing later, or not at all, at its first use.
void CheckRequiredItems(const CVhdxMetadata& meta) {
    auto require = [&](const SRequiredItem& item) {
        if (!meta.HasMetaObject(item.name))
            throw exc::runtime_exc_t("No %1 metadata item %2 was found in metadata table.", item.name,
                                     item.guid);
    };
    for (const SRequiredItem& item : kRequiredItems)
        require(item);
    // Read after the loop, which has by then proved that FileParameters exists.
    if (meta.BoolProperty("FileParameters.HasParent")) require(kParentLocatorItem);
}

// Fills a new table slot in place and returns a region sharing that entry, so a later move or
// resize of the region shows in the table. The entry holds 32 bits of length, so a longer region
// throws in the cast instead of being cut short.
boost::shared_ptr<CVhdxRegion> AddRegion(const SVhdxRegionHost& host, const char* guid, uint64_t offset,
                                         uint64_t length) {
    auto entry = host.regionTable->AddEntry();
    entry->SetGuid(vhdx_guid_t(guid));
    entry->SetFileOffset(offset);
    entry->SetLength(util::checked_cast<uint32_t>(length));
    // A reader that does not know a required region must refuse the file, as
    // CVhdxRegionTable::read does.
    entry->SetRequired(true);
    return boost::make_shared<CVhdxRegion>(host.partition, entry, host.regionTable);
}

// Takes the error text as a parameter so that each caller names its own region; FindEntry reports
// a missing entry as a null pointer, not by throwing.
boost::shared_ptr<CVhdxRegion> FindRegion(const SVhdxRegionHost& host, const char* guid,
                                          const char* missing) {
    auto entry = host.regionTable->FindEntry(guid);
    if (!entry) throw exc::runtime_exc_t(missing);
    return boost::make_shared<CVhdxRegion>(host.partition, entry, host.regionTable);
}

}  // namespace

boost::shared_ptr<CVhdxMetadata> FormatMetadataRegion(const SVhdxRegionHost& host,
                                                      const detail::CVhdxScheme& scheme,
                                                      utils::COffsetAllocator& allocator) {
    try {
        // Both values are taken before AddRegion, so a scheme that throws here leaves the table
        // without a new entry.
        const uint64_t size = scheme.GetAlignedCapacity();
        const uint64_t block = scheme.GetValidBlockSize();
        auto region =
            AddRegion(host, metadata::MetadataRegionGuid, allocator.Allocate(kFactoryMiB), kFactoryMiB);
        auto meta = boost::make_shared<CVhdxMetadata>(region);
        // The defaults come first so that the scheme's values set below are the ones that remain.
        meta->CreateDefaultItems();
        meta->SetUint32Property("FileParameters.BlockSize", util::checked_cast<uint32_t>(block));
        meta->SetBoolProperty("FileParameters.LeaveBlocksAllocated", scheme.IsFixed());
        meta->SetUint64Property("VirtualDiskSize.VirtualDiskSize", size);
        meta->SetUint32Property("LogicalSectorSize.LogicalSectorSize",
                                util::checked_cast<uint32_t>(scheme.GetLogicalSectorSize()));
        meta->SetUint32Property("PhysicalSectorSize.PhysicalSectorSize",
                                util::checked_cast<uint32_t>(scheme.GetPhysicalSectorSize()));
        meta->SetGuidProperty("Page83.DataGuid", scheme.GetDataGuid());
        return meta;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to format VHDX metadata region.", e);
    }
}

boost::shared_ptr<CVhdxBat> FormatBatRegion(const SVhdxRegionHost& host, const detail::CVhdxScheme& scheme,
                                            utils::COffsetAllocator& allocator) {
    try {
        const uint64_t chunkRatio = scheme.GetChunkRatio().first;
        // Sized from the same aligned capacity and block size that FormatMetadataRegion records,
        // so the BAT and the metadata describe one disk. The two must stay in step.
        const auto g =
            CVhdxBat::CalculateGeometry(scheme.GetAlignedCapacity(), scheme.GetValidBlockSize(), chunkRatio);
        auto region =
            AddRegion(host, metadata::BatRegionGuid, allocator.Allocate(g.regionLength), g.regionLength);
        // The final false is lastBitmapEntryDetached, which LoadBatRegion leaves to its caller.
        auto bat = boost::make_shared<CVhdxBat>(region, chunkRatio, g.dataBlocks, g.bitmapBlocks, false);
        // The BAT's own region is allocated before the allocator is handed on, so the table's
        // place is already taken when CreateNew asks for space.
        bat->CreateNew(scheme, allocator);
        return bat;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to format VHDX BAT region.", e);
    }
}

boost::shared_ptr<CVhdxMetadata> LoadMetadataRegion(const SVhdxRegionHost& host) {
    try {
        auto meta = boost::make_shared<CVhdxMetadata>(
            FindRegion(host, metadata::MetadataRegionGuid, kNoMetadataRegion));
        meta->Load();
        // Runs after Load, since it looks the items up in the loaded metadata.
        CheckRequiredItems(*meta);
        return meta;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to load VHDX metadata region.", e);
    }
}

boost::shared_ptr<CVhdxBat> LoadBatRegion(const SVhdxRegionHost& host, uint64_t chunkRatio,
                                          uint64_t dataBlocks, uint64_t bitmapBlocks,
                                          bool lastBitmapEntryDetached) {
    try {
        auto bat =
            boost::make_shared<CVhdxBat>(FindRegion(host, metadata::BatRegionGuid, kNoBatRegion), chunkRatio,
                                         dataBlocks, bitmapBlocks, lastBitmapEntryDetached);
        bat->Read();
        return bat;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to load VHDX BAT region.", e);
    }
}

uint32_t BatRegionLength(const CVhdxRegionTable& table) {
    try {
        const auto entry = table.FindEntry(metadata::BatRegionGuid);
        if (!entry) throw exc::runtime_exc_t(kNoBatRegion);
        return entry->GetLength();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to load VHDX BAT region.", e);
    }
}

// The checks run in dependency order: block size before it divides, sector size before the modulo,
// virtual size before the geometry is calculated from it. Moving one up could divide by zero on a
// damaged file.
SVhdxGeometry CheckVhdxGeometry(const CVhdxMetadata& metadata, uint64_t batRegionLength, bool differencing) {
    SVhdxGeometry g;
    g.blockSize = metadata.Uint32Property("FileParameters.BlockSize");
    g.logicalSectorSize = metadata.Uint32Property("LogicalSectorSize.LogicalSectorSize");
    g.physicalSectorSize = metadata.Uint32Property("PhysicalSectorSize.PhysicalSectorSize");
    g.virtualSize = metadata.Uint64Property("VirtualDiskSize.VirtualDiskSize");
    if (!detail::CVhdxScheme::IsValidBlockSize(g.blockSize))
        throw exc::runtime_exc_t(
            FormatMessage("VHDX block size [%1] is not a power of two from 1 MiB to 256 MiB.", g.blockSize));
    auto validSector = [](uint64_t v) { return v == 512 || v == 4096; };
    if (!validSector(g.logicalSectorSize) || !validSector(g.physicalSectorSize))
        throw exc::runtime_exc_t(FormatMessage("VHDX sector sizes [%1] and [%2] must each be 512 or 4096.",
                                               g.logicalSectorSize, g.physicalSectorSize));
    if (g.virtualSize == 0 || g.virtualSize > kMaxVirtualSize || g.virtualSize % g.logicalSectorSize != 0)
        throw exc::runtime_exc_t(FormatMessage(
            "VHDX virtual disk size [%1] is not a non-zero multiple of the logical sector size up to 64 TiB.",
            g.virtualSize));
    // Both are powers of two, the block size at most 2^28, so the ratio is at least 2^(9 + 23 - 28).
    g.chunkRatio = (g.logicalSectorSize << 23) / g.blockSize;
    const auto sized = CVhdxBat::CalculateGeometry(g.virtualSize, g.blockSize, g.chunkRatio);
    g.dataBlocks = sized.dataBlocks;
    g.bitmapBlocks = sized.bitmapBlocks;
    // A bitmap entry follows each run of chunkRatio data entries. A differencing disk needs the
    // last chunk in full, bitmap entry included; other disks can end at the last data entry. With
    // ratio 128, 200 data blocks and 2 bitmap blocks, that is 2 * 129 = 258 entries against 200 +
    // 2 - 1 = 201.
    const uint64_t needed =
        differencing ? g.bitmapBlocks * (g.chunkRatio + 1) : g.dataBlocks + g.bitmapBlocks - 1;
    // A BAT entry takes 8 bytes, so a 1 MiB region holds 131072 of them. Dividing the length,
    // rather than multiplying the count, also leaves out a partial entry at the end.
    if (batRegionLength / 8 < needed)
        throw exc::runtime_exc_t(
            FormatMessage("VHDX BAT region of [%1] bytes cannot hold the [%2] entries of the disk.",
                          batRegionLength, needed));
    return g;
}

}  // namespace disklib::vhdx::region
