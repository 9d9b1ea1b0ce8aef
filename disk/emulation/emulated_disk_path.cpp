#include "disk/emulation/emulated_disk_path.h"

#include <boost/make_shared.hpp>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "core/util/checked_cast.h"
#include "disk/core/device_file.h"
#include "disk/core/disk2device_adapter.h"
#include "disk/core/disk_kinds.h"
#include "disk/core/disk_tracker_source.h"
#include "disk/core/swap_device_file.h"
#include "disk/emulation/emulated_gpt_disk.h"
#include "disk/emulation/emulated_mbr_disk.h"
#include "disk/emulation/lvm/emulated_pv_builder.h"
#include "options/context/common_lib_ctx.h"
#include "xml/xml_parse.h"

namespace disklib::emulation {
namespace {

const std::string kEmulatedPrefix = "emulated://";
constexpr const char* kLayoutNames[] = {"Mbr", "Gpt", "Lvm", "SingleVolume"};
// More partitions or volumes than any table or group holds in practice; the bound keeps a document
// from making the builders open devices without end.
constexpr size_t kMaxEmulatedItems = 1024;

CEmulatedDiskIoNotifier::ptr_t MakeNotifier() {
    return boost::make_shared<CEmulatedDiskIoNotifier>(CCommonLibCtx::Instance()->GetCoutMultiplexor());
}

// The partition elements of an MBR or GPT layout: the first "Partition" and every element after it.
std::vector<xmlpp::CXmlNode> PartitionElements(const xmlpp::CXmlNode& layout) {
    std::vector<xmlpp::CXmlNode> partitions;
    xmlpp::CXmlNode first = layout.FindChild("Partition");
    while (!first.IsNull() && !first.IsElement())
        first = first.GetNextSiblingElement();
    for (xmlpp::CXmlNode node = first; !node.IsNull(); node = node.GetNextSiblingElement())
        partitions.push_back(node);
    return partitions;
}

// The checks a document passes before anything is built: what it says must be sizes a disk can
// have, and no more items than a layout can hold.
void CheckItems(const std::vector<xmlpp::CXmlNode>& items, const char* what) {
    if (items.size() > kMaxEmulatedItems)
        throw exc::runtime_exc_t("Too many %1 in the emulated disk specification: [%2], at most [%3].",
                                 std::string(what), items.size(), kMaxEmulatedItems);
    for (const xmlpp::CXmlNode& item : items) {
        if (!item.IsElement() || !item.HasAttribute("Offset") || !item.HasAttribute("Length")) continue;
        const uint64_t offset = item.GetAttributeUInt64("Offset");
        const uint64_t length = item.GetAttributeUInt64("Length");
        if (length > UINT64_MAX - offset)
            throw exc::runtime_exc_t("Item at offset [%1] of [%2] bytes ends beyond any disk.", offset,
                                     length);
    }
}

void CheckDiskLength(const xmlpp::CXmlNode& layout) {
    int64_t length = 0;
    if (layout.TryGetAttributeInt64("DiskLength", length) && length < 0)
        throw exc::runtime_exc_t("Invalid disk length [%1].", length);
}

void CheckLayout(const xmlpp::CXmlNode& layoutNode) {
    for (const char* name : kLayoutNames) {
        const xmlpp::CXmlNode layout = layoutNode.FindChild(name);
        if (layout.IsNull()) continue;
        const std::string kind = name;
        if (kind == "Mbr" || kind == "Gpt") {
            CheckDiskLength(layout);
            CheckItems(PartitionElements(layout), "partitions");
        } else if (kind == "Lvm") {
            const xmlpp::CXmlNode volumes = layout.FindChild("LogicalVolumes");
            if (volumes.IsNull()) return;
            std::vector<xmlpp::CXmlNode> items;
            volumes.GetChildren(items);
            CheckItems(items, "logical volumes");
        }
        return;
    }
}

uint32_t ExtensionField(const xmlpp::CXmlNode& element, const std::string& name) {
    int64_t value = 0;
    if (!element.TryGetAttributeInt64(name, value)) return 0;
    return util::checked_cast<uint32_t>(static_cast<uint64_t>(value));
}

}  // namespace

bool IsEmulatedDiskPath(const std::string& path) {
    return StartsWithNoCase(path, kEmulatedPrefix);
}

SEmulatedDiskSpec ParseEmulatedDiskSpec(const std::string& path) {
    try {
        if (!IsEmulatedDiskPath(path)) throw exc::runtime_exc_t("Invalid path: '%1'.", path);
        const xmlpp::xml_document_ptr_t document = xmlpp::ParseXml(path.substr(kEmulatedPrefix.size()));
        const xmlpp::CXmlNode root = xmlpp::CXmlNode(document).GetChild("EmulatedDiskSpec");
        SEmulatedDiskSpec spec;
        spec.path = path;
        int sectorSize = 0;
        if (root.TryGetAttributeInt32("LogicalSectorSize", sectorSize)) spec.logicalSectorSize = sectorSize;
        bool asyncIo = true;
        if (root.TryGetAttributeBool("AsyncIoEnabled", asyncIo)) spec.asyncIo = asyncIo;
        spec.layout = root.GetChild("Layout");
        CheckLayout(spec.layout);
        return spec;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to parse emulated disk path '%1'.", path, e);
    }
}

io::disk::disk_t::ptr_t CreateEmulatedDisk(const SEmulatedDiskSpec& spec, bool readOnly) {
    try {
        if (spec.logicalSectorSize != 512 && spec.logicalSectorSize != 4096)
            throw exc::runtime_exc_t("Logical sector size %1 is not supported", spec.logicalSectorSize);
        const auto sectorSize = static_cast<uint32_t>(spec.logicalSectorSize);
        for (const char* name : kLayoutNames) {
            const xmlpp::CXmlNode layout = spec.layout.FindChild(name);
            if (layout.IsNull()) continue;
            const std::string kind = name;
            if (kind == "Mbr")
                return CreateEmulatedMbrDiskFromXml(layout, readOnly, spec.asyncIo, sectorSize);
            if (kind == "Gpt")
                return CreateEmulatedGptDiskFromXml(layout, readOnly, spec.asyncIo, sectorSize);
            if (kind == "Lvm") return CreateEmulatedLvmDiskFromXml(layout, readOnly, spec.asyncIo);
            return CreateSingleVolumeDiskFromXml(layout, readOnly, spec.asyncIo);
        }
        throw exc::runtime_exc_t("Layout node not found.");
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to open emulated disk.", e);
    }
}

io::disk::disk_t::ptr_t CreateEmulatedDeviceFromXml(const xmlpp::CXmlNode& element, bool readOnly,
                                                    uint64_t size, bool asyncIo) {
    const xmlpp::CXmlNode file = element.FindChild("DeviceFile");
    if (!file.IsNull())
        return boost::make_shared<lin::CDeviceFile>(file.GetAttribute("Path"), readOnly, size, asyncIo);
    const xmlpp::CXmlNode swap = element.FindChild("SwapDeviceFile");
    if (!swap.IsNull())
        return boost::make_shared<lin::CSwapDeviceFile>(swap.GetAttribute("Path"), readOnly, size);
    throw exc::runtime_exc_t("Unable to open underlying device.");
}

io::disk::disk_t::ptr_t CreateEmulatedMbrDiskFromXml(const xmlpp::CXmlNode& element, bool readOnly,
                                                     bool asyncIo, uint32_t logicalSectorSize) {
    const CEmulatedDiskIoNotifier::ptr_t notifier = MakeNotifier();
    int64_t diskLength = 0;
    element.TryGetAttributeInt64("DiskLength", diskLength);
    std::string bootPath;
    uint64_t bootOffset = 0;
    uint64_t bootLength = 0;
    const xmlpp::CXmlNode bootloader = element.FindChild("Bootloader");
    if (!bootloader.IsNull()) {
        bootPath = bootloader.GetAttribute("Device");
        bootOffset = bootloader.GetAttributeUInt64("Offset");
        bootLength = bootloader.GetAttributeUInt64("Length");
    }
    const auto diskId = static_cast<uint32_t>(element.GetAttributeInt32("DiskId"));
    uint32_t blockSize = logicalSectorSize;
    std::vector<SEmulatedMbrPartition> partitions;
    for (const xmlpp::CXmlNode& node : PartitionElements(element)) {
        SEmulatedMbrPartition partition;
        partition.offset = node.GetAttributeUInt64("Offset");
        partition.length = node.GetAttributeUInt64("Length");
        partition.bootable = node.GetAttributeBool("Bootable");
        partition.type = static_cast<uint8_t>(node.GetAttributeInt32("Type") & 0xFF);
        const xmlpp::CXmlNode device = node.FindChild("UnderlyingDevice");
        if (!device.IsNull()) {
            partition.device = CreateEmulatedDeviceFromXml(device, readOnly, partition.length, asyncIo);
            blockSize = std::max(blockSize, partition.device->GetLogicalSectorSize());
        }
        partitions.push_back(partition);
    }
    return CreateEmulatedMbrDisk(diskId, partitions, notifier, asyncIo, bootPath, bootOffset, bootLength,
                                 blockSize, static_cast<uint64_t>(diskLength));
}

io::disk::disk_t::ptr_t CreateEmulatedGptDiskFromXml(const xmlpp::CXmlNode& element, bool readOnly,
                                                     bool asyncIo, uint32_t logicalSectorSize) {
    const CEmulatedDiskIoNotifier::ptr_t notifier = MakeNotifier();
    const guid::guid_t diskGuid = element.GetAttributeGuid("DiskGuid");
    int64_t diskLength = 0;
    element.TryGetAttributeInt64("DiskLength", diskLength);
    std::string bootPath;
    element.TryGetAttribute("BootloaderDevicePath", bootPath);
    std::vector<SEmulatedGptPartition> partitions;
    for (const xmlpp::CXmlNode& node : PartitionElements(element)) {
        SEmulatedGptPartition partition;
        partition.offset = node.GetAttributeUInt64("Offset");
        partition.length = node.GetAttributeUInt64("Length");
        partition.typeGuid = node.GetAttributeGuid("TypeGuid");
        partition.uniqueGuid = node.GetAttributeGuid("Guid");
        int64_t number = 0;
        node.TryGetAttributeInt64("Number", number);
        partition.number = static_cast<uint64_t>(number);
        const xmlpp::CXmlNode device = node.FindChild("UnderlyingDevice");
        if (!device.IsNull())
            partition.device = CreateEmulatedDeviceFromXml(device, readOnly, partition.length, asyncIo);
        partitions.push_back(partition);
    }
    return CreateEmulatedGptDisk(diskGuid, partitions, notifier, asyncIo, logicalSectorSize, bootPath,
                                 static_cast<uint64_t>(diskLength));
}

io::disk::disk_t::ptr_t CreateEmulatedLvmDiskFromXml(const xmlpp::CXmlNode& element, bool readOnly,
                                                     bool asyncIo) {
    const std::string vgName = element.GetAttribute("VgName");
    const std::string vgUuid = element.GetAttribute("VgUUID");
    const xmlpp::CXmlNode list = element.FindChild("LogicalVolumes");
    if (list.IsNull()) throw exc::runtime_exc_t("Invalid logical volumes specification.");
    std::vector<xmlpp::CXmlNode> items;
    list.GetChildren(items);
    const uint64_t extentSize = element.GetAttributeUInt64("PeSizeBytes");
    std::vector<SEmulatedLvSpec> volumes;
    for (const xmlpp::CXmlNode& item : items) {
        const uint64_t length = item.GetAttributeUInt64("Length");
        const std::string name = item.GetAttribute("LvName");
        const lin::lvm::SLvmUuid uuid = lin::lvm::ParseLvmUuid(item.GetAttribute("LvUUID"));
        const uint64_t offset = item.GetAttributeUInt64("Offset");
        const xmlpp::CXmlNode deviceNode = item.FindChild("UnderlyingDevice");
        if (deviceNode.IsNull()) throw exc::runtime_exc_t("Device not found.");
        const io::disk::disk_t::ptr_t device =
            CreateEmulatedDeviceFromXml(deviceNode, readOnly, length, asyncIo);
        if (!device) throw exc::runtime_exc_t("Device not found.");
        volumes.push_back({boost::make_shared<CDisk2DeviceAdapter>(device),
                           boost::make_shared<CDiskTrackerSource>(device), offset, name, uuid});
    }
    lin::lvm::detail::SPvHeaderExtension extension;
    extension.version = ExtensionField(element, "PvHeaderExtensionVersion");
    extension.flags = ExtensionField(element, "PvHeaderExtensionFlags");
    return CreateEmulatedLvmDisk(vgName, lin::lvm::ParseLvmUuid(vgUuid), extentSize, volumes, asyncIo,
                                 extension);
}

io::disk::disk_t::ptr_t CreateSingleVolumeDiskFromXml(const xmlpp::CXmlNode& element, bool readOnly,
                                                      bool asyncIo) {
    const xmlpp::CXmlNode deviceNode = element.FindChild("UnderlyingDevice");
    if (deviceNode.IsNull()) throw exc::runtime_exc_t("The single volume layout names no underlying device.");
    const io::disk::disk_t::ptr_t device =
        CreateEmulatedDeviceFromXml(deviceNode, readOnly, element.GetAttributeUInt64("Length"), asyncIo);
    if (!device) throw exc::runtime_exc_t("Device not found.");
    return device;
}

void RegisterEmulatedDiskKind() {
    SDiskKind kind;
    kind.isPath = [](const std::string& path) { return IsEmulatedDiskPath(path); };
    kind.open = [](const std::string& path, bool readOnly) {
        return CreateEmulatedDisk(ParseEmulatedDiskSpec(path), readOnly);
    };
    SetDiskKind(EDiskKind::Emulated, kind);
}

}  // namespace disklib::emulation
