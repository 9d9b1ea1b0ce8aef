#include "disk/emulation/emulated_mbr_disk.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/emulation/boot_record.h"
#include "disk/emulation/disk_collection.h"
#include "disk/emulation/disk_emulator_impl.h"
#include "disk/emulation/mbr_structs.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::emulation {

namespace {

constexpr uint64_t kMbrFieldLimit = uint64_t{1} << 32;

// The block of a record as a 32-bit entry field, refused when the entry cannot hold it.
uint32_t MbrField(uint64_t value, size_t record, const char* what) {
    if (value >= kMbrFieldLimit)
        throw exc::runtime_exc_t(
            FormatMessage("Partition record %1 cannot be described by an MBR entry: its %2 is %3 blocks.",
                          record, what, value));
    return static_cast<uint32_t>(value);
}

uint32_t RelativeStart(uint64_t start, uint64_t base, size_t record) {
    if (start < base)
        throw exc::runtime_exc_t(FormatMessage(
            "Partition record %1 cannot be described by an MBR entry: it starts at block %2, before block %3 "
            "that its entry counts from.",
            record, start, base));
    return static_cast<uint32_t>(start - base);
}

}  // namespace

io::disk::disk_t::ptr_t CreateEmulatedMbrDisk(uint32_t diskId,
                                              const std::vector<SEmulatedMbrPartition>& partitions,
                                              const CEmulatedDiskIoNotifier::ptr_t& notifier, bool asyncIo,
                                              const std::string& bootCodePath, uint64_t bootCodeOffset,
                                              uint64_t bootCodeLength, uint32_t blockSize,
                                              uint64_t explicitDiskSize) {
    using disk::mbr::entries_t;
    logging::trace_t trace(
        logging::dsk_section,
        FormatMessage(
            "Initializing emulated MBR disk (disk ID: %1, async I/O: %2, block size: %3), explicit disk "
            "size: %4",
            diskId, asyncIo ? "1" : "0", blockSize, explicitDiskSize));
    if (partitions.empty()) throw exc::runtime_exc_t("partitions.empty()");
    if (partitions.size() % RecsPerTable != 0) throw exc::runtime_exc_t("partitions.size() % RecsPerTable");
    if (blockSize < disk::mbr::kRecordSize)
        throw exc::runtime_exc_t(
            FormatMessage("An emulated MBR disk needs blocks of at least 512 bytes, not %1.", blockSize));

    const size_t tableCount = partitions.size() / RecsPerTable;
    std::vector<entries_t> tables(tableCount, entries_t{});
    const auto collection = boost::make_shared<disk::CDiskCollection>();
    uint64_t contentEnd = 1;
    uint64_t lastExtendedStart = 0;
    uint64_t ebrBase = 0;
    uint64_t chainBase = 0;
    for (size_t i = 0; i < partitions.size(); ++i) {
        const SEmulatedMbrPartition& record = partitions[i];
        if (record.type != disk::mbr::kTypeUnused) {
            if (record.length > UINT64_MAX - record.offset)
                throw exc::runtime_exc_t(
                    FormatMessage("Partition record %1 ends beyond the 64-bit byte offsets.", i));
            const uint64_t start = record.offset / blockSize;
            disk::mbr::SPartitionEntry entry;
            entry.bootIndicator = record.bootable ? disk::mbr::kBootIndicatorActive : 0;
            entry.type = record.type;
            MbrField(start, i, "start");
            entry.blockCount = MbrField(record.length / blockSize, i, "length");
            if (disk::mbr::IsExtendedType(record.type)) {
                lastExtendedStart = start;
                entry.firstLba = RelativeStart(start, chainBase, i);
            } else {
                if (record.device) collection->AddDisk(start * blockSize, record.device);
                entry.firstLba = RelativeStart(start, ebrBase, i);
            }
            entry.Store(tables[i / RecsPerTable].data() + (i % RecsPerTable) * disk::mbr::kEntrySize);
            contentEnd = std::max(contentEnd, (record.offset + record.length) / blockSize);
        }
        if ((i + 1) % RecsPerTable == 0 && i + 1 < partitions.size()) {
            ebrBase = lastExtendedStart;
            if (chainBase == 0) chainBase = lastExtendedStart;
        }
    }

    uint64_t position = 0;
    for (size_t j = 0; j < tableCount; ++j) {
        disk::ILbaDevice::ptr_t record;
        if (j == 0 && !bootCodePath.empty())
            record = boost::make_shared<disk::mbr::CLinuxBootRecord>(bootCodePath, tables[0], bootCodeOffset,
                                                                     bootCodeLength, blockSize);
        else
            record = boost::make_shared<disk::mbr::CBootRecord>(tables[j], blockSize, j == 0 ? diskId : 0);
        collection->AddLbaDevice(position * blockSize, record, blockSize);
        for (size_t slot = 0; slot < RecsPerTable; ++slot) {
            const auto entry =
                disk::mbr::SPartitionEntry::Load(tables[j].data() + slot * disk::mbr::kEntrySize);
            if (disk::mbr::IsExtendedType(entry.type)) {
                position = entry.firstLba + (j > 0 ? chainBase : 0);
                break;
            }
        }
    }

    uint64_t diskBlocks = contentEnd;
    if (explicitDiskSize != 0) {
        diskBlocks = explicitDiskSize / blockSize;
        if (diskBlocks < contentEnd)
            throw exc::runtime_exc_t(FormatMessage(
                "Invalid explicit disk size. Explicit size LBA: [%1]. Disk content size LBA: [%2].",
                diskBlocks, contentEnd));
    }
    trace.Done(FormatMessage("Emulated MBR disk initialized. Disk size: %1. Explicit disk size: %2.",
                             contentEnd * blockSize, diskBlocks * blockSize));
    return boost::make_shared<disk::CDiskEmulatorImpl>(collection, notifier, diskBlocks * blockSize, asyncIo,
                                                       blockSize);
}

}  // namespace disklib::emulation
