#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <vector>

#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/base/zero_writer.h"

namespace disklib::vhdx::region {

// Which 1 MiB units of a writable file are in use: filled once while the disk opens. No lock.
class CVhdxStorageMap {
public:
    static constexpr uint64_t kUnit = 1048576;

    struct area_t {
        uint64_t offset = 0;
        uint64_t length = 0;
        bool operator==(const area_t&) const = default;
    };

    // totalLength must be whole MiB.
    explicit CVhdxStorageMap(uint64_t totalLength);

    // Whole MiB; a range reaching past the end of the map is refused (only a corrupt file asks).
    void SetAsUsed(uint64_t offset, uint64_t length);
    // Only the units inside the map count; a range wholly past the end is free.
    bool IsFree(uint64_t offset, uint64_t length) const;
    // The maximal free runs in ascending order, and the end of the last used unit (0 if none).
    std::vector<area_t> GetFreeAreas(uint64_t& lastUsedEnd) const;
    uint64_t GetTotalLength() const { return m_total; }

private:
    static void CheckUnits(const char* operation, uint64_t offset, uint64_t length);
    bool IsUsed(uint64_t unit) const { return (m_bits[unit / 8] >> (unit % 8)) & 1; }

    uint64_t m_total;
    std::vector<uint8_t> m_bits;
};

// The last file offset of a writable file, which every log entry records.
class IVhdxLastFileOffsetHolder {
public:
    virtual ~IVhdxLastFileOffsetHolder() = default;
    virtual uint64_t GetLastFileOffset() const = 0;
};

// Hands out file space in whole MiB: the best-fitting hole below the last used unit (zero-filled
// before it is handed out), otherwise the end of the file (its real end at the open, rounded up to
// whole MiB, when that lies past the last used unit). No lock: the disk object serialises.
class CVhdxStorageAllocator {
public:
    class CLastFileOffsetHolder : public IVhdxLastFileOffsetHolder {
    public:
        uint64_t GetLastFileOffset() const override { return m_value; }
        void Set(uint64_t value) { m_value = value; }

    private:
        uint64_t m_value = 0;
    };

    CVhdxStorageAllocator(const CVhdxStorageMap& map, boost::shared_ptr<base::CVhdxFilePartition> partition);

    uint64_t Allocate(uint64_t length);
    void AllocateAt(uint64_t offset, uint64_t length);
    boost::shared_ptr<IVhdxLastFileOffsetHolder> GetLastFileOffsetHolder() const { return m_holder; }
    // Size in MiB -> area, in size order (for tests and diagnostics).
    const std::map<uint32_t, CVhdxStorageMap::area_t>& GetFreeList() const { return m_free; }

private:
    void List(const CVhdxStorageMap::area_t& area);

    boost::shared_ptr<CLastFileOffsetHolder> m_holder;
    boost::shared_ptr<base::CVhdxFilePartition> m_partition;
    base::CVhdxZeroWriter m_zeroWriter;
    std::map<uint32_t, CVhdxStorageMap::area_t> m_free;
};

}  // namespace disklib::vhdx::region

namespace disklib::vhdx::utils {

// Lays a new file out: each area follows the one before, unaligned and unbounded. Shared by the
// formatting code for one format.
class COffsetAllocator {
public:
    uint64_t Allocate(uint64_t size) {
        const uint64_t offset = m_next;
        m_next += size;
        return offset;
    }
    uint64_t GetOffset() const { return m_next; }

private:
    uint64_t m_next = 0;
};

}  // namespace disklib::vhdx::utils
