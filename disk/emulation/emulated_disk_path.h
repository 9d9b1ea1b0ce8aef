#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "disk/core/disk.h"
#include "xml/xml_node.h"

// Disks named by an "emulated://" path: the prefix followed by an "EmulatedDiskSpec" XML document
// that lays separate volumes out as an MBR, a GPT, an LVM2 physical volume or a single volume. The
// document comes from outside: it is checked before any layout is built. Nothing is written to any
// device by building a disk. No state of its own; any thread.
namespace disklib::emulation {

// A parsed "emulated://" path.
struct SEmulatedDiskSpec {
    xmlpp::CXmlNode layout;  // the "Layout" element; keeps its document alive
    std::string path;
    int32_t logicalSectorSize = 512;
    bool asyncIo = true;
};

// The path begins with "emulated://" in any letter case.
bool IsEmulatedDiskPath(const std::string& path);
// Failures carry "Failed to parse emulated disk path '<path>'.".
SEmulatedDiskSpec ParseEmulatedDiskSpec(const std::string& path);
// The disk of the first layout element found among "Mbr", "Gpt", "Lvm" and "SingleVolume". Every
// device is opened with the read-only flag given. Failures carry "Failed to open emulated disk.".
io::disk::disk_t::ptr_t CreateEmulatedDisk(const SEmulatedDiskSpec& spec, bool readOnly);

io::disk::disk_t::ptr_t CreateEmulatedMbrDiskFromXml(const xmlpp::CXmlNode& element, bool readOnly,
                                                     bool asyncIo, uint32_t logicalSectorSize);
io::disk::disk_t::ptr_t CreateEmulatedGptDiskFromXml(const xmlpp::CXmlNode& element, bool readOnly,
                                                     bool asyncIo, uint32_t logicalSectorSize);
io::disk::disk_t::ptr_t CreateEmulatedLvmDiskFromXml(const xmlpp::CXmlNode& element, bool readOnly,
                                                     bool asyncIo);
// A single volume without a device is refused: there would be no disk to open.
io::disk::disk_t::ptr_t CreateSingleVolumeDiskFromXml(const xmlpp::CXmlNode& element, bool readOnly,
                                                      bool asyncIo);
// The device of an "UnderlyingDevice" element ("DeviceFile", else "SwapDeviceFile"), opened with
// the given size (0: the device's own).
io::disk::disk_t::ptr_t CreateEmulatedDeviceFromXml(const xmlpp::CXmlNode& element, bool readOnly,
                                                    uint64_t size, bool asyncIo);

// Makes the disk opener open "emulated://" paths here; called once at start-up, like the other
// kinds above the disk core.
void RegisterEmulatedDiskKind();

}  // namespace disklib::emulation
