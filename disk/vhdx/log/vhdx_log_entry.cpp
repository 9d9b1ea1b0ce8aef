/*
 * Builds, serialises, reloads and replays the entries of a VHDX log. On the writing side, pending
 * sectors become data or zero descriptors until the size limit is reached, and the whole entry is
 * then laid out as header, descriptors, padding and data sectors, with the checksum computed last.
 * On the reading side, the header is checked before its length is used, then the checksum, then
 * the descriptors one by one. Both sides hold the same descriptor objects, which can write their
 * range into the file or lay it over a buffer already read.
 */
#include "disk/vhdx/log/vhdx_log_entry.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/number_text.h"
#include "core/text/parse.h"
#include "core/util/little_endian.h"
#include "disk/vhdx/base/zero_writer.h"
#include "disk/vhdx/detail/crc32c.h"
#include "io/devices/mem_dev.h"

namespace disklib::vhdx::log {
namespace {

// Byte positions inside the 64-byte entry header, whose integers are little-endian. Bytes 28 to 31
// have no constant here; Serialize leaves them zero.
constexpr uint32_t kSignatureField = 0;
constexpr uint32_t kChecksumField = 4;
constexpr uint32_t kEntryLengthField = 8;
constexpr uint32_t kTailField = 12;
constexpr uint32_t kSequenceNumberField = 16;
constexpr uint32_t kDescriptorCountField = 24;
constexpr uint32_t kLogGuidField = 32;
constexpr uint32_t kFlushedFileOffsetField = 48;
constexpr uint32_t kLastFileOffsetField = 56;

// Written low byte first, each value spells its name in the stored bytes: 0x65676f6c is stored as
// 6c 6f 67 65, which reads "loge".
constexpr uint32_t kLogeSignature = 0x65676f6c;  // "loge"
constexpr uint32_t kDescSignature = 0x63736564;  // "desc"
constexpr uint32_t kZeroSignature = 0x6f72657a;  // "zero"
constexpr uint32_t kDataSignature = 0x61746164;  // "data"

// A multiple of 4096 stays as it is: 4096 gives 4096, while 4097 gives 8192.
uint64_t RoundUpToLogSector(uint64_t value) {
    return (value + kLogSectorSize - 1) / kLogSectorSize * kLogSectorSize;
}

// A short write counts as a failure, since an entry with missing bytes could not be loaded again.
void WriteAll(io::IWriteOnlyDev& device, const void* data, size_t length) {
    if (device.Write(data, length) != length)
        throw exc::runtime_exc_t("Failed to write VHDX log entry raw data.");
}

// The part of [aStart, aEnd) that the buffer [offset, offset + length) covers, as buffer positions.
bool Overlap(uint64_t start, uint64_t end, uint64_t offset, uint32_t length, uint64_t& from, uint64_t& to) {
    // The results are file offsets, and callers subtract offset to index the buffer. Ranges that
    // merely touch do not overlap. For a region [4096, 8192) and a buffer of 4096 bytes at 6000,
    // from is 6000 and to is 8192.
    const uint64_t bufferEnd = offset + length;
    if (end <= offset || bufferEnd <= start) return false;
    from = std::max(start, offset);
    to = std::min(end, bufferEnd);
    return true;
}

}  // namespace

CVhdxLogSector::CVhdxLogSector(uint64_t offset)
    : m_offset(offset), m_buffer(boost::make_shared<cnt::array_t<uint8_t>>(kLogSectorSize)) {}

bool CVhdxLogSector::IsZero() const {
    return base::IsZeroBuffer(GetData(), GetSize());
}

// Checks nothing itself: Parse has already matched both signatures and made sure that the data
// sector lies inside the entry. The sector is kept in its logged form, with the displaced bytes
// held apart.
CVhdxLogEntryDataRegion::CVhdxLogEntryDataRegion(const uint8_t* descriptor, const uint8_t* dataSector)
    : m_trailingBytes(util::ReadLittleEndian32(descriptor + 4)),
      m_leadingBytes(util::ReadLittleEndian64(descriptor + 8)),
      m_fileOffset(util::ReadLittleEndian64(descriptor + 16)),
      m_sequenceNumber(util::ReadLittleEndian64(descriptor + 24)) {
    std::memcpy(m_dataSector, dataSector, kLogSectorSize);
}

boost::shared_ptr<CVhdxLogEntryDataRegion> CVhdxLogEntryDataRegion::FromSector(uint64_t sequenceNumber,
                                                                               const CVhdxLogSector& sector) {
    // This also turns away a default-constructed sector, which has size 0 and a null data pointer,
    // before the copy below.
    if (sector.GetSize() != kLogSectorSize) throw exc::runtime_exc_t("Invalid data sector size.");
    boost::shared_ptr<CVhdxLogEntryDataRegion> region(new CVhdxLogEntryDataRegion());
    region->m_fileOffset = sector.GetOffset();
    region->m_sequenceNumber = sequenceNumber;
    std::memcpy(region->m_dataSector, sector.GetData(), kLogSectorSize);
    // The stored data sector needs room for a signature and the sequence number, so the 12 bytes
    // they replace move into the descriptor. They must be saved before the writes below destroy
    // them.
    region->m_leadingBytes = util::ReadLittleEndian64(region->m_dataSector);
    region->m_trailingBytes = util::ReadLittleEndian32(region->m_dataSector + kLogSectorSize - 4);
    util::WriteLittleEndian32(region->m_dataSector + kLogSectorSize - 4,
                              static_cast<uint32_t>(sequenceNumber));
    // The high half of the sequence number follows the signature and the low half ends the sector.
    // For 0x0000000100000002, bytes 4 to 7 hold 1 and the last four bytes hold 2.
    util::WriteLittleEndian32(region->m_dataSector, kDataSignature);
    util::WriteLittleEndian32(region->m_dataSector + 4, static_cast<uint32_t>(sequenceNumber >> 32));
    return region;
}

// Undoes FromSector: the eight leading bytes cover both the signature and the high half of the
// sequence number, and the four trailing bytes cover the low half. The output must have room for
// 4096 bytes.
void CVhdxLogEntryDataRegion::GetSectorData(uint8_t* sector) const {
    std::memcpy(sector, m_dataSector, kLogSectorSize);
    util::WriteLittleEndian64(sector, m_leadingBytes);
    util::WriteLittleEndian32(sector + kLogSectorSize - 4, m_trailingBytes);
}

// Joins the halves from both ends of the sector. Parse compares the result with the entry's
// number, so a sector whose end carries another entry's low half is refused.
uint64_t CVhdxLogEntryDataRegion::GetDataSequenceNumber() const {
    return (static_cast<uint64_t>(util::ReadLittleEndian32(m_dataSector + 4)) << 32) |
           util::ReadLittleEndian32(m_dataSector + kLogSectorSize - 4);
}

// The fields fill all 32 bytes, so the buffer needs no initial zeros. The offsets must match those
// the constructor reads.
void CVhdxLogEntryDataRegion::WriteDescriptor(io::IWriteOnlyDev& device) const {
    uint8_t bytes[kLogDescriptorSize];
    util::WriteLittleEndian32(bytes, kDescSignature);
    util::WriteLittleEndian32(bytes + 4, m_trailingBytes);
    util::WriteLittleEndian64(bytes + 8, m_leadingBytes);
    util::WriteLittleEndian64(bytes + 16, m_fileOffset);
    util::WriteLittleEndian64(bytes + 24, m_sequenceNumber);
    WriteAll(device, bytes, sizeof(bytes));
}

void CVhdxLogEntryDataRegion::WriteData(io::IWriteOnlyDev& device) const {
    WriteAll(device, m_dataSector, kLogSectorSize);
}

void CVhdxLogEntryDataRegion::AddSize(uint64_t& descriptorBytes, uint64_t& dataBytes) const {
    descriptorBytes += kLogDescriptorSize;
    dataBytes += kLogSectorSize;
}

void CVhdxLogEntryDataRegion::CommitIntoFile(base::IVhdxPartition& partition) const {
    try {
        uint8_t sector[kLogSectorSize];
        // The stored sector still carries the log's own marks at both ends, so the file must
        // receive the restored copy.
        GetSectorData(sector);
        partition.Write(m_fileOffset, sector, kLogSectorSize);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to commit log entry data descriptor into file. Data sector offset: [%1].", m_fileOffset,
            e);
    }
}

