#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/core/device.h"
#include "disk/emulation/layout/partition.h"
#include "xml/xml_node.h"

namespace disklib::layout {

// The partitions of a disk with a master boot record: the primary entries in slot order, then the
// logical partitions of the extended partition in chain order, numbered by their place in that
// list. Everything read comes from a customer's disk and is checked before use.
// A plain model: one thread at a time.
class CMbrDiskLayout {
public:
    using ptr_t = boost::shared_ptr<CMbrDiskLayout>;

    explicit CMbrDiskLayout(uint32_t diskId) : m_diskId(diskId) {}

    std::vector<SMbrPartition>& GetPartitions() { return m_partitions; }
    const std::vector<SMbrPartition>& GetPartitions() const { return m_partitions; }
    uint32_t GetDiskId() const { return m_diskId; }
    // Type 0x42; an index past the list is an internal error.
    bool IsLdmPartition(size_t index) const;

    void Save(const xmlpp::CXmlNode& element) const;
    static ptr_t Load(const xmlpp::CXmlNode& element);

    // Empty when the device is empty, its sectors are below 512 bytes or sector 0 has no boot
    // signature; throws when the MBR is there but unusable (overlaps, bounds, a broken chain).
    static ptr_t ReadFromDevice(const IDevice::ptr_t& device);
    // The same, with every failure logged as a warning and an empty result.
    static ptr_t TryReadFromDevice(const IDevice::ptr_t& device);

    // The most links an EBR chain may have: a longer one is taken as broken.
    static constexpr size_t kMaxChainLinks = 4096;

private:
    std::vector<SMbrPartition> m_partitions;
    uint32_t m_diskId;
};

// Both refuse a sector 0 without the boot signature instead of writing over it.
void SetMbrDiskId(const IDevice::ptr_t& device, uint32_t diskId);
// Clears every boot indicator of sector 0; returns the entries that held exactly 0x80.
std::vector<uint32_t> DisableMbrBootablePartitions(const IDevice::ptr_t& device);
// "mbr/<Number>/<value>/<Offset>".
std::string MakeMbrPartitionId(const SMbrPartition& partition, uint32_t value);

}  // namespace disklib::layout
