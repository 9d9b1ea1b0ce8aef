/*
 * Finds out which partition table a disk carries and presents it as one layout, which can also be
 * saved to XML and loaded back. Reading starts from a raw layout, sets the MBR if one is found and
 * then the GPT if a protective entry leads to it. The layout type set last decides which of the
 * two held tables the queries use. Reading, saving and loading rethrow failures with a line of
 * context added.
 */
#include "disk/emulation/layout/disk_layout.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/parse.h"
#include "disk/core/disk2device_adapter.h"
#include "disk/emulation/mbr_structs.h"
#include "xml/xml_documents.h"
#include "xml/xml_print.h"

namespace disklib::layout {

std::string LayoutTypeToString(ELayoutType type) {
    switch (type) {
        case eLayoutRaw:
            return "raw";
        case eLayoutMbr:
            return "mbr";
        case eLayoutGpt:
            return "gpt";
    }
    // Reached only by a number cast to the enum, for example 7, which gives "unknown type: 7".
    return FormatMessage("unknown type: %1", static_cast<int32_t>(type));
}

CMbrDiskLayout::ptr_t CDiskLayout::GetMbrLayout() {
    return GetMbrLayoutConst();
}

CMbrDiskLayout::ptr_t CDiskLayout::GetMbrLayoutConst() const {
    // The type decides, not the pointer: a GPT layout read from a device holds its protective MBR
    // but is still refused here.
    if (m_layoutType != eLayoutMbr)
        throw exc::runtime_exc_t(
            FormatMessage("Cannot interpret layout %1 as MBR", static_cast<int32_t>(m_layoutType)));
    return m_mbr;
}

CGptDiskLayout::ptr_t CDiskLayout::GetGptLayout() {
    return GetGptLayoutConst();
}

CGptDiskLayout::ptr_t CDiskLayout::GetGptLayoutConst() const {
    if (m_layoutType != eLayoutGpt)
        throw exc::runtime_exc_t(
            FormatMessage("Cannot interpret layout %1 as GPT", static_cast<int32_t>(m_layoutType)));
    return m_gpt;
}

// The call made last sets the type, so SetMbr after SetGpt would turn the layout back into an MBR
// one. The pointer is not checked, and the queries dereference it.
void CDiskLayout::SetMbr(const CMbrDiskLayout::ptr_t& mbr) {
    m_mbr = mbr;
    m_layoutType = eLayoutMbr;
}

void CDiskLayout::SetGpt(const CGptDiskLayout::ptr_t& gpt) {
    m_gpt = gpt;
    m_layoutType = eLayoutGpt;
}

std::string CDiskLayout::GetDiskIdText() const {
    if (m_layoutType == eLayoutMbr) return std::to_string(m_mbr->GetDiskId());
    if (m_layoutType == eLayoutGpt) return m_gpt->GetDiskId().ToString();
    return {};
}

uint32_t CDiskLayout::GetPartitionCount() const {
    if (m_layoutType == eLayoutMbr) return NumericCast<uint32_t>(m_mbr->GetPartitions().size());
    if (m_layoutType == eLayoutGpt) return NumericCast<uint32_t>(m_gpt->GetPartitions().size());
    return 0;
}

// Appends to the vector and leaves what it already holds; a raw layout adds nothing.
void CDiskLayout::GetPartitions(std::vector<SPartition>& partitions) const {
    if (m_layoutType == eLayoutMbr)
        partitions.insert(partitions.end(), m_mbr->GetPartitions().begin(), m_mbr->GetPartitions().end());
    if (m_layoutType == eLayoutGpt)
        partitions.insert(partitions.end(), m_gpt->GetPartitions().begin(), m_gpt->GetPartitions().end());
}

// The index is the zero-based position in the partition list, not a partition number, and is not
// compared with the count here.
bool CDiskLayout::IsLdmPartition(size_t index) const {
    if (m_layoutType == eLayoutMbr) return m_mbr->IsLdmPartition(index);
    if (m_layoutType == eLayoutGpt) return m_gpt->IsLdmPartition(index);
    return false;
}

bool CDiskLayout::HasLdmPartitions() const {
    for (size_t i = 0; i < GetPartitionCount(); ++i)
        if (IsLdmPartition(i)) return true;
    return false;
}

// For a GPT layout only the GPT is written. The protective MBR is left out, so a layout loaded
// back from the XML does not hold it.
void CDiskLayout::Save(const xmlpp::CXmlNode& element) const {
    try {
        element.SetAttributeUInt64("DiskSize", m_diskSize);
        element.SetAttributeInt32("SectorSize", m_sectorSize);
        switch (m_layoutType) {
            case eLayoutRaw:
                element.SetAttribute("LayoutType", "raw");
                return;
            case eLayoutMbr:
                element.SetAttribute("LayoutType", "mbr");
                m_mbr->Save(element.AddChildElement("Mbr"));
                return;
            case eLayoutGpt:
                element.SetAttribute("LayoutType", "gpt");
                m_gpt->Save(element.AddChildElement("Gpt"));
                return;
        }
        // The cases above all return, so only a type outside the enum gets here.
        throw exc::runtime_exc_t(FormatMessage("Invalid layout type %1", LayoutTypeToString(m_layoutType)));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize disk layout", e);
    }
}

std::string CDiskLayout::ToXmlString() const {
    // Load takes the DiskLayout element added below, not the document node around it.
    const xmlpp::CXmlNode document(xmlpp::CreateDocument());
    Save(document.AddChildElement("DiskLayout"));
    return xmlpp::DocumentToString(document.GetDocument());
}

CDiskLayout::ptr_t CDiskLayout::Load(const xmlpp::CXmlNode& element) {
    try {
        auto layout = boost::make_shared<CDiskLayout>(element.GetAttributeUInt64("DiskSize"),
                                                      element.GetAttributeInt32("SectorSize"));
        const std::string type = element.GetAttribute("LayoutType");
        // The comparison is case-sensitive, so "MBR" is refused. The setters also set the type;
        // "raw" needs no call because a new layout is raw already.
        if (type == "mbr")
            layout->SetMbr(CMbrDiskLayout::Load(element.GetChild("Mbr")));
        else if (type == "gpt")
            layout->SetGpt(CGptDiskLayout::Load(element.GetChild("Gpt")));
        else if (type != "raw")
            throw exc::runtime_exc_t(FormatMessage("Invalid disk layout type: %1", type));
        return layout;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to deserialize disk layout", e);
    }
}

CDiskLayout::ptr_t ReadDiskLayout(const IDevice::ptr_t& device) {
    try {
        const uint32_t sectorSize = device->GetLogicalSectorSize();
        const uint64_t size = device->GetSize();
        // The zero test comes first to protect the remainder. A size of 0 fails as smaller than a
        // sector, and 1000 bytes at 512 fail with 488 left over.
        if (sectorSize == 0 || size < sectorSize || size % sectorSize != 0)
            throw exc::runtime_exc_t(
                FormatMessage("Invalid device size %1 (logical sector size %2)", size, sectorSize));
        auto layout = boost::make_shared<CDiskLayout>(size, NumericCast<int32_t>(sectorSize));
        const CMbrDiskLayout::ptr_t mbr = CMbrDiskLayout::TryReadFromDevice(device);
        if (!mbr) return layout;
        layout->SetMbr(mbr);
        for (const SMbrPartition& partition : mbr->GetPartitions()) {
            // Offset is in bytes, so equality with the sector size means LBA 1: at 512 bytes per
            // sector, offset 512 qualifies and 1024 does not.
            if (partition.Type != emulation::disk::mbr::kTypeGptProtective || partition.Offset != sectorSize)
                continue;
            const CGptDiskLayout::ptr_t gpt = CGptDiskLayout::ReadFromDevice(device);
            // Must follow SetMbr, so that the type ends as GPT with the protective MBR still held.
            // Without a GPT the layout stays MBR.
            if (gpt) layout->SetGpt(gpt);
            // Only the first matching entry is followed.
            break;
        }
        return layout;
    } catch (const std::exception& e) {
        std::string name;
        // Asking for the path can fail too. That failure is dropped and the name left empty, so
        // that the reading failure is the one reported.
        try {
            name = device->GetPath4Log();
        } catch (const std::exception&) {
        }
        exc::RethrowWithTrace("Failed to parse disk layout. Disk information: %1", name, e);
    }
}

CDiskLayout::ptr_t ReadDiskLayoutFromDisk(const io::disk::disk_t::ptr_t& disk) {
    return ReadDiskLayout(boost::make_shared<disklib::CDisk2DeviceAdapter>(disk));
}

}  // namespace disklib::layout