void CVhdxLogEntryDataRegion::CommitInMemory(void* buffer, uint64_t offset, uint32_t length) const {
    try {
        uint64_t from = 0, to = 0;
        if (!Overlap(m_fileOffset, GetEndOffset(), offset, length, from, to)) return;
        uint8_t sector[kLogSectorSize];
        GetSectorData(sector);
        // The same file offset maps to different positions in the two buffers. With the region at
        // 8192 and a 4096-byte buffer at 10000, 2288 bytes are copied from sector position 1808 to
        // buffer position 0.
        std::memcpy(static_cast<uint8_t*>(buffer) + (from - offset), sector + (from - m_fileOffset),
                    to - from);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to commit log entry data descriptor in memory. Data sector offset: [%1].", m_fileOffset,
            e);
    }
}

CVhdxLogEntryZeroRegion::CVhdxLogEntryZeroRegion(uint64_t fileOffset, uint64_t zeroLength,
                                                 uint64_t sequenceNumber)
    : m_zeroLength(zeroLength), m_fileOffset(fileOffset), m_sequenceNumber(sequenceNumber) {}

CVhdxLogEntryZeroRegion::CVhdxLogEntryZeroRegion(const uint8_t* descriptor)
    : m_zeroLength(util::ReadLittleEndian64(descriptor + 8)),
      m_fileOffset(util::ReadLittleEndian64(descriptor + 16)),
      m_sequenceNumber(util::ReadLittleEndian64(descriptor + 24)) {}

