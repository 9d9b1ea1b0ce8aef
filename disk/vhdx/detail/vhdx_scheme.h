#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "disk/vhdx/detail/vhdx_guid.h"

namespace io {
class io_dev_redirector_t;
}  // namespace io

namespace cnt {
class CBlocksBitMask;
}  // namespace cnt

namespace disklib::vhds::detail {
class CVhdsScheme;
}  // namespace disklib::vhds::detail

namespace disklib::vhdx::detail {

enum VhdxDiskType : uint32_t {
    VhdxDiskUnknown = 0,
    VhdxDiskFixed = 1,
    VhdxDiskDynamic = 2,
    VhdxDiskDifference = 3
};

std::string VhdxDiskTypeName(uint32_t type);
VhdxDiskType VhdxDiskTypeFromName(const std::string& name);
// The scheme kind of VHDX disks.
bool IsVhdxSchemeKind(const std::string& kind);

// The shape of a VHDX disk and which payload blocks hold data, as "{v7.0}" text: what a new file of
// the same shape is made from. A plain value, shared read-only once built.
class CVhdxScheme {
public:
    static constexpr uint64_t kDefaultBlockSize = 32 * 1048576ull;

    CVhdxScheme() = default;
    CVhdxScheme(uint64_t blockCount, uint64_t blockSize, uint64_t capacity, uint64_t logicalSectorSize,
                uint64_t physicalSectorSize, const vhdx_guid_t& dataGuid, uint32_t type);
    // One flag (0 or 1) per payload block.
    CVhdxScheme(const std::vector<uint8_t>& blockFlags, uint64_t blockSize, uint64_t capacity,
                uint64_t logicalSectorSize, uint64_t physicalSectorSize, const vhdx_guid_t& dataGuid,
                uint32_t type);

    // A new disk of 32 MiB blocks, all present; sector sizes other than 512 and 4096 are replaced by
    // the defaults with a warning.
    static boost::shared_ptr<CVhdxScheme> CreateNew(uint64_t capacity, uint64_t logicalSectorSize,
                                                    uint64_t physicalSectorSize, uint32_t type);
    static boost::shared_ptr<CVhdxScheme> CreateNewFixed(uint64_t capacity, uint64_t logicalSectorSize,
                                                         uint64_t physicalSectorSize) {
        return CreateNew(capacity, logicalSectorSize, physicalSectorSize, VhdxDiskFixed);
    }

    // A copy of the scheme whose blocks are present where the mask's bits are set; the mask must
    // have the scheme's block size and capacity.
    static boost::shared_ptr<CVhdxScheme> FromBlockMask(const cnt::CBlocksBitMask& mask,
                                                        const CVhdxScheme& scheme);
    // The disk a VHD Set scheme describes, in 32 MiB blocks without presence runs, of the type given.
    // Defined with the VHD Set scheme (disk/vhds), which sits above this engine.
    static boost::shared_ptr<CVhdxScheme> FromVhdsScheme(const vhds::detail::CVhdsScheme& vhds,
                                                         uint32_t type);

    void FromString(const std::string& text);
    std::string ToString() const;
    // A 32-bit little-endian length and the text; a length read from the stream is capped at 64 KiB
    // before anything is allocated for it.
    void Write(io::io_dev_redirector_t& stream) const;
    static boost::shared_ptr<CVhdxScheme> Read(io::io_dev_redirector_t& stream);

    uint64_t GetCapacity() const { return m_capacity; }
    uint64_t GetBlockSize() const { return m_blockSize; }
    uint64_t GetBlockCount() const { return m_blockCount; }
    uint64_t GetLogicalSectorSize() const { return m_logicalSectorSize; }
    uint64_t GetPhysicalSectorSize() const { return m_physicalSectorSize; }
    vhdx_guid_t GetDataGuid() const { return m_dataGuid; }
    uint32_t GetType() const { return m_type; }
    bool IsFixed() const { return m_type == VhdxDiskFixed; }
    const std::vector<uint32_t>& GetPresenceRuns() const { return m_runs; }

    // LogicalSectorSize x 2^23 / BlockSize, of the valid block size (a block size of 0 is invalid).
    std::pair<uint64_t, uint64_t> GetChunkRatio() const;
    // The capacity rounded up to the logical sector size (a size of 0 fails).
    uint64_t GetAlignedCapacity() const;
    // The block size, or 32 MiB with a warning when it is not a power of two from 1 MiB to 256 MiB.
    uint64_t GetValidBlockSize() const;
    static bool IsValidBlockSize(uint64_t blockSize);

    // The block flags that the runs encode; blocks past the last run read as absent.
    class BlockIterator {
    public:
        BlockIterator(const std::vector<uint32_t>* runs, size_t position);
        bool operator*() const { return m_position < m_runs->size() && m_present; }
        BlockIterator& operator++();
        bool operator==(const BlockIterator& other) const {
            return m_position == other.m_position && m_count == other.m_count;
        }

    private:
        void SkipEmptyRuns();

        const std::vector<uint32_t>* m_runs;
        size_t m_position;
        uint64_t m_count = 0;
        bool m_present = true;
    };
    BlockIterator begin() const { return BlockIterator(&m_runs, 0); }
    BlockIterator end() const { return BlockIterator(&m_runs, m_runs.size()); }

private:
    uint64_t m_blockCount = 0;
    uint64_t m_blockSize = 0;
    uint64_t m_capacity = 0;
    uint64_t m_logicalSectorSize = 0;
    uint64_t m_physicalSectorSize = 0;
    vhdx_guid_t m_dataGuid;
    uint32_t m_type = VhdxDiskUnknown;
    std::vector<uint32_t> m_runs;
};

}  // namespace disklib::vhdx::detail
