#include "disk/emulation/emulated_gpt_disk.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <map>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/emulation/boot_record.h"
#include "disk/emulation/disk_collection.h"
#include "disk/emulation/disk_emulator_impl.h"
#include "disk/emulation/gpt_pieces.h"
#include "disk/emulation/gpt_structs.h"
#include "disk/emulation/mbr_structs.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::emulation {

namespace {

disk::mbr::entries_t ProtectiveEntries() {
    disk::mbr::entries_t entries{};
    disk::mbr::SPartitionEntry entry;
    entry.type = disk::mbr::kTypeGptProtective;
    entry.firstLba = 1;
    entry.blockCount = 0xFFFFFFFF;
    entry.Store(entries.data());
    return entries;
}

// Block alignment and device size, then the places the tables leave: a partition that reached
// into the entry array, past the backup or into another would corrupt the table or another
// partition, device or not.
void CheckGptPartitions(const std::vector<SEmulatedGptPartition>& partitions, uint64_t blockSize) {
    const uint64_t firstUsable = (disk::gpt::EntryArrayBlocks(blockSize) + 2) * blockSize;
    std::map<uint64_t, uint64_t> placed;  // offset -> end
    for (const SEmulatedGptPartition& partition : partitions) {
        if (partition.offset % blockSize != 0)
            throw exc::runtime_exc_t(FormatMessage("Offset ('%1') is not aligned: %1.", partition.offset));
        if (partition.length % blockSize != 0)
            throw exc::runtime_exc_t(FormatMessage("Length ('%1') is not aligned.", partition.length));
        if (partition.device) {
            const uint64_t deviceSize = partition.device->GetDiskSize();
            if (partition.length < deviceSize)
                throw exc::runtime_exc_t(
                    FormatMessage("Length ('%1') is less than the size of the underlying device ('%2').",
                                  partition.length, deviceSize));
        }
        if (partition.length == 0)
            throw exc::runtime_exc_t(FormatMessage(
                "The GPT partition at offset %1 is empty: an entry cannot describe it.", partition.offset));
        if (partition.offset < firstUsable)
            throw exc::runtime_exc_t(
                FormatMessage("The GPT partition at offset %1 starts before the first usable byte %2.",
                              partition.offset, firstUsable));
        if (partition.length > UINT64_MAX - partition.offset)
            throw exc::runtime_exc_t(FormatMessage(
                "The GPT partition at offset %1 ends beyond the 64-bit byte offsets.", partition.offset));
        const uint64_t end = partition.offset + partition.length;
        auto next = placed.lower_bound(partition.offset);
        const bool hitsNext = next != placed.end() && next->first < end;
        const bool hitsPrevious = next != placed.begin() && std::prev(next)->second > partition.offset;
        if (hitsNext || hitsPrevious)
            throw exc::runtime_exc_t(FormatMessage(
                "The GPT partition at offset %1 overlaps another partition.", partition.offset));
        placed.emplace(partition.offset, end);
    }
}

}  // namespace