void CVhdxLogEntryZeroRegion::WriteDescriptor(io::IWriteOnlyDev& device) const {
    // Zeroed first because bytes 4 to 7 are not set below and would otherwise put stack contents
    // into the log.
    uint8_t bytes[kLogDescriptorSize] = {};
    util::WriteLittleEndian32(bytes, kZeroSignature);
    util::WriteLittleEndian64(bytes + 8, m_zeroLength);
    util::WriteLittleEndian64(bytes + 16, m_fileOffset);
    util::WriteLittleEndian64(bytes + 24, m_sequenceNumber);
    WriteAll(device, bytes, sizeof(bytes));
}

// The data total stays untouched, so a zero range of whatever length costs the entry 32 bytes.
void CVhdxLogEntryZeroRegion::AddSize(uint64_t& descriptorBytes, uint64_t&) const {
    descriptorBytes += kLogDescriptorSize;
}

void CVhdxLogEntryZeroRegion::CommitIntoFile(base::IVhdxPartition& partition) const {
    try {
        // Past the partition's end there is nothing to clear: the commit extends the file to the
        // entry's last file offset, which covers the range, and the extension reads as zeros.
        // Written piece by piece, a crafted range could cost terabytes of zeros.
        const uint64_t size = partition.GetSize();
        // The test keeps the subtraction from wrapping. With a size of 16384, a range of 12288
        // bytes at 12288 is cut to 4096 bytes.
        if (m_fileOffset < size)
            base::WriteZeroes(partition, m_fileOffset, std::min(m_zeroLength, size - m_fileOffset));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to commit zero log entry descriptor into file. Zero region offset: [%1]. Zero region "
            "length: "
            "[%2].",
            m_fileOffset, m_zeroLength, e);
    }
}

