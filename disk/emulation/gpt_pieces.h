#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "core/guid/guid.h"
#include "disk/emulation/emulated_gpt_partition.h"
#include "disk/emulation/lba_device.h"

namespace disklib::emulation::disk::gpt {

// The entry array of an emulated GPT disk: 128 entries of 128 bytes, the partitions numbered (an
// explicit number kept, number 0 given the smallest free one) and the CRC-32 taken at
// construction. Writes change the array in memory and leave the CRC as it was.
// No lock: concurrent reads are safe, a write must run alone.
class CPartitionTable : public ILbaDevice {
public:
    using ptr_t = boost::shared_ptr<CPartitionTable>;

    CPartitionTable(const std::vector<SEmulatedGptPartition>& partitions, uint32_t blockSize);

    uint32_t GetCrc() const { return m_crc; }
    // Requests past the array are cut short or ignored; a request in other blocks than the
    // array's own is refused.
    void Read(CLba addr, void* buffer, uint32_t blocksToRead) override;
    void Write(CLba addr, const void* buffer, uint32_t blocksToWrite) override;
    uint64_t GetSizeLba() override;

private:
    uint32_t m_crc = 0;
    std::vector<uint8_t> m_entries;
    uint32_t m_blockSize;
};

// A GPT header block (primary or backup), sealed with its CRC-32 at construction; its block size
// is that of myLba. Writes change the block in memory only.
// No lock: concurrent reads are safe, a write must run alone.
class CHeader : public ILbaDevice {
public:
    CHeader(CLba myLba, CLba alternateLba, const guid::guid_t& diskGuid, CLba entriesLba, CLba firstUsableLba,
            CLba lastUsableLba, const CPartitionTable::ptr_t& table);

    void Read(CLba addr, void* buffer, uint32_t blocksToRead) override;
    void Write(CLba addr, const void* buffer, uint32_t blocksToWrite) override;
    uint64_t GetSizeLba() override { return 1; }

private:
    std::vector<uint8_t> m_block;
    uint64_t m_blockSize;
};

}  // namespace disklib::emulation::disk::gpt
