/*
 * Turns the primary GPT of a device into a list of partitions and carries that list to and from
 * XML. ReadFromDevice drives the reading: signature, header checks, bounds and CRC of the entry
 * array, then the entries, with each step relying on values checked before it.
 * ParsePartitionEntries makes two passes, so the layout is filled and the partitions' first
 * sectors are probed only once the used entries have passed the range and overlap checks. A disk
 * without the signature yields an empty pointer, whereas a broken table ends in an exception.
 */
#include "disk/emulation/layout/gpt_disk_layout.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdio>

#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/util/little_endian.h"
#include "disk/emulation/layout/fs_probe.h"
#include "logging/log_section.h"

namespace disklib::layout {

// Default-constructed; ParsePartitionEntries skips entries of this type.
const guid::guid_t kGptUnusedEntryType;
const guid::guid_t kEfiSystemPartitionType = guid::guid_t::Parse("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
const guid::guid_t kLdmMetadataPartitionType = guid::guid_t::Parse("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3");

namespace {

namespace gpt = emulation::disk::gpt;

std::string Hex8(uint32_t value) {
    // Eight digits and the terminator; 0x1A2B becomes "00001a2b".
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

namespace detail {

// headerSector must be exactly one sector, since its size serves as the sector size, and must hold
// at least gpt::kHeaderSize bytes, since the header is loaded before its size field is tested.
// ReadFromDevice ensures both.
void ValidateGptHeader(const IDevice::ptr_t& device, const std::vector<uint8_t>& headerSector, bool primary) {
    try {
        const uint64_t sectorSize = headerSector.size();
        const gpt::SHeader header = gpt::SHeader::Load(headerSector.data());
        // The header itself states how many bytes its CRC covers, so that size is held within the
        // sector before ComputeCrc runs over it.
        if (header.headerSize < gpt::kHeaderSize || header.headerSize > sectorSize)
            throw exc::runtime_exc_t(FormatMessage("Invalid GPT header size: %1", header.headerSize));
        const uint32_t crc = gpt::SHeader::ComputeCrc(headerSector.data(), header.headerSize);
        if (crc != header.headerCrc)
            throw exc::runtime_exc_t(FormatMessage("Invalid GPT header checksum: %1 (calculated: %2)",
                                                   Hex8(header.headerCrc), Hex8(crc)));
        if (header.revision != gpt::kRevision)
            throw exc::runtime_exc_t(FormatMessage("Unexpected GPT revision: %1", header.revision));
        if (header.entrySize != gpt::kEntrySize)
            throw exc::runtime_exc_t(FormatMessage("Invalid GPT partition entry size: %1", header.entrySize));
        // A header names its own place in myLba and its partner's in alternateLba. Swapping them
        // for a secondary header lets the same checks serve both: own is the primary's LBA and
        // other the secondary's.
        const uint64_t own = primary ? header.myLba : header.alternateLba;
        const uint64_t other = primary ? header.alternateLba : header.myLba;
        if (own != 1) throw exc::runtime_exc_t(FormatMessage("Invalid primary GPT header location: %1", own));
        const uint64_t deviceSize = device->GetSize();
        const uint64_t lbaCount = deviceSize / sectorSize;
        // The minimum of 4 sectors also keeps lbaCount - 3 and the other subtractions below from
        // wrapping around.
        if (lbaCount < 4 || other > lbaCount - 1)
            throw exc::runtime_exc_t(FormatMessage(
                "Secondary GPT header LBA %1 exceeds the size of the disk (%2)", other, deviceSize));
        // A secondary header short of the last sector, as on a disk enlarged after partitioning,
        // only earns a warning.
        if (other < lbaCount - 1)
            logging::dsk_section.Warning(
                FormatMessage("Secondary GPT header LBA %1 is less than expected (%2)", other, lbaCount - 1));
        if (header.entryCount > CGptDiskLayout::kMaxEntryCount)
            throw exc::runtime_exc_t(
                FormatMessage("Invalid GPT partition entry count: %1", header.entryCount));
        // 64-bit throughout: the count is bounded above, the LBAs are bounded by the disk here.
        const uint64_t arraySectors =
            (uint64_t{header.entryCount} * gpt::kEntrySize + sectorSize - 1) / sectorSize;
        // 128 entries of 128 bytes fill 32 sectors of 512 bytes, so a primary array at LBA 2 needs
        // a first usable LBA of at least 34; with 4096-byte sectors it fills 4 and the minimum is
        // 6. A secondary array follows the usable area, hence the exemption. entriesLba is bounded
        // before the sum is formed, so the addition cannot overflow.
        const bool valuesOk = header.firstUsableLba < header.lastUsableLba && header.firstUsableLba > 2 &&
                              header.firstUsableLba < lbaCount - 3 && header.lastUsableLba <= lbaCount - 2 &&
                              header.entriesLba > 1 && header.entriesLba < lbaCount &&
                              (!primary || header.entriesLba + arraySectors <= header.firstUsableLba);
        if (!valuesOk)
            throw exc::runtime_exc_t(FormatMessage(
                "Invalid GPT header values: first usable LBA %1, last usable LBA %2, partition entry LBA %3",
                header.firstUsableLba, header.lastUsableLba, header.entriesLba));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to validate %1 GPT header", primary ? "primary" : "secondary", e);
    }
}

// Walks all units instead of stopping at the first zero, so text after an embedded zero is kept
// and joined to what precedes it.
std::string DecodeGptName(const uint8_t* name) {
    std::wstring text;
    constexpr size_t kUnits = gpt::kNameSize / 2;
    for (size_t i = 0; i < kUnits; ++i) {
        const uint32_t unit = util::ReadLittleEndian16(name + 2 * i);
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra
        // increment skips the low half. If no low half follows, only this unit is dropped and the
        // next is decoded on its own turn. A high half in the last position falls through to the
        // surrogate test below.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < kUnits) {
            const uint32_t low = util::ReadLittleEndian16(name + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
            }
            continue;
        }
        const bool control = unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
        const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
        if (!control && !surrogate) text.push_back(static_cast<wchar_t>(unit));
    }
    return WideToUtf8(text);
}

namespace {

// One used entry's place: its index and its first and last LBA (inclusive).
struct SEntryRange {
    uint32_t index;
    uint64_t first;
    uint64_t last;
};

// Two entries that share a sector would hand the same bytes out as two partitions: the table is
// damaged, as an MBR with overlapping entries is. Every range lies inside the usable area already.
void RefuseOverlappingEntries(std::vector<SEntryRange> ranges) {
    // Sorts the function's own copy, so the caller's ranges stay in entry order. The index breaks
    // ties, which makes the reported pair the same on every run.
    std::sort(ranges.begin(), ranges.end(), [](const SEntryRange& a, const SEntryRange& b) {
        return a.first != b.first ? a.first < b.first : a.index < b.index;
    });
    // Up to the first overlap the ends rise with the starts, so the first entry that overlaps any
    // earlier one overlaps the one right before it.
    for (size_t i = 1; i < ranges.size(); ++i) {
        const SEntryRange& previous = ranges[i - 1];
        const SEntryRange& range = ranges[i];
        // Ends are inclusive, so equality is already an overlap: 34:133 and 133:200 share sector
        // 133, while 134:200 would pass.
        if (range.first <= previous.last)
            throw exc::runtime_exc_t(FormatMessage(
                "Partition table has overlapping entries. GPT partition entry %1 (%2:%3) overlaps entry %4 "
                "(%5:%6)",
                range.index, range.first, range.last, previous.index, previous.first, previous.last));
    }
}

}  // namespace

void ParsePartitionEntries(const IDevice::ptr_t& device, const gpt::SHeader& header,
                           const std::vector<uint8_t>& array, uint64_t sectorSize, CGptDiskLayout& layout) {
    try {
        // Guards the pointer arithmetic in both loops, which trusts entryCount for its bounds.
        if (array.size() / gpt::kEntrySize < header.entryCount)
            throw exc::runtime_exc_t(
                FormatMessage("The GPT partition array holds %1 bytes, too few for %2 entries.", array.size(),
                              header.entryCount));
        std::vector<SEntryRange> ranges;
        for (uint32_t i = 0; i < header.entryCount; ++i) {
            const gpt::SEntry entry = gpt::SEntry::Load(array.data() + uint64_t{i} * gpt::kEntrySize);
            if (entry.typeGuid == kGptUnusedEntryType) continue;
            // Equal first and last LBAs are valid and mean a one-sector partition.
            if (entry.lastLba < entry.firstLba || entry.firstLba < header.firstUsableLba ||
                entry.lastLba > header.lastUsableLba)
                throw exc::runtime_exc_t(
                    FormatMessage("Invalid starting/ending LBA for GPT partition entry %1 (%2:%3)", i,
                                  entry.firstLba, entry.lastLba));
            ranges.push_back({i, entry.firstLba, entry.lastLba});
        }
        RefuseOverlappingEntries(ranges);
        // Nothing is probed before the whole table passed.
        for (const SEntryRange& range : ranges) {
            // The index leads back to the raw entry, because a range keeps only the LBAs and the
            // name is decoded from the raw bytes.
            const uint8_t* at = array.data() + uint64_t{range.index} * gpt::kEntrySize;
            const gpt::SEntry entry = gpt::SEntry::Load(at);
            SGptPartition partition;
            // The LBAs lie below the disk's sector count (checked with the header), so these fit.
            partition.Offset = entry.firstLba * sectorSize;
            // The last LBA is inclusive, hence the + 1: with 512-byte sectors, 34:133 starts at
            // byte 17408 and is 100 sectors or 51200 bytes long.
            partition.Length = (entry.lastLba - entry.firstLba + 1) * sectorSize;
            partition.Number = range.index;
            partition.TypeId = entry.typeGuid;
            partition.Guid = entry.uniqueGuid;
            partition.Attributes = entry.attributes;
            // The name follows two 16-byte GUIDs and three 8-byte fields, the two LBAs and the
            // attributes: 32 + 24 = 56.
            partition.Name = DecodeGptName(at + 56);
            partition.FsType = ProbeFsType(device, partition.Offset);
            layout.GetPartitions().push_back(partition);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse GPT partition array", e);
    }
}

std::string DumpGptHeader(const std::vector<uint8_t>& headerSector) {
    std::string text;
    // A buffer shorter than the header yields a shorter dump instead of a read past its end.
    for (size_t i = 0; i < gpt::kHeaderSize && i < headerSector.size(); ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", headerSector[i]);
        text += digits;
    }
    return text;
}

}  // namespace detail

// index is a position in the list, not an entry number: with entries 0, 1 and 3 in use, position 2
// is the partition whose Number is 3.
bool CGptDiskLayout::IsLdmPartition(size_t index) const {
    if (index >= m_partitions.size())
        throw exc::COrselInternalError("Partition size {} must be lower than {}.", index,
                                       m_partitions.size());
    return m_partitions[index].TypeId == kLdmMetadataPartitionType ||
           m_partitions[index].Name == "LDM data partition";
}

void CGptDiskLayout::Save(const xmlpp::CXmlNode& element) const {
    element.SetAttribute("DiskId", m_diskId.ToString());
    for (const SGptPartition& partition : m_partitions) {
        const xmlpp::CXmlNode child = element.AddChildElement("Partition");
        child.SetAttributeUInt64("Offset", partition.Offset);
        child.SetAttributeUInt64("Length", partition.Length);
        child.SetAttributeUInt64("Attributes", partition.Attributes);
        // Numbers read from a device stay below kMaxEntryCount, so they fit the signed attribute;
        // Load casts back.
        child.SetAttributeInt32("Number", static_cast<int32_t>(partition.Number));
        child.SetAttribute("TypeId", partition.TypeId.ToString());
        child.SetAttribute("Guid", partition.Guid.ToString());
        child.SetAttribute("Name", partition.Name);
        child.SetAttribute("FsType", partition.FsType);
    }
}

CGptDiskLayout::ptr_t CGptDiskLayout::Load(const xmlpp::CXmlNode& element) {
    auto layout = boost::make_shared<CGptDiskLayout>(guid::guid_t::Parse(element.GetAttribute("DiskId")));
    // Each child element is taken as a partition whatever its tag, and document order becomes list
    // order.
    for (xmlpp::CXmlNode child = element.GetFirstChildElement(); !child.IsNull();
         child = child.GetNextSiblingElement()) {
        SGptPartition partition;
        partition.Offset = child.GetAttributeUInt64("Offset");
        partition.Length = child.GetAttributeUInt64("Length");
        partition.Attributes = child.GetAttributeUInt64("Attributes");
        partition.Number = static_cast<uint32_t>(child.GetAttributeInt32("Number"));
        partition.TypeId = guid::guid_t::Parse(child.GetAttribute("TypeId"));
        partition.Guid = guid::guid_t::Parse(child.GetAttribute("Guid"));
        partition.Name = child.GetAttribute("Name");
        // FsType alone may be absent; the fallback is the label ProbeFsType gives for an
        // unreadable sector.
        if (!child.TryGetAttribute("FsType", partition.FsType)) partition.FsType = "UNDEFINED";
        layout->m_partitions.push_back(partition);
    }
    return layout;
}

CGptDiskLayout::ptr_t CGptDiskLayout::ReadFromDevice(const IDevice::ptr_t& device) {
    try {
        const uint64_t sectorSize = device->GetLogicalSectorSize();
        // SHeader::Load and the signature comparison need a full header in the buffer, so smaller
        // sectors are refused before the read.
        if (sectorSize < gpt::kHeaderSize)
            throw exc::runtime_exc_t(FormatMessage("Invalid device sector size %1", sectorSize));
        std::vector<uint8_t> headerSector(sectorSize);
        // LBA 1 starts one sector into the disk, so the sector size is both offset and length
        // here.
        device->Read(headerSector.data(), sectorSize, sectorSize);
        if (!std::equal(gpt::kSignature.begin(), gpt::kSignature.end(), headerSector.begin())) return {};
        detail::ValidateGptHeader(device, headerSector, true);
        const gpt::SHeader header = gpt::SHeader::Load(headerSector.data());
        // The count has passed ValidateGptHeader, which limits this allocation to 16384 * 128
        // bytes, or 2 MiB.
        std::vector<uint8_t> array(uint64_t{header.entryCount} * gpt::kEntrySize);
        const uint64_t deviceSize = device->GetSize();
        // The first test keeps the product within the disk size, so the subtraction in the second
        // cannot wrap.
        if (header.entriesLba > deviceSize / sectorSize ||
            array.size() > deviceSize - header.entriesLba * sectorSize)
            throw exc::runtime_exc_t(
                FormatMessage("The GPT partition array at LBA %1 (%2 bytes) lies beyond the disk (%3 bytes).",
                              header.entriesLba, array.size(), deviceSize));
        // A header may declare no entries at all; the device is then not handed an empty transfer
        // without a buffer.
        if (!array.empty()) device->Read(array.data(), header.entriesLba * sectorSize, array.size());
        // Covers the whole array, unused entries included, and must match before any entry is
        // interpreted.
        const uint32_t crc = gpt::Crc32(array.data(), array.size());
        if (crc != header.entriesCrc)
            throw exc::runtime_exc_t(FormatMessage(
                "Invalid GPT partition entry array checksum: %1 (calculated: %2)", header.entriesCrc, crc));
        auto layout = boost::make_shared<CGptDiskLayout>(header.diskGuid);
        detail::ParsePartitionEntries(device, header, array, sectorSize, *layout);
        return layout;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse GPT disk layout", e);
    }
}

// The entry number keeps ids distinct even when two entries carry the same unique GUID. It counts
// from 0, so the first entry gives "gpt/0/" and its GUID.
std::string MakeGptPartitionId(const SGptPartition& partition) {
    return "gpt/" + std::to_string(partition.Number) + "/" + partition.Guid.ToString();
}

}  // namespace disklib::layout