void CVhdxLogEntryZeroRegion::CommitInMemory(void* buffer, uint64_t offset, uint32_t length) const {
    try {
        uint64_t from = 0, to = 0;
        if (!Overlap(m_fileOffset, GetEndOffset(), offset, length, from, to)) return;
        std::memset(static_cast<uint8_t*>(buffer) + (from - offset), 0, to - from);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to commit log entry zero descriptor in memory. Zero region offset: [%1]. Zero region "
            "length: "
            "[%2].",
            m_fileOffset, m_zeroLength, e);
    }
}

// The getters decode the raw header on each call, so they follow whatever Load last copied into
// it. Before Load the length reads as 0.
uint32_t CVhdxReloadedLogEntry::GetEntryLength() const {
    return util::ReadLittleEndian32(m_header + kEntryLengthField);
}
uint32_t CVhdxReloadedLogEntry::GetTail() const {
    return util::ReadLittleEndian32(m_header + kTailField);
}
uint64_t CVhdxReloadedLogEntry::GetSequenceNumber() const {
    return util::ReadLittleEndian64(m_header + kSequenceNumberField);
}
vhdx_guid_t CVhdxReloadedLogEntry::GetLogGuid() const {
    return vhdx_guid_t::FromBytes(m_header + kLogGuidField);
}
uint64_t CVhdxReloadedLogEntry::GetFlushedFileOffset() const {
    return util::ReadLittleEndian64(m_header + kFlushedFileOffsetField);
}
uint64_t CVhdxReloadedLogEntry::GetLastFileOffset() const {
    return util::ReadLittleEndian64(m_header + kLastFileOffsetField);
}

void CVhdxReloadedLogEntry::CheckHeader(uint32_t logLength) const {
    if (util::ReadLittleEndian32(m_header + kSignatureField) != kLogeSignature)
        throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Incorrect log entry signature");
    // Bounded by the log area before the entry is read or allocated: the length comes from the file.
    const uint32_t length = GetEntryLength();
    // Refusing 0 and partial sectors guarantees at least 4096 bytes, so the 64-byte header always
    // fits into the buffer Load allocates.
    if (length == 0 || length % kLogSectorSize != 0 || length > logLength)
        throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Incorrect log entry length");
    if (GetTail() % kLogSectorSize != 0)
        throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Incorrect log entry tail");
    if (GetSequenceNumber() == 0)
        throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Incorrect log entry sequence number");
    // The product is formed in 64 bits. In 32 bits a count of 0x08000000 would wrap to 0 and pass.
    // An entry of 4096 bytes has room for 126 descriptors: 64 + 126 * 32 = 4096.
    const uint64_t descriptorArea =
        kLogEntryHeaderSize +
        uint64_t{kLogDescriptorSize} * util::ReadLittleEndian32(m_header + kDescriptorCountField);
    if (descriptorArea > length)
        throw exc::runtime_exc_t("VHDx:CVhdxLogEntry.read: Log entry descriptors do not fit into the entry");
    // CheckDescriptor holds each range below the last file offset, so this bound limits where a
    // replay can write as well.
    if (GetFlushedFileOffset() > kMaxLogFileOffset || GetLastFileOffset() > kMaxLogFileOffset)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxLogEntry.read: Log entry file offsets are out of range. Flushed file offset: [%1]. "
            "Last "
            "file offset: [%2].",
            GetFlushedFileOffset(), GetLastFileOffset());
}

