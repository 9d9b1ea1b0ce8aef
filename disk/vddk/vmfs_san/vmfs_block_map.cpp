/*
 * Turns the bytes of a block-map file into a DiskBlockInfo. Parse walks the file once through a
 * CBlockMapReader: begin magic, disk size, block size and extent count, then each extent's LVID,
 * run count and 20-byte runs, and last the end magic. A count is compared with the bytes left
 * before memory is set aside for it, and CheckRun tests a run before it is stored. A
 * std::exception thrown on the way passes through one catch, which adds the common message. The
 * two LVID functions bring the file's and the volume header's byte orders to the same guid.
 */
#include "disk/vddk/vmfs_san/vmfs_block_map.h"

#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/little_endian.h"

namespace disklib::vmfs_san {

namespace {

std::string MagicText(uint64_t value) {
    // "0x", 16 digits and the terminating zero make 19; the fixed width keeps leading zeros
    // visible.
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Reads the file front to back; a read past its end is a short file.
class CBlockMapReader {
public:
    explicit CBlockMapReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    // The returned pointer leads into the caller's bytes, so it is valid only as long as they are.
    const uint8_t* Take(uint64_t count) {
        // Comparing with what is left, not adding count to the position, cannot wrap for a huge
        // count, and it keeps m_position within the size, so Left() never goes below zero.
        if (count > Left())
            throw exc::runtime_exc_t(
                FormatMessage("The block map ends early: %1 bytes wanted at offset %2, %3 left.", count,
                              m_position, Left()));
        const uint8_t* at = m_bytes.data() + m_position;
        m_position += count;
        return at;
    }
    uint64_t U64() { return util::ReadLittleEndian64(Take(8)); }
    uint32_t U32() { return util::ReadLittleEndian32(Take(4)); }
    uint64_t Left() const { return m_bytes.size() - m_position; }

private:
    std::span<const uint8_t> m_bytes;
    uint64_t m_position = 0;
};

// Takes the fields by value: the packed record's members must not be bound to references.
void CheckRun(uint32_t blockCount, uint64_t diskOffset, uint64_t lunOffset, uint32_t blockSize) {
    const uint64_t length = uint64_t{blockCount} * blockSize;  // at most 2^64 - 2^33 + 1: fits
    // Subtracting from the maximum avoids a sum that would wrap. A run of zero blocks has length 0
    // and passes at any offset.
    if (length > UINT64_MAX - diskOffset || length > UINT64_MAX - lunOffset)
        throw exc::runtime_exc_t(FormatMessage(
            "A run of %1 bytes at disk offset %2, LUN offset %3 passes the end of the 64-bit offsets.",
            length, diskOffset, lunOffset));
}

}  // namespace

guid::guid_t LvidFromBlockMapBytes(const uint8_t* r) {
    // Against the header, the file has the byte pairs 4-5 and 6-7 exchanged and bytes 8 and 9
    // swapped: 66 77 44 55 99 88 in the file becomes 44 55 66 77 88 99.
    const uint8_t header[16] = {r[0], r[1], r[2],  r[3],  r[6],  r[7],  r[4],  r[5],
                                r[9], r[8], r[10], r[11], r[12], r[13], r[14], r[15]};
    return LvidFromHeaderBytes(header);
}

guid::guid_t LvidFromHeaderBytes(const uint8_t* b) {
    return guid::guid_t::FromBytes(b, 16);
}

DiskBlockInfo::ptr_t DiskBlockInfo::Parse(std::span<const uint8_t> file) {
    try {
        CBlockMapReader reader(file);
        const uint64_t begin = reader.U64();
        if (begin != kBeginMagic)
            throw exc::runtime_exc_t(
                FormatMessage("Disk block info binary file starts with wrong value: '%1'", MagicText(begin)));
        auto info = boost::make_shared<DiskBlockInfo>();
        info->diskSize = reader.U64();
        info->blockSize = reader.U32();
        const uint64_t extentCount = reader.U64();
        // Each extent takes at least 24 bytes, and the end magic follows.
        if (extentCount > reader.Left() / 24)
            throw exc::runtime_exc_t(FormatMessage(
                "The block map names %1 extents; %2 bytes cannot hold them.", extentCount, reader.Left()));
        info->extents.reserve(extentCount);
        for (uint64_t i = 0; i < extentCount; ++i) {
            DiskBlockExtent extent;
            extent.lvid = LvidFromBlockMapBytes(reader.Take(16));
            const uint64_t runCount = reader.U64();
            if (runCount > reader.Left() / sizeof(DiskBlockRun))
                throw exc::runtime_exc_t(FormatMessage("Extent %1 names %2 runs; %3 bytes cannot hold them.",
                                                       i, runCount, reader.Left()));
            extent.runs.resize(runCount);
            // The check above bounds runCount, so this product cannot overflow.
            const uint8_t* runs = reader.Take(runCount * sizeof(DiskBlockRun));
            for (uint64_t r = 0; r < runCount; ++r) {
                const uint8_t* at = runs + r * sizeof(DiskBlockRun);
                // Reading field by field at offsets 0, 4 and 12 depends neither on the host's byte
                // order nor on alignment.
                const uint32_t blockCount = util::ReadLittleEndian32(at);
                const uint64_t diskOffset = util::ReadLittleEndian64(at + 4);
                const uint64_t lunOffset = util::ReadLittleEndian64(at + 12);
                CheckRun(blockCount, diskOffset, lunOffset, info->blockSize);
                extent.runs[r] = {blockCount, diskOffset, lunOffset};
            }
            info->extents.push_back(std::move(extent));
        }
        // Read right where the last run stopped, so counts that do not fit the contents tend to
        // show up here.
        const uint64_t end = reader.U64();
        if (end != kEndMagic)
            throw exc::runtime_exc_t(
                FormatMessage("Disk block info binary file ends with wrong value: '%1'", MagicText(end)));
        return info;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("DiskBlockInfo::Parse failed to parse disk mapping from binary format", e);
    }
}

}  // namespace disklib::vmfs_san