io::disk::disk_t::ptr_t CreateEmulatedGptDisk(const guid::guid_t& diskGuid,
                                              const std::vector<SEmulatedGptPartition>& partitions,
                                              const CEmulatedDiskIoNotifier::ptr_t& notifier, bool asyncIo,
                                              uint32_t blockSize, const std::string& bootCodePath,
                                              uint64_t explicitLength) {
    using disk::CLba;
    logging::trace_t trace(
        logging::dsk_section,
        FormatMessage("Initializing emulated GPT disk (disk ID: %1, async I/O: %2, block size: %3)",
                      diskGuid.ToString(), asyncIo ? "1" : "0", blockSize));
    if (blockSize < disk::mbr::kRecordSize || disk::gpt::kEntryArraySize % blockSize != 0)
        throw exc::runtime_exc_t(
            FormatMessage("An emulated GPT disk cannot use blocks of %1 bytes.", blockSize));
    CheckGptPartitions(partitions, blockSize);

    const uint64_t arrayBlocks = disk::gpt::EntryArrayBlocks(blockSize);
    const auto collection = boost::make_shared<disk::CDiskCollection>();
    uint64_t contentEnd = (arrayBlocks + 2) * blockSize;
    for (const SEmulatedGptPartition& partition : partitions) {
        if (partition.device) collection->AddDisk(partition.offset, partition.device);
        contentEnd = std::max(contentEnd, partition.offset + partition.length);
    }

    uint64_t backupArray = 0;
    uint64_t lastLba = 0;
    if (explicitLength != 0) {
        lastLba = explicitLength / blockSize - 1;
        if (explicitLength / blockSize < arrayBlocks + 1 || lastLba - arrayBlocks < contentEnd / blockSize)
            throw exc::runtime_exc_t("Invalid explicit disk length.");
        backupArray = lastLba - arrayBlocks;
    } else {
        backupArray = contentEnd / blockSize;
        lastLba = backupArray + arrayBlocks;
    }

    disk::ILbaDevice::ptr_t protectiveMbr;
    if (!bootCodePath.empty())
        protectiveMbr = boost::make_shared<disk::mbr::CLinuxBootRecord>(bootCodePath, ProtectiveEntries(), 0,
                                                                        blockSize, blockSize);
    else
        protectiveMbr = boost::make_shared<disk::mbr::CBootRecord>(ProtectiveEntries(), blockSize, 0);
    const auto primaryTable = boost::make_shared<disk::gpt::CPartitionTable>(partitions, blockSize);
    const auto backupTable = boost::make_shared<disk::gpt::CPartitionTable>(partitions, blockSize);
    const CLba firstUsable(blockSize, arrayBlocks + 2);
    const CLba lastUsable(blockSize, backupArray - 1);
    const auto primaryHeader =
        boost::make_shared<disk::gpt::CHeader>(CLba(blockSize, 1), CLba(blockSize, lastLba), diskGuid,
                                               CLba(blockSize, 2), firstUsable, lastUsable, primaryTable);
    const auto backupHeader = boost::make_shared<disk::gpt::CHeader>(
        CLba(blockSize, lastLba), CLba(blockSize, 1), diskGuid, CLba(blockSize, backupArray), firstUsable,
        lastUsable, backupTable);

    collection->AddLbaDevice(0, protectiveMbr, blockSize);
    collection->AddLbaDevice(blockSize, primaryHeader, blockSize);
    collection->AddLbaDevice(2 * uint64_t{blockSize}, primaryTable, blockSize);
    collection->AddLbaDevice(backupArray * blockSize, backupTable, blockSize);
    collection->AddLbaDevice(lastLba * blockSize, backupHeader, blockSize);

    const uint64_t diskSize = (lastLba + 1) * blockSize;
    trace.Done(FormatMessage("Emulated GPT disk initialized. Disk size: %1", diskSize));
    return boost::make_shared<disk::CDiskEmulatorImpl>(collection, notifier, diskSize, asyncIo, blockSize);
}

io::disk::disk_t::ptr_t CreateEmulatedGptDisk(const guid::guid_t& diskGuid,
                                              const std::vector<SEmulatedGptPartition>& partitions,
                                              const CEmulatedDiskIoNotifier::ptr_t& notifier, bool asyncIo,
                                              uint32_t blockSize, uint64_t explicitLength) {
    return CreateEmulatedGptDisk(diskGuid, partitions, notifier, asyncIo, blockSize, std::string(),
                                 explicitLength);
}

io::disk::disk_t::ptr_t CreateEmulatedGptDisk(const guid::guid_t& diskGuid,
                                              const std::vector<SEmulatedGptPartition>& partitions,
                                              const CEmulatedDiskIoNotifier::ptr_t& notifier, bool asyncIo,
                                              uint32_t blockSize) {
    return CreateEmulatedGptDisk(diskGuid, partitions, notifier, asyncIo, blockSize, std::string(), 0);
}

}  // namespace disklib::emulation