// Replaying a descriptor writes its range into the file, so every one must belong to this entry and
// stay on the sector grid below the entry's last file offset, as the format requires.
void CVhdxReloadedLogEntry::CheckDescriptor(const IVhdxLogEntryData& descriptor,
                                            uint64_t sequenceNumber) const {
    // The number is a parameter because a data descriptor has two to verify, its own and the one
    // in its data sector.
    if (sequenceNumber != GetSequenceNumber())
        throw exc::runtime_exc_t(
            "VHDx:CVhdxLogEntry.read: Log entry descriptor sequence number [%1] differs from the entry's "
            "[%2].",
            sequenceNumber, GetSequenceNumber());
    const uint64_t start = descriptor.GetFileOffset();
    const uint64_t length = descriptor.GetLength();
    // A range past 2^64 would wrap to a small end and pass the test against the last file offset.
    if (length > UINT64_MAX - start)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxLogEntry.read: Log entry descriptor range does not fit in 64 bits. Offset: [%1]. "
            "Length: [%2].",
            start, length);
    if (start % kLogSectorSize != 0 || length % kLogSectorSize != 0)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxLogEntry.read: Log entry descriptor range is not sector-aligned. Offset: [%1]. "
            "Length: [%2].",
            start, length);
    const uint64_t end = start + length;
    // Ending exactly at the last file offset is allowed: a sector at 8192 passes when that offset
    // is 12288.
    if (end > GetLastFileOffset())
        throw exc::runtime_exc_t(
            "VHDx:CVhdxLogEntry.read: Log entry descriptor range ends at [%1], past the last file offset "
            "[%2].",
            end, GetLastFileOffset());
}

// Runs after CheckHeader, which has shown that all the descriptors fit into the entry. It appends
// to the descriptor list without clearing it, so Load expects a newly made object.
void CVhdxReloadedLogEntry::Parse(const cnt::array_t<uint8_t>& entry) {
    const uint8_t* bytes = entry.data();
    const uint32_t count = util::ReadLittleEndian32(m_header + kDescriptorCountField);
    // Data sectors start on the first sector boundary after the descriptors. Three descriptors end
    // at 64 + 96 = 160, so the first data sector is at 4096.
    uint64_t dataPosition = RoundUpToLogSector(kLogEntryHeaderSize + uint64_t{kLogDescriptorSize} * count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* descriptor = bytes + kLogEntryHeaderSize + uint64_t{kLogDescriptorSize} * i;
        const uint32_t signature = util::ReadLittleEndian32(descriptor);
        if (signature == kZeroSignature) {
            auto zero = boost::make_shared<CVhdxLogEntryZeroRegion>(descriptor);
            CheckDescriptor(*zero, zero->GetSequenceNumber());
            m_descriptors.push_back(zero);
        } else if (signature == kDescSignature) {
            // Data sectors carry no index: the nth data descriptor owns the nth sector, and zero
            // descriptors do not advance the position. An entry of 4096 bytes therefore cannot
            // hold a data descriptor.
            if (dataPosition + kLogSectorSize > entry.size())
                throw exc::runtime_exc_t(
                    "VHDx:CVhdxLogEntry.read: Log entry data sectors do not fit into the entry");
            const uint8_t* dataSector = bytes + dataPosition;
            dataPosition += kLogSectorSize;
            const uint32_t dataSignature = util::ReadLittleEndian32(dataSector);
            if (dataSignature != kDataSignature)
                throw exc::runtime_exc_t("Invalid data sector signature: [%1].", ToHexString(dataSignature));
            auto data = boost::make_shared<CVhdxLogEntryDataRegion>(descriptor, dataSector);
            CheckDescriptor(*data, data->GetSequenceNumber());
            CheckDescriptor(*data, data->GetDataSequenceNumber());
            m_descriptors.push_back(data);
        } else {
            throw exc::runtime_exc_t("Invalid type of log entry descriptor: [%1].", ToHexString(signature));
        }
    }
}

