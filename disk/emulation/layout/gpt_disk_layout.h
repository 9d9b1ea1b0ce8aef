#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/guid/guid.h"
#include "disk/core/device.h"
#include "disk/emulation/gpt_structs.h"
#include "disk/emulation/layout/partition.h"
#include "xml/xml_node.h"

namespace disklib::layout {

extern const guid::guid_t kGptUnusedEntryType;
extern const guid::guid_t kEfiSystemPartitionType;
extern const guid::guid_t kLdmMetadataPartitionType;

// The partitions of a GUID-partitioned disk in entry order (numbered by entry index, so unused
// entries leave gaps) and the disk's GUID. Everything read comes from a customer's disk and is
// checked before use. A plain model: one thread at a time.
class CGptDiskLayout {
public:
    using ptr_t = boost::shared_ptr<CGptDiskLayout>;

    explicit CGptDiskLayout(const guid::guid_t& diskId) : m_diskId(diskId) {}

    std::vector<SGptPartition>& GetPartitions() { return m_partitions; }
    const std::vector<SGptPartition>& GetPartitions() const { return m_partitions; }
    const guid::guid_t& GetDiskId() const { return m_diskId; }
    // The LDM metadata type, or the name "LDM data partition"; an index past the list is an
    // internal error.
    bool IsLdmPartition(size_t index) const;

    void Save(const xmlpp::CXmlNode& element) const;
    static ptr_t Load(const xmlpp::CXmlNode& element);

    // Empty when LBA 1 does not begin with the GPT signature; throws when the primary GPT is there
    // but unusable (the secondary is not consulted).
    static ptr_t ReadFromDevice(const IDevice::ptr_t& device);

    // The most entries an array may have (the UEFI default is 128); more is taken as damage.
    static constexpr uint64_t kMaxEntryCount = 16384;

private:
    std::vector<SGptPartition> m_partitions;
    guid::guid_t m_diskId;
};

// Rewrites on a device. Both GPTs are read and checked before anything is written; only the GUID
// and type bytes that change are touched, then both CRCs are recomputed. A secondary GPT that is
// damaged or lies beyond the disk is left as it was (with warnings).
void SetGptDiskId(const IDevice::ptr_t& device, const guid::guid_t& newDiskId);
void SetGptPartitionGuid(const IDevice::ptr_t& device, const guid::guid_t& oldGuid,
                         const guid::guid_t& newGuid);
void UpdateGptDiskIdentifiers(const IDevice::ptr_t& device, const guid::guid_t& newDiskId,
                              const std::map<guid::guid_t, guid::guid_t>& partitionGuids);
// Turns every EFI system partition entry into an unused one; returns their unique GUIDs.
std::vector<guid::guid_t> DisableGptBootablePartitions(const IDevice::ptr_t& device);
// "gpt/<Number>/{guid}".
std::string MakeGptPartitionId(const SGptPartition& partition);

namespace detail {

// The checks a header must pass before anything it points at is read; fails with the first
// problem found, under "Failed to validate primary/secondary GPT header".
void ValidateGptHeader(const IDevice::ptr_t& device, const std::vector<uint8_t>& headerSector, bool primary);
// The entries of a checked array; the array holds header.entryCount entries of 128 bytes.
void ParsePartitionEntries(const IDevice::ptr_t& device, const emulation::disk::gpt::SHeader& header,
                           const std::vector<uint8_t>& array, uint64_t sectorSize, CGptDiskLayout& layout);
// The 36 UTF-16LE units of an entry name as UTF-8: pairs decoded, padding zeros, control
// characters and unpaired surrogates dropped.
std::string DecodeGptName(const uint8_t* name);
// The first 92 bytes as upper-case hexadecimal.
std::string DumpGptHeader(const std::vector<uint8_t>& headerSector);

}  // namespace detail

}  // namespace disklib::layout
