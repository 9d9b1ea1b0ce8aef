/*
 * Keeps the region table as one 64 KiB image in memory, with entry objects that point straight
 * into its slots. Load fills the image from a copy in the file and checks it, setters and AddEntry
 * change it in place, and Store computes the checksum and writes the image to both copies. Because
 * entries are shared and may outlive the bytes they describe, they are detached before the image
 * is replaced or destroyed.
 */
#include "disk/vhdx/region/vhdx_region_table.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/little_endian.h"
#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/detail/crc32c.h"
#include "disk/vhdx/metadata/known_guids.h"
#include "disk/vhdx/region/vhdx_storage.h"
#include "logging/log_section.h"

namespace disklib::vhdx::region {
namespace {

constexpr uint32_t kRegiChecksumField = 4;
constexpr uint32_t kRegiCountField = 8;
// The header and 2047 entries take 16 + 32 * 2047 = 65520 bytes of the 65536; one more entry would
// run past the image, which is why kMaxEntries must hold before a slot address is formed.
constexpr uint32_t kRegiHeaderSize = 16;
constexpr uint32_t kRegiEntrySize = 32;
constexpr char kRegiSignature[4] = {'r', 'e', 'g', 'i'};
constexpr uint64_t kRegionUnit = 1048576;

}  // namespace

// A detached entry gives the null GUID without touching m_slot, whose memory may be gone.
vhdx_guid_t CVhdxRegionTableEntry::GetGuid() const {
    return m_detached ? vhdx_guid_t() : vhdx_guid_t::FromBytes(m_slot);
}
uint64_t CVhdxRegionTableEntry::GetFileOffset() const {
    return m_detached ? 0 : util::ReadLittleEndian64(m_slot + 16);
}
uint32_t CVhdxRegionTableEntry::GetLength() const {
    return m_detached ? 0 : util::ReadLittleEndian32(m_slot + 24);
}
bool CVhdxRegionTableEntry::GetRequired() const {
    // Only the lowest bit counts: a stored 0xFFFFFFFE reads as not required.
    return !m_detached && (util::ReadLittleEndian32(m_slot + 28) & 1) != 0;
}
void CVhdxRegionTableEntry::SetGuid(const vhdx_guid_t& value) {
    if (!m_detached) value.CopyTo(m_slot);
}
void CVhdxRegionTableEntry::SetFileOffset(uint64_t value) {
    if (!m_detached) util::WriteLittleEndian64(m_slot + 16, value);
}
void CVhdxRegionTableEntry::SetLength(uint32_t value) {
    if (!m_detached) util::WriteLittleEndian32(m_slot + 24, value);
}
void CVhdxRegionTableEntry::SetRequired(bool value) {
    // Writes the whole 32-bit word, so the other 31 bits become zero.
    if (!m_detached) util::WriteLittleEndian32(m_slot + 28, value ? 1 : 0);
}

// A type of its own lets Load tell a bad checksum, which the other copy may cure, from faults that
// end the load.
CVhdxRegionTable::CVhdxInvalidRegionTableExc::CVhdxInvalidRegionTableExc(const std::string& reason)
    : exc::exc_base_t(reason) {
    AddMessage("VHDX region table is corrupt.");
}

// Starts as a valid empty table without reading the file. The signature goes in before the
// checksum, which covers it. The order of m_copies is the order in which Load tries them and Store
// writes them.
CVhdxRegionTable::CVhdxRegionTable(const base::partition_ptr_t& file) : m_file(file), m_image(kTableSize, 0) {
    std::memcpy(m_image.data(), kRegiSignature, 4);
    UpdateChecksum();
    m_copies.push_back(boost::make_shared<base::CVhdxBufferPartition>(file, kCopy1Offset, kTableSize));
    m_copies.push_back(boost::make_shared<base::CVhdxBufferPartition>(file, kCopy2Offset, kTableSize));
}

CVhdxRegionTable::~CVhdxRegionTable() {
    for (const entry_ptr_t& entry : m_entries)
        entry->Detach();
}

void CVhdxRegionTable::Load() {
    try {
        for (size_t i = 0; i < m_copies.size(); ++i) {
            try {
                read(*m_copies[i]);
                return;
            } catch (const CVhdxInvalidRegionTableExc& e) {
                // On the last copy there is nothing left to try, so the checksum error goes out;
                // before that it is logged as a warning and the loop goes on.
                if (i + 1 == m_copies.size()) throw;
                logging::dsk_section.Warning("Failed to read VHDX region table.", e);
            }
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read VHDX region table.", e);
    }
}

void CVhdxRegionTable::read(base::IVhdxPartition& copy) {
    // Entries handed out earlier point into this same buffer, and would show the new table's bytes
    // as their own if they were not detached before the read.
    for (const entry_ptr_t& entry : m_entries)
        entry->Detach();
    m_entries.clear();
    copy.Read(0, m_image.data(), kTableSize);
    // Checked ahead of the signature, so a copy damaged in both ways counts as a bad checksum and
    // still falls back.
    CheckChecksum();
    if (std::memcmp(m_image.data(), kRegiSignature, 4) != 0)
        throw exc::runtime_exc_t("Invalid region table header signature.");
    const uint32_t count = GetEntryCount();
    // Must precede the loop, which forms slot addresses from the count.
    if (count > kMaxEntries)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxRegionTable.read: Region table entry count value must be less than or equal to 2047 "
            "(stored "
            "value: " +
            std::to_string(count) + ")");
    const vhdx_guid_t bat(metadata::BatRegionGuid);
    const vhdx_guid_t meta(metadata::MetadataRegionGuid);
    for (uint32_t i = 0; i < count; ++i) {
        auto entry =
            boost::make_shared<CVhdxRegionTableEntry>(m_image.data() + kRegiHeaderSize + kRegiEntrySize * i);
        // An unknown region is kept when optional and refuses the file when required.
        if (entry->GetRequired() && entry->GetGuid() != bat && entry->GetGuid() != meta)
            throw exc::runtime_exc_t("VHDx:CVhdxRegionTable.read: Failed to recognize required region type " +
                                     entry->GetGuid().ToString() + ".");
        m_entries.push_back(entry);
    }
    CheckRegionPlaces();
}

void CVhdxRegionTable::CheckRegionPlaces() const {
    // Regions become windows that are read, written and marked in the storage map: each must be
    // whole MiB past the first (identifier, headers, tables), inside the file, and apart.
    const uint64_t fileSize = m_file->GetSize();
    std::vector<std::pair<uint64_t, uint64_t>> places;
    for (const entry_ptr_t& entry : m_entries) {
        const uint64_t offset = entry->GetFileOffset();
        const uint64_t length = entry->GetLength();
        // The offset is compared with the file size first so that the subtraction cannot wrap. In
        // an 8 MiB file, a 2 MiB region at 7 MiB fails because 2 MiB exceeds the 1 MiB left;
        // adding offset and length instead could overflow.
        if (offset < kRegionUnit || offset % kRegionUnit != 0 || length == 0 || length % kRegionUnit != 0 ||
            offset > fileSize || length > fileSize - offset)
            throw exc::runtime_exc_t(
                "VHDx:CVhdxRegionTable.read: Region %1 at offset [%2] with length [%3] does not lie in whole "
                "MiB inside "
                "the file.",
                entry->GetGuid(), offset, length);
        places.emplace_back(offset, length);
    }
    // Once sorted by offset, comparing neighbours is enough to find an overlap. Two regions at one
    // offset are caught too, as lengths are not zero, and the sums cannot wrap, as each region
    // ends inside the file.
    std::sort(places.begin(), places.end());
    for (size_t i = 1; i < places.size(); ++i)
        if (places[i].first < places[i - 1].first + places[i - 1].second)
            throw exc::runtime_exc_t("VHDx:CVhdxRegionTable.read: Regions at offsets [%1] and [%2] overlap.",
                                     places[i - 1].first, places[i].first);
}

void CVhdxRegionTable::Store() {
    for (const base::partition_ptr_t& copy : m_copies) {
        // Setters and AddEntry leave the checksum stale, so it is brought up to date here before
        // writing.
        UpdateChecksum();
        copy->Write(0, m_image.data(), kTableSize);
        // Flushed before the next copy is written, so an interruption while one copy is being
        // overwritten leaves the other whole.
        copy->Flush();
    }
}

CVhdxRegionTable::entry_ptr_t CVhdxRegionTable::AddEntry() {
    const uint32_t count = GetEntryCount();
    if (count >= kMaxEntries)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxRegionTable.AddEntry: Failed to add new entry into region table (too many entries)");
    uint8_t* slot = m_image.data() + kRegiHeaderSize + kRegiEntrySize * count;
    // A loaded image may carry leftover bytes past its last entry; they must not show in the new
    // one.
    std::memset(slot, 0, kRegiEntrySize);
    auto entry = boost::make_shared<CVhdxRegionTableEntry>(slot);
    m_entries.push_back(entry);
    util::WriteLittleEndian32(m_image.data() + kRegiCountField, count + 1);
    return entry;
}

CVhdxRegionTable::entry_ptr_t CVhdxRegionTable::Entry(size_t index) const {
    if (index >= m_entries.size())
        throw exc::runtime_exc_t("VHDx:CVhdxRegionTable.Entry: Index out of a range");
    return m_entries[index];
}

// Returns the first match in table order, or null. The text is parsed inside the loop, so an empty
// table never parses it.
CVhdxRegionTable::entry_ptr_t CVhdxRegionTable::FindEntry(const std::string& guidText) const {
    for (const entry_ptr_t& entry : m_entries)
        if (entry->GetGuid() == vhdx_guid_t(guidText)) return entry;
    return {};
}

uint32_t CVhdxRegionTable::GetEntryCount() const {
    return util::ReadLittleEndian32(m_image.data() + kRegiCountField);
}

void CVhdxRegionTable::MarkRegionsUsed(CVhdxStorageMap& map) const {
    for (const entry_ptr_t& entry : m_entries)
        map.SetAsUsed(entry->GetFileOffset(), entry->GetLength());
}

bool CVhdxRegionTable::IsChecksumValid() const {
    // The checksum is defined over the image with its own field zeroed; a copy is used so that the
    // stored value survives the check.
    std::vector<uint8_t> copy(m_image);
    util::WriteLittleEndian32(copy.data() + kRegiChecksumField, 0);
    return detail::Crc32c(copy.data(), copy.size()) ==
           util::ReadLittleEndian32(m_image.data() + kRegiChecksumField);
}

void CVhdxRegionTable::UpdateChecksum() {
    // The field must be zero while the CRC runs, or the result would depend on the old checksum.
    util::WriteLittleEndian32(m_image.data() + kRegiChecksumField, 0);
    util::WriteLittleEndian32(m_image.data() + kRegiChecksumField,
                              detail::Crc32c(m_image.data(), m_image.size()));
}

void CVhdxRegionTable::CheckChecksum() const {
    if (!IsChecksumValid()) throw CVhdxInvalidRegionTableExc("Bad CRC.");
}

}  // namespace disklib::vhdx::region