// Reads twice: the header alone first, to learn a length that is checked before it sizes the
// buffer, and then the whole entry from the same offset.
void CVhdxReloadedLogEntry::Load(base::IVhdxPartition& partition, uint64_t offset, uint32_t logLength) {
    partition.Read(offset, m_header, kLogEntryHeaderSize);
    CheckHeader(logLength);
    cnt::array_t<uint8_t> entry(GetEntryLength());
    partition.Read(offset, entry.data(), GetEntryLength());
    const uint32_t stored = util::ReadLittleEndian32(entry.data() + kChecksumField);
    // The checksum is defined over the entry with its own field zero. The stored value is put back
    // afterwards so that the header copied below keeps it.
    util::WriteLittleEndian32(entry.data() + kChecksumField, 0);
    const uint32_t computed = detail::Crc32c(entry.data(), entry.size());
    util::WriteLittleEndian32(entry.data() + kChecksumField, stored);
    if (computed != stored) throw exc::runtime_exc_t("VHDx:CVhdxLogEntry: Bad CRC32C");
    // The checksum covers the header read first, but the partition may have changed in between.
    std::memcpy(m_header, entry.data(), kLogEntryHeaderSize);
    CheckHeader(logLength);
    Parse(entry);
}

// Descriptors are applied in stored order, so where two ranges overlap the later one wins.
// CommitInMemory keeps the same order, which makes a read through the entry agree with a replay.
void CVhdxReloadedLogEntry::CommitIntoFile(base::IVhdxPartition& partition) const {
    for (const auto& descriptor : m_descriptors)
        descriptor->CommitIntoFile(partition);
}

void CVhdxReloadedLogEntry::CommitInMemory(void* buffer, uint64_t offset, uint32_t length) const {
    for (const auto& descriptor : m_descriptors)
        descriptor->CommitInMemory(buffer, offset, length);
}

// A failed read, a bad header and a wrong checksum all give the same empty pointer, so the caller
// cannot tell them apart.
boost::shared_ptr<CVhdxReloadedLogEntry> TryLoadLogEntry(base::IVhdxPartition& partition, uint64_t offset,
                                                         uint32_t logLength) {
    try {
        auto entry = boost::make_shared<CVhdxReloadedLogEntry>();
        entry->Load(partition, offset, logLength);
        return entry;
    } catch (const std::exception&) {
        return {};
    }
}

CVhdxCommitLogEntry::CVhdxCommitLogEntry(uint64_t sequenceNumber, uint32_t maxSize)
    : m_sequenceNumber(sequenceNumber), m_maxSize(maxSize) {}

// Walks all descriptors again on each call and changes nothing. One zero and one data descriptor
// give 128 bytes, rounded to 4096, plus 4096 of data: 8192. The 127th data descriptor costs two
// sectors, as the descriptor area then outgrows its first one.
uint64_t CVhdxCommitLogEntry::GetSize(const IVhdxLogEntryData& candidate) const {
    try {
        uint64_t descriptorBytes = kLogEntryHeaderSize;
        uint64_t dataBytes = 0;
        for (const auto& descriptor : m_descriptors)
            descriptor->AddSize(descriptorBytes, dataBytes);
        candidate.AddSize(descriptorBytes, dataBytes);
        return RoundUpToLogSector(descriptorBytes) + dataBytes;
    } catch (const std::exception& e) {
        // The function has no return after this call, so it relies on RethrowWithTrace not coming
        // back.
        exc::RethrowWithTrace("Failed to compute new VHDX log entry size.", e);
    }
}

bool CVhdxCommitLogEntry::AddDescriptor(const log_entry_data_ptr_t& descriptor) {
    // A size equal to the limit still fits.
    if (GetSize(*descriptor) > m_maxSize) return false;
    m_descriptors.push_back(descriptor);
    return true;
}

