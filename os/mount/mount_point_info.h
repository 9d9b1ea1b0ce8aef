#pragma once

#include <cstdint>
#include <string>

#include "os/system/device_number.h"
#include "xml/xml_node.h"

namespace mountutils {

// One entry of the mount table: which source is mounted where, with which type and options, and
// the device number of the file system mounted on Dir. A value; any thread.
class CMountPointInfo {
public:
    std::string Device;  // as the table names it: a device path or a pseudo name
    std::string Dir;
    std::string FsType;
    std::string Opts;
    int32_t Freq = -1;
    int32_t PassNo = -1;
    SDeviceNumber DevNo;  // of Dir itself, not of Device

    // A lookup that found nothing returns an empty record: no device, no folder, null DevNo.
    bool IsValid() const;
    // "[dir: [<Dir>] fsType: [<FsType>] device: [<Device>] devNumber: [<major>:<minor>]]".
    std::string ToString() const;

    // The element "MountPointInfo" with the attributes Version (1), Device, Dir, FsType, Opts, Freq,
    // PassNo and DevNo. Reading requires every attribute and refuses a Version above 1.
    void WriteAttributes(const xmlpp::CXmlNode& node) const;
    void ReadAttributes(const xmlpp::CXmlNode& node);
    // Adds the element below the parent.
    void Serialize(const xmlpp::CXmlNode& parent) const;
    // Reads the first "MountPointInfo" anywhere below the parent (fields read before a failure stay).
    void Deserialize(const xmlpp::CXmlNode& parent);
    static CMountPointInfo FromXml(const xmlpp::CXmlNode& parent);
    // The node itself must be named "MountPointInfo" (exactly).
    static CMountPointInfo FromCurrentNode(const xmlpp::CXmlNode& node);

    bool operator==(const CMountPointInfo&) const = default;
};

}  // namespace mountutils
