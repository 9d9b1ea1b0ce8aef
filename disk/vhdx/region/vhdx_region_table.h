#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/exc/exc_base.h"
#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/detail/vhdx_guid.h"

namespace disklib::vhdx::region {

class CVhdxStorageMap;
class CVhdxRegionTable;

// One 32-byte slot of the region table image, read and written in place: a change is part of the
// table's next Store. Detached when the table goes, after which it reads zeros and ignores setters.
class CVhdxRegionTableEntry {
public:
    CVhdxRegionTableEntry(uint8_t* slot) : m_slot(slot) {}

    vhdx_guid_t GetGuid() const;
    uint64_t GetFileOffset() const;
    uint32_t GetLength() const;
    bool GetRequired() const;
    void SetGuid(const vhdx_guid_t& value);
    void SetFileOffset(uint64_t value);
    void SetLength(uint32_t value);
    void SetRequired(bool value);
    void Detach() { m_detached = true; }

private:
    uint8_t* m_slot;
    bool m_detached = false;
};

// The region table, kept twice (64 KiB at 192 KiB and at 256 KiB). Loaded from the first good copy
// (only a bad checksum falls back to the other), checked so that every region is a whole number of
// MiB inside the file beyond its first MiB and overlaps no other, and stored to both copies, each
// written and flushed in turn. No lock: callers serialise.
class CVhdxRegionTable {
public:
    static constexpr uint32_t kTableSize = 65536;
    static constexpr uint64_t kCopy1Offset = 196608;
    static constexpr uint64_t kCopy2Offset = 262144;
    static constexpr uint32_t kMaxEntries = 2047;

    class CVhdxInvalidRegionTableExc : public exc::exc_base_t {
    public:
        explicit CVhdxInvalidRegionTableExc(const std::string& reason);
    };

    using entry_ptr_t = boost::shared_ptr<CVhdxRegionTableEntry>;

    // An empty table over the partition that spans the whole file.
    explicit CVhdxRegionTable(const base::partition_ptr_t& file);
    virtual ~CVhdxRegionTable();
    CVhdxRegionTable(const CVhdxRegionTable&) = delete;
    CVhdxRegionTable& operator=(const CVhdxRegionTable&) = delete;

    void Load();
    void read(base::IVhdxPartition& copy);
    void Store();

    entry_ptr_t AddEntry();
    entry_ptr_t Entry(size_t index) const;
    entry_ptr_t FindEntry(const std::string& guidText) const;
    uint32_t GetEntryCount() const;
    void MarkRegionsUsed(CVhdxStorageMap& map) const;

    bool IsChecksumValid() const;
    void UpdateChecksum();
    void CheckChecksum() const;
    const uint8_t* GetImage() const { return m_image.data(); }

private:
    void CheckRegionPlaces() const;

    base::partition_ptr_t m_file;
    std::vector<uint8_t> m_image;
    std::vector<entry_ptr_t> m_entries;
    std::vector<base::partition_ptr_t> m_copies;
};

}  // namespace disklib::vhdx::region