bool CVhdxCommitLogEntry::AddSector(const CVhdxLogSector& sector) {
    try {
        if (sector.IsZero()) {
            // Zero sectors at 4096 and 8192 become one descriptor of 8192 bytes. Extending adds
            // nothing to the entry's size, so no limit is tested. The last zero descriptor stays
            // remembered across data sectors, and ascending offsets keep that correct: a data
            // sector in between leaves a gap, so the next zero sector starts a new descriptor.
            if (m_lastZero && m_lastZero->GetEndOffset() == sector.GetOffset()) {
                m_lastZero->Extend(sector.GetSize());
                return true;
            }
            auto zero = boost::make_shared<CVhdxLogEntryZeroRegion>(sector.GetOffset(), kLogSectorSize,
                                                                    m_sequenceNumber);
            if (!AddDescriptor(zero)) return false;
            // Remembered after the entry has accepted it, so a refused descriptor is never
            // extended in place of one the entry holds.
            m_lastZero = zero;
            return true;
        }
        return AddDescriptor(CVhdxLogEntryDataRegion::FromSector(m_sequenceNumber, sector));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to add new logged sector into entry.", e);
    }
}

// Takes the maximum over all descriptors, so the result does not depend on their order.
uint64_t CVhdxCommitLogEntry::GetHighestEnd() const {
    uint64_t end = 0;
    for (const auto& descriptor : m_descriptors)
        end = std::max(end, descriptor->GetEndOffset());
    return end;
}

void CVhdxCommitLogEntry::Serialize(io::IWriteOnlyDev& device, const SVhdxLogEntryInfo& info) const {
    try {
        // The entry is assembled in memory because its length and checksum are known only at the
        // end. If a step before the last write fails, the target device has received nothing.
        io::mem_dev_tt<cnt::array_t<uint8_t>> entry;
        uint8_t header[kLogEntryHeaderSize] = {};
        util::WriteLittleEndian32(header + kSignatureField, kLogeSignature);
        util::WriteLittleEndian64(header + kSequenceNumberField, m_sequenceNumber);
        util::WriteLittleEndian32(header + kDescriptorCountField,
                                  NumericCast<uint32_t>(m_descriptors.size()));
        WriteAll(entry, header, sizeof(header));
        for (const auto& descriptor : m_descriptors)
            descriptor->WriteDescriptor(entry);
        // Three descriptors end at 160 and need 3936 zero bytes. With 126 descriptors the area
        // already ends on a boundary and nothing is added.
        const size_t padding = RoundUpToLogSector(entry.GetPosition()) - entry.GetPosition();
        if (padding != 0) {
            const cnt::array_t<uint8_t> zeros(padding);
            WriteAll(entry, zeros.data(), padding);
        }
        // The order must match that of the descriptors above, because Parse pairs them with data
        // sectors by position.
        for (const auto& descriptor : m_descriptors)
            descriptor->WriteData(entry);

        cnt::array_t<uint8_t>& bytes = *entry.GetBuffer();
        if (bytes.size() % kLogSectorSize != 0) throw exc::runtime_exc_t("Invalid log entry buffer length.");
        uint8_t* at = bytes.data();
        util::WriteLittleEndian32(at + kEntryLengthField, NumericCast<uint32_t>(bytes.size()));
        util::WriteLittleEndian32(at + kTailField, info.tail);
        info.logGuid.CopyTo(at + kLogGuidField);
        util::WriteLittleEndian64(at + kFlushedFileOffsetField, info.flushedFileOffset);
        util::WriteLittleEndian64(at + kLastFileOffsetField, info.lastFileOffset);
        // Must come after all the other fields are set. The checksum field is still zero from the
        // header's initialisation, which is the state Load recreates before it verifies.
        util::WriteLittleEndian32(at + kChecksumField, detail::Crc32c(at, bytes.size()));
        WriteAll(device, at, bytes.size());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize VHDX log entry.", e);
    }
}

void CVhdxCommitLogEntry::CommitIntoFile(base::IVhdxPartition& partition) const {
    try {
        // An exception ends the loop with the earlier descriptors already written to the
        // partition.
        for (const auto& descriptor : m_descriptors)
            descriptor->CommitIntoFile(partition);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to commit VHDX log entry.", e);
    }
}

}  // namespace disklib::vhdx::log
