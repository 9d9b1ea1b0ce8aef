/*
 * Finds out which device holds which VMFS volume. BuildLvidDeviceMap repeats GetLvidDeviceMap
 * until a pass succeeds or the tries run out; a pass opens the devices in turn and asks
 * GetVmfsVolumeLvids for their LVIDs. That one probes with TryReadVmfsVolumeInfo from the device
 * start and from each offset that GetVmfsPartitionOffsets reports. A missing header at one base is
 * just a false result, while a device without a VMFS partition or without any volume throws and
 * ends the whole pass.
 */
#include "disk/vddk/vmfs_san/vmfs_discovery.h"

#include <array>
#include <boost/make_shared.hpp>

#include "core/exc/exc_base.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/little_endian.h"
#include "disk/core/device_file.h"
#include "disk/emulation/layout/disk_layout.h"
#include "disk/vddk/vmfs_san/vmfs_block_map.h"
#include "logging/log_section.h"
#include "options/agent/agent_options.h"
#include "threads/synch/timing.h"

namespace disklib::vmfs_san {

const guid::guid_t kVmfsGptType = guid::guid_t::Parse("AA31E02A-400F-11DB-9590-000C2911D1B8");

namespace {

constexpr uint64_t kProbeStep = 0x100000;
// Covers every header field read below; the furthest, the LVID, ends at 0x92.
constexpr size_t kHeaderBytes = 512;

}  // namespace

io::disk::disk_t::ptr_t OpenVmfsDevice(const std::string& name) {
    return boost::make_shared<disklib::lin::CDeviceFile>(name, true, false);
}

bool TryReadVmfsVolumeInfo(io::disk::disk_t& disk, uint64_t base, guid::guid_t& lvid) {
    const uint64_t deviceSize = disk.GetDiskSize();
    std::array<uint8_t, kHeaderBytes> header{};
    bool found = false;
    // Base 0 probes 1, 2, 4 and 8 MiB; base 1 MiB probes 2, 4, 8 and 16 MiB. The first header
    // found wins.
    for (uint64_t m : {1, 2, 4, 8}) {
        // Both the sum and the product are tested before they are computed. Positions only grow
        // with m, so once one does not fit, the later ones cannot either and the loop may stop.
        if (base > UINT64_MAX - kProbeStep || base + kProbeStep > UINT64_MAX / m) break;
        const uint64_t position = (base + kProbeStep) * m;
        if (position > deviceSize || deviceSize - position < kHeaderBytes) break;
        disk.Read(position, header.size(), header.data());
        if (util::ReadLittleEndian32(header.data()) == kVmfsHeaderMagic) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    // Written only on success; after a false result the caller's lvid is unchanged.
    lvid = LvidFromHeaderBytes(header.data() + 0x82);
    const char* name = reinterpret_cast<const char*>(header.data() + 0x12);
    logging::dsk_section.Info(FormatMessage(
        "Found VMFS volume information. Version: '%1'. LUN: '%2'. Name: '%3'. Size: '%4'. LVID: %5",
        util::ReadLittleEndian32(header.data() + 4), int{static_cast<int8_t>(header[0x0E])},
        std::string(name, strnlen(name, 28)), util::ReadLittleEndian32(header.data() + 0x5F),
        lvid.ToString()));
    return true;
}

std::vector<uint64_t> GetVmfsPartitionOffsets(const io::disk::disk_t::ptr_t& disk) {
    const auto layout = disklib::layout::ReadDiskLayoutFromDisk(disk);
    std::vector<uint64_t> offsets;
    if (layout->GetLayoutType() == disklib::layout::eLayoutMbr) {
        for (const auto& partition : layout->GetMbrLayout()->GetPartitions())
            if (partition.Type == kVmfsMbrType) offsets.push_back(partition.Offset);
    } else if (layout->GetLayoutType() == disklib::layout::eLayoutGpt) {
        for (const auto& partition : layout->GetGptLayout()->GetPartitions())
            if (partition.TypeId == kVmfsGptType) offsets.push_back(partition.Offset);
    }
    // Also reached for a layout that is neither MBR nor GPT.
    if (offsets.empty()) throw exc::runtime_exc_t("Unable to recognize VMFS partition.");
    return offsets;
}

std::vector<guid::guid_t> GetVmfsVolumeLvids(const io::disk::disk_t::ptr_t& disk) {
    std::vector<guid::guid_t> lvids;
    guid::guid_t lvid;
    if (TryReadVmfsVolumeInfo(*disk, 0, lvid)) lvids.push_back(lvid);
    // Throws when there is no VMFS partition, even if the probe from the device start found a
    // volume. One header can be listed twice: at 2 MiB it is reached from base 0 as 1 MiB x 2 and
    // from a partition at 1 MiB as 2 MiB x 1.
    for (uint64_t offset : GetVmfsPartitionOffsets(disk))
        if (TryReadVmfsVolumeInfo(*disk, offset, lvid)) lvids.push_back(lvid);
    if (lvids.empty()) throw exc::runtime_exc_t("Unable to recognize VMFS volume.");
    return lvids;
}

lvid_device_map_t GetLvidDeviceMap(const std::vector<std::string>& devices, const device_opener_t& open) {
    lvid_device_map_t map;
    for (const std::string& name : devices) {
        try {
            const io::disk::disk_t::ptr_t disk = open(name);
            for (const guid::guid_t& lvid : GetVmfsVolumeLvids(disk)) {
                logging::dsk_section.Info(FormatMessage("Device: '%1', LVID: '%2'.", name, lvid.ToString()));
                // emplace leaves an existing entry alone, which drops such repeats and keeps the
                // earlier device.
                map.emplace(lvid, name);
            }
        } catch (const std::exception& e) {
            exc::RethrowWithMessage("Failed to get LVID for device '%1'.", name, e);
        }
    }
    return map;
}

lvid_device_map_t BuildLvidDeviceMap(const std::vector<std::string>& devices, const device_opener_t& open) {
    return BuildLvidDeviceMap(devices, open, CAgentOptions::Instance().GetDiskLvidRetryCount(),
                              CAgentOptions::Instance().GetDiskLvidRetryTimeoutMs());
}

lvid_device_map_t BuildLvidDeviceMap(const std::vector<std::string>& devices, const device_opener_t& open,
                                     uint32_t count, uint32_t wait) {
    // With a count of 0 no device is opened and the empty map below is returned.
    for (uint32_t i = 0; i < count; ++i) {
        try {
            return GetLvidDeviceMap(devices, open);
        } catch (const exc::exc_base_t& e) {
            logging::dsk_section.Error(FormatMessage("Failed to get LVID for devices. Retry '%1'", i), e);
            logging::dsk_section.Info(FormatMessage("Waiting: %1 ms", wait));
            // The last failure goes to the caller as it was caught, without a further sleep,
            // though the waiting line has been logged by then.
            if (i + 1 == count) throw;
            // Sleep takes a signed value, so a wait above INT32_MAX is capped rather than turned
            // negative.
            synch::Sleep(static_cast<int32_t>(std::min<uint32_t>(wait, INT32_MAX)));
        }
    }
    return {};
}

}  // namespace disklib::vmfs_san
