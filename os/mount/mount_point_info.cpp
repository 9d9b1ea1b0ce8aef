/*
 * Converts a mount table record to text and to an XML element and back. Writing adds a child
 * element and fills its attributes; reading first locates the element, below a parent or as the
 * given node, and then goes through ReadAttributes, the one place that checks the version. The
 * public entry points wrap failures with a line of context, so the cause and the operation both
 * reach the caller.
 */
#include "os/mount/mount_point_info.h"

#include <exception>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"

namespace mountutils {
namespace {

// Compared exactly, case included, and part of the stored format: renaming it makes existing
// documents unreadable.
const std::string kElement = "MountPointInfo";
// Appears in the error texts, which the tests compare literally.
const std::string kContextClass = "CFsFileInfo";
constexpr uint64_t kVersion = 1;

// The first element of that name below the node, depth first in document order; null if none.
xmlpp::CXmlNode FindDescendant(const xmlpp::CXmlNode& node, const std::string& name) {
    // The start node itself is not tested. In <R><A/><B><C><MountPointInfo/></C></B></R> the
    // search passes A, enters B and then C, and returns the element there. Recursion goes as deep
    // as the nesting.
    for (xmlpp::CXmlNode child = node.GetFirstChildElement(); !child.IsNull();
         child = child.GetNextSiblingElement()) {
        if (child.GetName() == name) return child;
        xmlpp::CXmlNode found = FindDescendant(child, name);
        if (!found.IsNull()) return found;
    }
    return xmlpp::CXmlNode();
}

xmlpp::CXmlNode GetDescendant(const xmlpp::CXmlNode& parent) {
    xmlpp::CXmlNode found = FindDescendant(parent, kElement);
    if (found.IsNull())
        throw exc::runtime_exc_t("No XML node with name [%1] found inside node [%2].", kElement,
                                 parent.GetNameSafe());
    return found;
}

}  // namespace

// One of the three is enough; a record with only FsType or Opts set still counts as empty.
bool CMountPointInfo::IsValid() const {
    return !Device.empty() || !Dir.empty() || !DevNo.IsNull();
}

std::string CMountPointInfo::ToString() const {
    return FormatPlaceholders("[dir: [%1] fsType: [%2] device: [%3] devNumber: [%4]]",
                              {Dir, FsType, Device, DevNo.ToString()});
}

void CMountPointInfo::WriteAttributes(const xmlpp::CXmlNode& node) const {
    node.SetAttributeUInt64("Version", kVersion);
    node.SetAttribute("Device", Device);
    node.SetAttribute("Dir", Dir);
    node.SetAttribute("FsType", FsType);
    node.SetAttribute("Opts", Opts);
    node.SetAttributeInt64("Freq", Freq);
    node.SetAttributeInt64("PassNo", PassNo);
    node.SetAttribute("DevNo", DevNo.ToString());
}

void CMountPointInfo::ReadAttributes(const xmlpp::CXmlNode& node) {
    // Checked before any field is assigned, so a refused version leaves the record as it was.
    // Version 0 passes, 2 is refused.
    const uint64_t version = node.GetAttributeUInt64("Version");
    if (version > kVersion)
        throw exc::runtime_exc_t("Xml version [%1] is not supported, the maximum supported version is [%2].",
                                 std::to_string(version), std::to_string(kVersion));
    Device = node.GetAttribute("Device");
    Dir = node.GetAttribute("Dir");
    FsType = node.GetAttribute("FsType");
    Opts = node.GetAttribute("Opts");
    Freq = static_cast<int32_t>(node.GetAttributeInt64("Freq"));
    PassNo = static_cast<int32_t>(node.GetAttributeInt64("PassNo"));
    DevNo = SDeviceNumber::FromString(node.GetAttribute("DevNo"));
}

void CMountPointInfo::Serialize(const xmlpp::CXmlNode& parent) const {
    try {
        WriteAttributes(parent.AddChildElement(kElement));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to serialize to Xml.", kContextClass, e);
    }
}

void CMountPointInfo::Deserialize(const xmlpp::CXmlNode& parent) {
    try {
        // Fills this object directly, whereas FromXml fills a local one and hands out nothing on
        // failure.
        ReadAttributes(GetDescendant(parent));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to deserialize from Xml.", kContextClass, e);
    }
}

CMountPointInfo CMountPointInfo::FromXml(const xmlpp::CXmlNode& parent) {
    try {
        CMountPointInfo info;
        info.ReadAttributes(GetDescendant(parent));
        return info;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to deserialize from xml node [%2].", kContextClass,
                              parent.GetNameSafe(), e);
    }
}

CMountPointInfo CMountPointInfo::FromCurrentNode(const xmlpp::CXmlNode& node) {
    try {
        // No search below the node here: a parent that merely contains the element is refused.
        if (node.GetName() != kElement)
            throw exc::runtime_exc_t("Invalid node name. Required: [%1].", kElement);
        CMountPointInfo info;
        info.ReadAttributes(node);
        return info;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to deserialize from current xml node [%2].", kContextClass,
                              node.GetNameSafe(), e);
    }
}

}  // namespace mountutils
