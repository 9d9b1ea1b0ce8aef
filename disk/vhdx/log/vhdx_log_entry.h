#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "core/cnt/array.h"
#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/detail/vhdx_guid.h"
#include "io/devices/io_dev.h"

namespace disklib::vhdx::log {

// The log works in whole 4 KiB sectors: entry lengths, tails, descriptor areas, logged sectors.
constexpr uint32_t kLogSectorSize = 4096;
constexpr uint32_t kLogEntryHeaderSize = 64;
constexpr uint32_t kLogDescriptorSize = 32;

// No file offset a log entry names may lie beyond what the largest VHDX file can need: a 64 TiB
// disk, the sector bitmaps of a differencing disk with 512-byte sectors (16 GiB), and the log, BAT
// and metadata regions, each at most 4 GiB, with 4 GiB more for the fixed structures and rounding.
// The log is read before the metadata is, so the bound cannot follow the file's own geometry; it
// keeps a crafted log from zero-extending the file to any offset at all.
constexpr uint64_t kMaxLogFileOffset = (64ull << 40) + (16ull << 30) + 4 * (4ull << 30);

// One pending 4 KiB sector of the transacted partition. Copies share the buffer.
class CVhdxLogSector {
public:
    CVhdxLogSector() = default;
    // 4096 zero bytes for the sector at offset.
    explicit CVhdxLogSector(uint64_t offset);

    uint64_t GetOffset() const { return m_offset; }
    uint8_t* GetData() const { return m_buffer ? m_buffer->GetData() : nullptr; }
    const boost::shared_ptr<cnt::array_t<uint8_t>>& GetBuffer() const { return m_buffer; }
    uint32_t GetSize() const { return m_buffer ? static_cast<uint32_t>(m_buffer->size()) : 0; }
    bool IsZero() const;

private:
    uint64_t m_offset = 0;
    boost::shared_ptr<cnt::array_t<uint8_t>> m_buffer;
};

// What an entry takes from its writer when it is serialised.
struct SVhdxLogEntryInfo {
    vhdx_guid_t logGuid;
    uint64_t flushedFileOffset = 0;
    uint64_t lastFileOffset = 0;
    uint32_t tail = 0;
};

// One descriptor of an entry. Immutable once made, so a loaded entry may be laid over reads on
// several threads at once.
class IVhdxLogEntryData {
public:
    virtual void WriteDescriptor(io::IWriteOnlyDev& device) const = 0;
    // The data sector; zero descriptors have none.
    virtual void WriteData(io::IWriteOnlyDev& device) const = 0;
    // Adds this descriptor's share to the entry's running totals.
    virtual void AddSize(uint64_t& descriptorBytes, uint64_t& dataBytes) const = 0;
    virtual void CommitIntoFile(base::IVhdxPartition& partition) const = 0;
    // Lays the descriptor over a buffer holding the file bytes [offset, offset + length).
    virtual void CommitInMemory(void* buffer, uint64_t offset, uint32_t length) const = 0;
    virtual uint64_t GetFileOffset() const = 0;
    // The number of bytes the descriptor writes from its file offset.
    virtual uint64_t GetLength() const = 0;
    // File offset + length, or UINT64_MAX when the sum does not fit (a range of a crafted entry).
    virtual uint64_t GetEndOffset() const = 0;
    virtual ~IVhdxLogEntryData() = default;
};

using log_entry_data_ptr_t = boost::shared_ptr<IVhdxLogEntryData>;

// A "desc" descriptor with its "data" sector as the log stores it.
class CVhdxLogEntryDataRegion : public IVhdxLogEntryData {
public:
    // From the 32 descriptor bytes and the 4096 bytes of the data sector.
    CVhdxLogEntryDataRegion(const uint8_t* descriptor, const uint8_t* dataSector);
    static boost::shared_ptr<CVhdxLogEntryDataRegion> FromSector(uint64_t sequenceNumber,
                                                                 const CVhdxLogSector& sector);

    void WriteDescriptor(io::IWriteOnlyDev& device) const override;
    void WriteData(io::IWriteOnlyDev& device) const override;
    void AddSize(uint64_t& descriptorBytes, uint64_t& dataBytes) const override;
    void CommitIntoFile(base::IVhdxPartition& partition) const override;
    void CommitInMemory(void* buffer, uint64_t offset, uint32_t length) const override;
    uint64_t GetFileOffset() const override { return m_fileOffset; }
    uint64_t GetLength() const override { return kLogSectorSize; }
    uint64_t GetEndOffset() const override { return base::SaturatingAdd(m_fileOffset, kLogSectorSize); }

    uint64_t GetSequenceNumber() const { return m_sequenceNumber; }
    uint32_t GetDataSize() const { return kLogSectorSize; }
    // The logged sector: the data sector with its first 8 and last 4 bytes given back.
    void GetSectorData(uint8_t* sector) const;
    // The sequence number the data sector carries in its high and low halves.
    uint64_t GetDataSequenceNumber() const;

private:
    CVhdxLogEntryDataRegion() = default;

