#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/core/device.h"
#include "disk/core/disk.h"
#include "disk/emulation/layout/gpt_disk_layout.h"
#include "disk/emulation/layout/mbr_disk_layout.h"
#include "xml/xml_node.h"

namespace disklib::layout {

enum ELayoutType : int32_t { eLayoutRaw = 0, eLayoutMbr = 1, eLayoutGpt = 2 };

// "raw", "mbr", "gpt", or "unknown type: <value>".
std::string LayoutTypeToString(ELayoutType type);

// The partition layout of a disk: its size and logical sector size, the kind of table found and
// the MBR or GPT layout that describes the partitions. A GPT layout read from a device also holds
// the protective MBR through which it was found. A plain model: one thread at a time.
class CDiskLayout {
public:
    using ptr_t = boost::shared_ptr<CDiskLayout>;

    // A raw layout.
    CDiskLayout(uint64_t diskSize, int32_t sectorSize) : m_diskSize(diskSize), m_sectorSize(sectorSize) {}

    uint64_t GetDiskSize() const { return m_diskSize; }
    int32_t GetSectorSize() const { return m_sectorSize; }
    ELayoutType GetLayoutType() const { return m_layoutType; }
    // Fail with "Cannot interpret layout %1 as MBR/GPT" unless the type is that one.
    CMbrDiskLayout::ptr_t GetMbrLayout();
    CMbrDiskLayout::ptr_t GetMbrLayoutConst() const;
    CGptDiskLayout::ptr_t GetGptLayout();
    CGptDiskLayout::ptr_t GetGptLayoutConst() const;
    // MBR: the signature in decimal; GPT: the GUID in braces; raw: empty.
    std::string GetDiskIdText() const;
    uint32_t GetPartitionCount() const;
    void GetPartitions(std::vector<SPartition>& partitions) const;
    bool IsLdmPartition(size_t index) const;
    bool HasLdmPartitions() const;

    void Save(const xmlpp::CXmlNode& element) const;
    std::string ToXmlString() const;
    static ptr_t Load(const xmlpp::CXmlNode& element);

    void SetMbr(const CMbrDiskLayout::ptr_t& mbr);
    // Makes the layout GPT; the MBR layout (the protective one) stays held.
    void SetGpt(const CGptDiskLayout::ptr_t& gpt);

private:
    CMbrDiskLayout::ptr_t m_mbr;
    CGptDiskLayout::ptr_t m_gpt;
    uint64_t m_diskSize;
    int32_t m_sectorSize;
    ELayoutType m_layoutType = eLayoutRaw;
};

// A complete layout or a failure: a damaged MBR only gives a raw layout (logged); a GPT announced
// by a protective entry at LBA 1 that does not validate fails the reading.
CDiskLayout::ptr_t ReadDiskLayout(const IDevice::ptr_t& device);
CDiskLayout::ptr_t ReadDiskLayoutFromDisk(const io::disk::disk_t::ptr_t& disk);

}  // namespace disklib::layout
