/*
 * Builds the two parts of an emulated GPT in memory, the partition entry array and a header block,
 * and serves block reads and writes from them. The entry array has to be built first, because the
 * header takes over its CRC at construction. Block addresses count from the start of each piece,
 * not of the disk, and CopyableBytes limits each request before any copying. Writes go straight
 * into the stored bytes, so neither CRC is recomputed afterwards.
 */
#include "disk/emulation/gpt_pieces.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/checked_cast.h"
#include "disk/emulation/gpt_structs.h"

namespace disklib::emulation::disk::gpt {

namespace {

// The bytes a request may move: cut at the piece's end, nothing at or past it. A block size other
// than the piece's would address bytes outside it.
uint64_t CopyableBytes(const CLba& addr, uint32_t blocks, uint64_t pieceBlocks, uint64_t blockSize,
                       const char* piece) {
    if (addr.GetBlockSize() != blockSize)
        throw exc::runtime_exc_t(
            FormatMessage("%1: the request counts in blocks of %2 bytes, the piece in blocks of %3.", piece,
                          addr.GetBlockSize(), blockSize));
    // The address is tested before the subtraction below, which would otherwise wrap around for an
    // address past the piece.
    if (blocks == 0 || addr.Value() >= pieceBlocks) return 0;
    // For a 32-block array at 512 bytes, 8 blocks asked at address 30 give 2 blocks, 1024 bytes;
    // the rest of a reader's buffer stays as it was.
    return blockSize * std::min<uint64_t>(blocks, pieceBlocks - addr.Value());
}

}  // namespace

CPartitionTable::CPartitionTable(const std::vector<SEmulatedGptPartition>& partitions, uint32_t blockSize)
    : m_entries(kEntryArraySize, 0), m_blockSize(blockSize) {
    // Zero is tested first because the remainder would divide by it. The array must fill whole
    // blocks: 512 and 4096 divide 16384, while 32768 leaves a remainder and is refused.
    if (blockSize == 0 || kEntryArraySize % blockSize != 0)
        throw exc::runtime_exc_t(FormatMessage("GPT partition table: unusable block size %1.", blockSize));
    if (partitions.size() > kEntryCount)
        throw exc::runtime_exc_t(
            FormatMessage("Partition count [{}] is greater than maximum allowed count [{}]",
                          partitions.size(), kEntryCount));
    // The explicit numbers are all reserved before any is handed out, so an automatic number
    // cannot take one that a later partition asks for.
    std::set<uint64_t> taken;
    for (const SEmulatedGptPartition& partition : partitions) {
        if (partition.number == 0) continue;
        if (!taken.insert(partition.number).second)
            throw exc::runtime_exc_t(
                FormatMessage("Found duplicate partition number [%1] in one GPT table.", partition.number));
    }
    uint64_t candidate = 1;
    for (const SEmulatedGptPartition& partition : partitions) {
        uint64_t number = partition.number;
        if (number == 0) {
            // Numbers 0, 1, 0 become 2, 1, 3: 1 is already reserved, so the first search stops at
            // 2 and the next one goes on from 3.
            while (candidate <= kEntryCount && taken.count(candidate) != 0)
                ++candidate;
            if (candidate > kEntryCount) throw exc::runtime_exc_t("Unable to find free GPT partition index.");
            number = candidate;
            taken.insert(number);
            candidate = std::min<uint64_t>(number + 1, kEntryCount);
        } else if (number > kEntryCount) {
            // This must be refused before the entry is stored, since the number decides the
            // position in the array.
            throw exc::runtime_exc_t(FormatMessage(
                "Explicitly specified GPT partition number [%1] is greater than maximum allowed number [%2].",
                number, kEntryCount));
        }
        SEntry entry;
        entry.typeGuid = partition.typeGuid;
        entry.uniqueGuid = partition.uniqueGuid;
        entry.firstLba = partition.offset / blockSize;
        // The last LBA is inclusive, hence the minus one: offset and length of 1 MiB at 512 bytes
        // give LBA 2048 to 4095.
        entry.lastLba = entry.firstLba + partition.length / blockSize - 1;
        entry.attributes = partition.attributes;
        // Number 1 goes to byte 0 and number 128 to byte 16256. Slots without a partition keep the
        // zeros from construction.
        entry.Store(m_entries.data() + (number - 1) * kEntrySize);
    }
    // Covers the whole array, empty slots included, so it has to follow the last Store.
    m_crc = Crc32(m_entries.data(), m_entries.size());
}

uint64_t CPartitionTable::GetSizeLba() {
    return kEntryArraySize / m_blockSize;
}

void CPartitionTable::Read(CLba addr, void* buffer, uint32_t blocksToRead) {
    const uint64_t bytes =
        CopyableBytes(addr, blocksToRead, GetSizeLba(), m_blockSize, "GPT partition table");
    if (bytes != 0) std::memcpy(buffer, m_entries.data() + addr.Value() * m_blockSize, bytes);
}

void CPartitionTable::Write(CLba addr, const void* buffer, uint32_t blocksToWrite) {
    const uint64_t bytes =
        CopyableBytes(addr, blocksToWrite, GetSizeLba(), m_blockSize, "GPT partition table");
    if (bytes != 0) std::memcpy(m_entries.data() + addr.Value() * m_blockSize, buffer, bytes);
}

CHeader::CHeader(CLba myLba, CLba alternateLba, const guid::guid_t& diskGuid, CLba entriesLba,
                 CLba firstUsableLba, CLba lastUsableLba, const CPartitionTable::ptr_t& table)
    : m_blockSize(myLba.GetBlockSize()) {
    const uint32_t size = util::checked_cast<uint32_t>(m_blockSize);
    if (size == 0) throw exc::runtime_exc_t("Buffer is empty.");
    if (size < kHeaderSize)
        throw exc::runtime_exc_t(
            FormatMessage("GPT header: a block of %1 bytes cannot hold the header.", size));
    // Seal fills only the first 92 bytes; the zeros set here remain in the rest of the block.
    m_block.assign(size, 0);
    SHeader header;
    header.myLba = myLba.Value();
    header.alternateLba = alternateLba.Value();
    header.firstUsableLba = firstUsableLba.Value();
    header.lastUsableLba = lastUsableLba.Value();
    header.diskGuid = diskGuid;
    header.entriesLba = entriesLba.Value();
    // Only the CRC is copied and the table is not kept, so the header does not follow later table
    // writes. The table must not be null.
    header.entriesCrc = table->GetCrc();
    header.Seal(m_block.data());
}

void CHeader::Read(CLba addr, void* buffer, uint32_t blocksToRead) {
    if (m_block.empty()) throw exc::runtime_exc_t("Buffer is empty.");
    // The piece is one block long, so only address 0 reaches it; the header's own LBA on the disk
    // would copy nothing.
    const uint64_t bytes = CopyableBytes(addr, blocksToRead, 1, m_blockSize, "GPT header");
    if (bytes != 0) std::memcpy(buffer, m_block.data(), bytes);
}

void CHeader::Write(CLba addr, const void* buffer, uint32_t blocksToWrite) {
    if (m_block.empty()) throw exc::runtime_exc_t("Buffer is empty.");
    const uint64_t bytes = CopyableBytes(addr, blocksToWrite, 1, m_blockSize, "GPT header");
    if (bytes != 0) std::memcpy(m_block.data(), buffer, bytes);
}

}  // namespace disklib::emulation::disk::gpt