    uint32_t m_trailingBytes = 0;
    uint64_t m_leadingBytes = 0;
    uint64_t m_fileOffset = 0;
    uint64_t m_sequenceNumber = 0;
    uint8_t m_dataSector[kLogSectorSize] = {};
};

// A "zero" descriptor: a range that becomes zeros, with no data sector.
class CVhdxLogEntryZeroRegion : public IVhdxLogEntryData {
public:
    CVhdxLogEntryZeroRegion(uint64_t fileOffset, uint64_t zeroLength, uint64_t sequenceNumber);
    // From the 32 descriptor bytes.
    explicit CVhdxLogEntryZeroRegion(const uint8_t* descriptor);

    void WriteDescriptor(io::IWriteOnlyDev& device) const override;
    void WriteData(io::IWriteOnlyDev&) const override {}
    void AddSize(uint64_t& descriptorBytes, uint64_t& dataBytes) const override;
    void CommitIntoFile(base::IVhdxPartition& partition) const override;
    void CommitInMemory(void* buffer, uint64_t offset, uint32_t length) const override;
    uint64_t GetFileOffset() const override { return m_fileOffset; }
    uint64_t GetLength() const override { return m_zeroLength; }
    uint64_t GetEndOffset() const override { return base::SaturatingAdd(m_fileOffset, m_zeroLength); }

    uint64_t GetSequenceNumber() const { return m_sequenceNumber; }
    uint64_t GetZeroLength() const { return m_zeroLength; }
    // Only while the entry is built: the next adjacent zero sector joins this descriptor.
    void Extend(uint64_t length) { m_zeroLength += length; }

private:
    uint64_t m_zeroLength = 0;
    uint64_t m_fileOffset = 0;
    uint64_t m_sequenceNumber = 0;
};

// An entry read from the log area and checked; immutable once loaded.
class CVhdxReloadedLogEntry {
public:
    // Reads the entry at offset of the partition (the ring over the log area, so an entry may wrap)
    // and checks it, throwing on any fault. logLength bounds the entry before anything is allocated.
    void Load(base::IVhdxPartition& partition, uint64_t offset, uint32_t logLength);

    uint32_t GetEntryLength() const;
    uint32_t GetTail() const;
    uint64_t GetSequenceNumber() const;
    vhdx_guid_t GetLogGuid() const;
    uint64_t GetFlushedFileOffset() const;
    uint64_t GetLastFileOffset() const;
    const std::vector<log_entry_data_ptr_t>& GetDescriptors() const { return m_descriptors; }

    void CommitIntoFile(base::IVhdxPartition& partition) const;
    void CommitInMemory(void* buffer, uint64_t offset, uint32_t length) const;

private:
    void CheckHeader(uint32_t logLength) const;
    void Parse(const cnt::array_t<uint8_t>& entry);
    void CheckDescriptor(const IVhdxLogEntryData& descriptor, uint64_t sequenceNumber) const;

    uint8_t m_header[kLogEntryHeaderSize] = {};
    std::vector<log_entry_data_ptr_t> m_descriptors;
};

// The entry at offset, or an empty pointer when it does not load (not logged: the scan tries
// every sector of the log and most hold no entry).
boost::shared_ptr<CVhdxReloadedLogEntry> TryLoadLogEntry(base::IVhdxPartition& partition, uint64_t offset,
                                                         uint32_t logLength);

// An entry being filled from pending sectors, offered in ascending file offset. Belongs to the
// thread that flushes the transacted partition.
class CVhdxCommitLogEntry {
public:
    CVhdxCommitLogEntry(uint64_t sequenceNumber, uint32_t maxSize);

    // The EntryLength the entry would have with the candidate appended.
    uint64_t GetSize(const IVhdxLogEntryData& candidate) const;
    // False, leaving the entry as it was, when the candidate would make it too large.
    bool AddDescriptor(const log_entry_data_ptr_t& descriptor);
    bool AddSector(const CVhdxLogSector& sector);
    // Appends the whole entry, checksum included, to the device.
    void Serialize(io::IWriteOnlyDev& device, const SVhdxLogEntryInfo& info) const;
    void CommitIntoFile(base::IVhdxPartition& partition) const;

    uint64_t GetSequenceNumber() const { return m_sequenceNumber; }
    uint32_t GetMaxSize() const { return m_maxSize; }
    const std::vector<log_entry_data_ptr_t>& GetDescriptors() const { return m_descriptors; }
    // The end of the highest range the entry writes (0 when it writes none).
    uint64_t GetHighestEnd() const;

private:
    uint64_t m_sequenceNumber;
    uint32_t m_maxSize;
    std::vector<log_entry_data_ptr_t> m_descriptors;
    boost::shared_ptr<CVhdxLogEntryZeroRegion> m_lastZero;
};

}  // namespace disklib::vhdx::log
