#include <functional>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/little_endian.h"
#include "disk/emulation/layout/gpt_disk_layout.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::layout {

namespace {

namespace gptfmt = emulation::disk::gpt;

constexpr size_t kDiskGuidOffset = 56;
constexpr size_t kEntriesCrcOffset = 88;

std::string CrcHex(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// One GPT (header sector and entry array) as read, and where it came from.
struct SGptCopy {
    std::vector<uint8_t> header;
    uint64_t headerOffset = 0;
    std::vector<uint8_t> array;
    uint64_t arrayOffset = 0;
};

void DumpHeaders(const std::vector<uint8_t>& primary, const std::vector<uint8_t>& secondary) {
    logging::dsk_section.Info("Primary GPT HDR:   " + detail::DumpGptHeader(primary));
    logging::dsk_section.Info("Secondary GPT HDR: " + detail::DumpGptHeader(secondary));
}

bool TryCheckGptHeader(const IDevice::ptr_t& device, const std::vector<uint8_t>& sector, bool primary) {
    try {
        if (!std::equal(gptfmt::kSignature.begin(), gptfmt::kSignature.end(), sector.begin()))
            throw exc::runtime_exc_t(
                FormatMessage("Invalid %1 GPT header signature.", primary ? "primary" : "secondary"));
        detail::ValidateGptHeader(device, sector, primary);
        return true;
    } catch (const std::exception& e) {
        if (primary) throw;
        logging::dsk_section.Warning(
            FormatMessage("%1 GPT header validation failed", primary ? "Primary" : "Secondary"), e);
        return false;
    }
}

// The patch applied to one array; the header's disk GUID is the caller's.
using array_patch_t = std::function<void(const gptfmt::SHeader& header, std::vector<uint8_t>& array)>;

// Reads and checks both GPTs, patches each sound one, recomputes its CRCs and writes it back:
// arrays first, then headers, primary first. Nothing is written before everything was read.
void RewriteGpt(const IDevice::ptr_t& device, const guid::guid_t& newDiskId, const array_patch_t& patch,
                const char* beyondDiskWarning) {
    const uint64_t sectorSize = device->GetLogicalSectorSize();
    if (sectorSize < gptfmt::kHeaderSize)
        throw exc::runtime_exc_t(FormatMessage("Invalid device sector size %1", sectorSize));
    const uint64_t deviceSize = device->GetSize();
    SGptCopy primary;
    primary.header.resize(sectorSize);
    primary.headerOffset = sectorSize;
    device->Read(primary.header.data(), sectorSize, sectorSize);
    TryCheckGptHeader(device, primary.header, true);
    const gptfmt::SHeader primaryHeader = gptfmt::SHeader::Load(primary.header.data());

    SGptCopy secondary;
    secondary.header.assign(sectorSize, 0);
    secondary.headerOffset = primaryHeader.alternateLba * sectorSize;
    device->Read(secondary.header.data(), secondary.headerOffset, sectorSize);
    std::vector<SGptCopy*> copies = {&primary};
    if (TryCheckGptHeader(device, secondary.header, false)) {
        const gptfmt::SHeader header = gptfmt::SHeader::Load(secondary.header.data());
        const uint64_t arraySize = uint64_t{header.entryCount} * gptfmt::kEntrySize;
        const bool inside = header.entriesLba <= deviceSize / sectorSize &&
                            arraySize <= deviceSize - header.entriesLba * sectorSize;
        if (inside) {
            copies.push_back(&secondary);
        } else {
            logging::dsk_section.Warning(FormatMessage(beyondDiskWarning, deviceSize));
            logging::dsk_section.Info(FormatMessage("Secondary GPT PT Offset: {}, Size: {}",
                                                    header.entriesLba * sectorSize, arraySize));
            DumpHeaders(primary.header, secondary.header);
        }
    } else {
        logging::dsk_section.Warning(
            "Secondary GPT header was not found (or was corrupted) and will not be modified");
        DumpHeaders(primary.header, secondary.header);
    }

    std::vector<SGptCopy*> sound;
    for (SGptCopy* copy : copies) {
        const bool isPrimary = copy == &primary;
        const gptfmt::SHeader header = gptfmt::SHeader::Load(copy->header.data());
        copy->arrayOffset = header.entriesLba * sectorSize;
        copy->array.resize(uint64_t{header.entryCount} * gptfmt::kEntrySize);
        if (isPrimary && (header.entriesLba > deviceSize / sectorSize ||
                          copy->array.size() > deviceSize - copy->arrayOffset))
            throw exc::runtime_exc_t(
                FormatMessage("The GPT partition array at LBA %1 (%2 bytes) lies beyond the disk (%3 bytes).",
                              header.entriesLba, copy->array.size(), deviceSize));
        // An array of no entries is neither read nor written: no buffer exists to hand the device.
        if (!copy->array.empty()) device->Read(copy->array.data(), copy->arrayOffset, copy->array.size());
        const uint32_t crc = gptfmt::Crc32(copy->array.data(), copy->array.size());
        if (crc != header.entriesCrc) {
            if (isPrimary)
                throw exc::runtime_exc_t(
                    FormatMessage("Invalid %1 GPT partition entry array checksum: %2 (calculated: %3)",
                                  "primary", CrcHex(header.entriesCrc), CrcHex(crc)));
            logging::dsk_section.Warning(
                FormatMessage("Invalid secondary GPT partition entry array checksum: %1 (calculated: %2)",
                              CrcHex(header.entriesCrc), CrcHex(crc)));
            logging::dsk_section.Warning(
                "Secondary GPT partition entry array and secondary GPT Header will not be modified");
            DumpHeaders(primary.header, secondary.header);
            continue;
        }
        patch(header, copy->array);
        util::WriteLittleEndian32(copy->header.data() + kEntriesCrcOffset,
                                  gptfmt::Crc32(copy->array.data(), copy->array.size()));
        if (!newDiskId.IsNull()) {
            const guid::guid_t::bytes_t bytes = newDiskId.ToMsByteOrder();
            std::copy(bytes.begin(), bytes.end(), copy->header.begin() + kDiskGuidOffset);
        }
        util::WriteLittleEndian32(copy->header.data() + gptfmt::kHeaderCrcOffset,
                                  gptfmt::SHeader::ComputeCrc(copy->header.data(), header.headerSize));
        sound.push_back(copy);
    }
    for (SGptCopy* copy : sound) {
        if (!copy->array.empty()) device->Write(copy->array.data(), copy->arrayOffset, copy->array.size());
        device->Write(copy->header.data(), copy->headerOffset, copy->header.size());
    }
}

// The entries of an array after the checks of the layout reader (ranges inside the usable area).
std::vector<SGptPartition> CheckedEntries(const IDevice::ptr_t& device, const gptfmt::SHeader& header,
                                          const std::vector<uint8_t>& array) {
    CGptDiskLayout layout(header.diskGuid);
    detail::ParsePartitionEntries(device, header, array, device->GetLogicalSectorSize(), layout);
    return layout.GetPartitions();
}

}  // namespace

void UpdateGptDiskIdentifiers(const IDevice::ptr_t& device, const guid::guid_t& newDiskId,
                              const std::map<guid::guid_t, guid::guid_t>& partitionGuids) {
    try {
        RewriteGpt(
            device, newDiskId,
            [&](const gptfmt::SHeader& header, std::vector<uint8_t>& array) {
                logging::trace_t trace(logging::dsk_section, "Updating partition entries");
                // Only the unique GUID bytes of a mapped entry change; names and every other byte
                // stay exactly as they were.
                for (const SGptPartition& partition : CheckedEntries(device, header, array)) {
                    const auto found = partitionGuids.find(partition.Guid);
                    if (found == partitionGuids.end()) continue;
                    const guid::guid_t::bytes_t bytes = found->second.ToMsByteOrder();
                    std::copy(bytes.begin(), bytes.end(),
                              array.begin() + uint64_t{partition.Number} * gptfmt::kEntrySize + 16);
                }
                trace.Ok();
            },
            "Secondary GPT partition table exceeds the size of the disk (%1). Secondary GPT header and "
            "partition "
            "table will not be modified!");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to update GPT disk identifiers.", e);
    }
}

void SetGptDiskId(const IDevice::ptr_t& device, const guid::guid_t& newDiskId) {
    UpdateGptDiskIdentifiers(device, newDiskId, {});
}

void SetGptPartitionGuid(const IDevice::ptr_t& device, const guid::guid_t& oldGuid,
                         const guid::guid_t& newGuid) {
    UpdateGptDiskIdentifiers(device, guid::guid_t(), {{oldGuid, newGuid}});
}

std::vector<guid::guid_t> DisableGptBootablePartitions(const IDevice::ptr_t& device) {
    std::vector<guid::guid_t> disabled;
    try {
        RewriteGpt(
            device, guid::guid_t(),
            [&](const gptfmt::SHeader& header, std::vector<uint8_t>& array) {
                disabled.clear();
                for (const SGptPartition& partition : CheckedEntries(device, header, array)) {
                    if (partition.TypeId != kEfiSystemPartitionType) continue;
                    disabled.push_back(partition.Guid);
                    auto type = array.begin() + uint64_t{partition.Number} * gptfmt::kEntrySize;
                    std::fill(type, type + 16, 0);
                }
            },
            "Secondary GPT partition table exceeds the size of the disk (%1) and will not be modified!");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to disable bootable partitions.", e);
    }
    return disabled;
}

}  // namespace disklib::layout
