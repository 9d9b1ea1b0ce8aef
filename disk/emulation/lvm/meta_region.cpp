/*
 * Reads and writes an LVM metadata area: a header with a checksum and a list of raw locations,
 * followed by the space for the texts they point to. Load checks a header found on the device and
 * Format writes an empty one; both give a region that keeps the location list in memory. Writing a
 * text or erasing changes that list and then rewrites the whole header from it. Reading goes
 * through the list, treats the text space as a ring and checks each text against its checksum.
 * Offsets in the list and in the read and write calls count from the start of the area.
 */
#include "disk/emulation/lvm/meta_region.h"

#include <array>
#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "disk/emulation/lvm/lvm_checksum.h"
#include "logging/log_section.h"

namespace disklib::lin::lvm::detail {
namespace {

constexpr char kMdaMagic[16] = {' ', 'L', 'V', 'M', '2', ' ', 'x', '[',
                                '5', 'A', '%', 'r', '0', 'N', '*', '>'};
constexpr uint32_t kMdaVersion = 1;
// Header layout: the checksum in bytes 0 to 3, the magic from 4 to 19, then version, start and
// size, and from byte 40 the locations, 24 bytes each. All numbers are little-endian.
constexpr size_t kMdaMagicField = 4;
constexpr size_t kMdaVersionField = 20;
constexpr size_t kMdaStartField = 24;
constexpr size_t kMdaSizeField = 32;
constexpr size_t kMdaLocationsField = 40;
constexpr size_t kMdaLocationSize = 24;

using mda_header_t = std::array<uint8_t, CMetaRegion::kHeaderSize>;

// Covers everything behind the checksum field itself, so a writer must fill in all other fields
// before calling it.
uint32_t MdaChecksum(const mda_header_t& header) {
    return CalcLvmChecksum(header.data() + kMdaMagicField,
                           static_cast<uint32_t>(header.size() - kMdaMagicField));
}

[[noreturn]] void ThrowBeyondRegion() {
    throw exc::runtime_exc_t("Attempted to write beyond metadata region.");
}

}  // namespace

CMetaRegion::CMetaRegion(IDevice::ptr_t device, std::vector<SRawLocation> rawLocations, uint64_t offset,
                         uint64_t size)
    : m_offset(offset), m_size(size), m_device(std::move(device)), m_rawLocations(std::move(rawLocations)) {}

CMetaRegion::ptr_t CMetaRegion::Load(const IDevice::ptr_t& device, uint64_t offset, uint64_t size) {
    try {
        // The area's size sizes every text read from it, so the area must lie on the device.
        const uint64_t deviceSize = device->GetSize();
        // Compares by subtraction because offset + size could overflow with values from the disk;
        // the first test keeps deviceSize - offset from wrapping.
        if (offset > deviceSize || size > deviceSize - offset || size < kHeaderSize)
            throw exc::runtime_exc_t("Metadata area of [%1] bytes does not fit a device of [%2] bytes.", size,
                                     deviceSize);
        mda_header_t header{};
        device->Read(header.data(), offset, header.size());
        // The checksum comes first, so a damaged header is reported as such and not as a wrong
        // magic or version.
        if (boost::endian::load_little_u32(header.data()) != MdaChecksum(header))
            throw exc::runtime_exc_t("Invalid MDA header checksum.");
        if (std::memcmp(header.data() + kMdaMagicField, kMdaMagic, sizeof(kMdaMagic)) != 0)
            throw exc::runtime_exc_t("Invalid MDA header magic sequence.");
        const uint32_t version = boost::endian::load_little_u32(header.data() + kMdaVersionField);
        if (version != kMdaVersion) throw exc::runtime_exc_t("Incompatible MDA header version: %1.", version);
        const uint64_t start = boost::endian::load_little_u64(header.data() + kMdaStartField);
        // The header names its own place on the device, so one copied to another offset is refused
        // even though its checksum matches.
        if (start != offset) throw exc::runtime_exc_t("Incorrect offset in MDA header: %1.", start);

        std::vector<SRawLocation> locations;
        // The list has no count and ends at the first entry with offset 0. In a header of 512
        // bytes, 19 entries fit from byte 40 on, so at most 18 locations and the zero entry; the
        // next would end at byte 520 and is refused before it is read.
        for (size_t at = kMdaLocationsField;; at += kMdaLocationSize) {
            if (at + kMdaLocationSize > header.size())
                throw exc::runtime_exc_t("The raw location list of the MDA header is not terminated.");
            SRawLocation location;
            location.offset = boost::endian::load_little_u64(header.data() + at);
            if (location.offset == 0) break;
            location.size = boost::endian::load_little_u64(header.data() + at + 8);
            location.checksum = boost::endian::load_little_u32(header.data() + at + 16);
            location.flags = boost::endian::load_little_u32(header.data() + at + 20);
            locations.push_back(location);
        }
        return boost::make_shared<CMetaRegion>(device, std::move(locations), offset, size);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to load MDA header at offset %1.", offset, e);
    }
}

CMetaRegion::ptr_t CMetaRegion::Format(const IDevice::ptr_t& device, uint64_t offset, uint64_t size) {
    try {
        // Starts with no locations, so texts already in the area stay on the device but nothing
        // points to them any more.
        auto region = boost::make_shared<CMetaRegion>(device, std::vector<SRawLocation>{}, offset, size);
        region->WriteHeader();
        return region;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to format new LVM metadata region. Region offset: [%1].", offset, e);
    }
}

void CMetaRegion::WriteHeader() {
    try {
        mda_header_t header{};
        std::memcpy(header.data() + kMdaMagicField, kMdaMagic, sizeof(kMdaMagic));
        boost::endian::store_little_u32(header.data() + kMdaVersionField, kMdaVersion);
        boost::endian::store_little_u64(header.data() + kMdaStartField, m_offset);
        boost::endian::store_little_u64(header.data() + kMdaSizeField, m_size);
        size_t at = kMdaLocationsField;
        for (const SRawLocation& location : m_rawLocations) {
            // The list keeps room for its zero entry.
            if (at + 2 * kMdaLocationSize > header.size()) break;
            boost::endian::store_little_u64(header.data() + at, location.offset);
            boost::endian::store_little_u64(header.data() + at + 8, location.size);
            boost::endian::store_little_u32(header.data() + at + 16, location.checksum);
            boost::endian::store_little_u32(header.data() + at + 20, location.flags);
            at += kMdaLocationSize;
        }
        // Last, since it covers all the fields stored above.
        boost::endian::store_little_u32(header.data(), MdaChecksum(header));
        m_device->Write(header.data(), m_offset, header.size());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write MDA header.", e);
    }
}

void CMetaRegion::Erase() {
    // Leaves the same header as a fresh format; the texts themselves are not overwritten.
    m_rawLocations.clear();
    WriteHeader();
}

void CMetaRegion::Write(const void* buffer, uint64_t offset, uint64_t size) {
    // Unlike ReadRaw, a write does not wrap at the end of the area. Testing the offset first keeps
    // the subtraction from going below zero.
    if (offset > m_size || size > m_size - offset) ThrowBeyondRegion();
    m_device->Write(buffer, m_offset + offset, size);
}

void CMetaRegion::WriteMetadata(const cnt::byte_array_t& text) {
    const uint64_t size = text.size();
    // The first test guards the subtraction in the second. In an area of 1044480 bytes with a
    // header of 512, a text may have up to 1043968 bytes. The 32-bit limit is there because the
    // checksum takes a 32-bit length.
    if (m_size < kHeaderSize || size > m_size - kHeaderSize || size > UINT32_MAX) ThrowBeyondRegion();
    // The text goes over the previous one and the header follows. That suits the only writer, a
    // volume held in memory; on a real device a crash between the two writes would leave a header
    // pointing at a half-written text, which is why LVM writes after the old text and commits by
    // rewriting the header alone.
    if (size != 0) m_device->Write(text.GetData(), m_offset + kHeaderSize, size);
    const uint32_t checksum = CalcLvmChecksum(text.GetData(), static_cast<uint32_t>(size));
    // Replaces the whole list, so this text becomes the only record, whatever locations were
    // loaded before.
    m_rawLocations = {SRawLocation{kHeaderSize, size, checksum, 0}};
    WriteHeader();
}

void CMetaRegion::ReadRaw(void* buffer, uint64_t offset, uint64_t size) {
    if (offset > m_size) throw exc::runtime_exc_t("Attempted to read beyond metadata region.");
    if (size == 0) return;
    if (size <= m_size - offset) {
        m_device->Read(buffer, m_offset + offset, size);
        return;
    }
    // The text runs past the end and continues right behind the header. With an area of 4096 bytes
    // and a header of 512, reading 1024 bytes at 3584 takes 512 bytes from there and the other 512
    // from offset 512.
    const uint64_t first = m_size - offset;
    const uint64_t rest = size - first;
    if (m_size < kHeaderSize || rest > m_size - kHeaderSize)
        throw exc::runtime_exc_t("Attempted to read beyond metadata region.");
    m_device->Read(buffer, m_offset + offset, first);
    m_device->Read(static_cast<char*>(buffer) + first, m_offset + kHeaderSize, rest);
}

bool CMetaRegion::IsReadable(const SRawLocation& location) const {
    // A text may pass the end of the area, as ReadRaw wraps, so its size is held against the whole
    // ring and not against the space behind its offset.
    return m_size > kHeaderSize && location.offset >= kHeaderSize && location.offset < m_size &&
           location.size <= m_size - kHeaderSize && location.size <= UINT32_MAX;
}

void CMetaRegion::ReadMetadataRecords(std::vector<cnt::byte_array_ptr>& records) {
    // An empty list means there is no group, which is not an error; a list whose entries all prove
    // bad throws at the end.
    if (m_rawLocations.empty()) return;
    // Counts this call's records alone, because the caller's vector may already hold others.
    size_t appended = 0;
    for (const SRawLocation& location : m_rawLocations) {
        // Must come before the allocation, since the size is taken from the disk. A bad record is
        // logged and passed over, so one good copy is enough.
        if (!IsReadable(location)) {
            logging::dsk_section.Warning(
                "Metadata record is invalid",
                exc::runtime_exc_t(
                    "Raw location at [%1] of [%2] bytes lies outside the metadata area of [%3] bytes.",
                    location.offset, location.size, m_size));
            continue;
        }
        cnt::byte_array_ptr text = cnt::MakeSharedArray(location.size);
        ReadRaw(text->GetData(), location.offset, location.size);
        if (CalcLvmChecksum(text->GetData(), static_cast<uint32_t>(location.size)) != location.checksum) {
            logging::dsk_section.Warning("Metadata CRC is invalid",
                                         exc::runtime_exc_t("Invalid MDA header checksum."));
            continue;
        }
        records.push_back(text);
        ++appended;
    }
    if (appended == 0)
        throw exc::runtime_exc_t("Unable to read LVM metadata region: all metadata records are not valid.");
}

}  // namespace disklib::lin::lvm::detail
