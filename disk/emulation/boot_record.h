#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/emulation/lba_device.h"
#include "disk/emulation/mbr_structs.h"

namespace disklib::emulation::disk::mbr {

// A boot record (MBR or EBR) of one block: the built-in boot program, the disk signature, the
// given partition entries and the boot signature; bytes from 512 on are zero. Writes change the
// record in memory only. Transfers copy whole blocks and need the record's own block size.
// No lock: concurrent reads are safe, a write must run alone.
class CBootRecord : public ILbaDevice {
public:
    // A block size below 512 (which cannot hold the record) or above 32 bits is refused.
    CBootRecord(const entries_t& entries, uint64_t blockSize, uint32_t diskId);

    void Read(CLba addr, void* buffer, uint32_t blocksToRead) override;
    void Write(CLba addr, const void* buffer, uint32_t blocksToWrite) override;
    uint64_t GetSizeLba() override { return 1; }

private:
    void Check(const CLba& addr, uint32_t blocks, const char* verb, const char* countName) const;

    std::vector<uint8_t> m_bytes;
    uint64_t m_blockSize;
};

// A boot record whose bytes come from a file or device (length bytes at offset), with the given
// partition entries in place of the file's; everything else, signatures included, is the file's.
// The file is only read, once, at construction. A record may span several blocks.
// No lock: concurrent reads are safe, a write must run alone.
class CLinuxBootRecord : public ILbaDevice {
public:
    // Length 0 keeps an empty record (logged); below 512, or more than the file holds from the
    // offset, is refused.
    CLinuxBootRecord(const std::string& path, const entries_t& entries, uint64_t offset, uint64_t length,
                     uint64_t blockSize);

    void Read(CLba addr, void* buffer, uint32_t blocksToRead) override;
    void Write(CLba addr, const void* buffer, uint32_t blocksToWrite) override;
    // 1 while the record holds less than a block, else its whole blocks.
    uint64_t GetSizeLba() override;

private:
    // The byte position of the request, after checking that it lies inside the record.
    uint64_t Position(const CLba& addr, uint32_t blocks) const;

    std::vector<uint8_t> m_bytes;
    uint64_t m_blockSize;
};

}  // namespace disklib::emulation::disk::mbr
