/*
 * Turns a read at a virtual disk offset into file reads, parent reads and zero fills. Both
 * ReadAsync loops look up the BAT entry of the cursor's current block, fill that block's piece of
 * the buffer and advance the cursor until nothing remains. The base reader knows only blocks with
 * or without data, while the differencing one goes down to runs of sectors through the bitmap
 * cache. The caller's request object travels with the file and parent reads; zero fills are done
 * on the spot even in an asynchronous call.
 */
#include "disk/vhdx/data/vhdx_data_reader.h"

#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"

namespace disklib::vhdx::data {

namespace {

// Where a piece of a block lies in the file. A block that a crafted BAT places at the very top of
// the offsets would wrap round to the start of the file; as UINT64_MAX it fails as any other read
// past the file's end does.
uint64_t PayloadOffset(uint64_t blockOffset, uint32_t offsetInBlock) {
    return base::SaturatingAdd(blockOffset, offsetInBlock);
}

}  // namespace

void ReadPayload(base::IVhdxPartition& payload, uint64_t fileOffset, uint8_t* buffer, uint32_t length,
                 const base::async_request_ptr_t& task) {
    if (task)
        payload.ReadAsync(fileOffset, buffer, length, task);
    else
        payload.Read(fileOffset, buffer, length);
}

CBaseVhdxDataReader::CBaseVhdxDataReader(uint32_t blockSize, base::partition_ptr_t payload,
                                         boost::shared_ptr<region::CVhdxBat> bat)
    : m_blockSize(blockSize), m_payload(std::move(payload)), m_bat(std::move(bat)) {}

// Example with 2 MiB blocks: a read of 4 MiB at offset 3 MiB is served as the second half of block
// 1, all of block 2 and the first half of block 3. A request with nothing remaining returns
// without touching the BAT.
void CBaseVhdxDataReader::ReadAsync(SVhdxDataRequest& request, const base::async_request_ptr_t& task) {
    while (request.remaining > 0) {
        try {
            const uint64_t block = request.Block();
            const region::SVhdxBatEntry entry = m_bat->GetDataEntry(block);
            const uint32_t state = entry.GetState();
            // One comparison takes in not present, undefined, zero and unmapped, so it depends on
            // these being numbered up to VhdxBatUnmapped. There is no parent here, so all four
            // read as zeros.
            if (state <= region::VhdxBatUnmapped) {
                std::memset(request.buffer, 0, request.pieceLength);
            } else if (state == region::VhdxBatFullyPresent) {
                ReadPayload(*m_payload, PayloadOffset(entry.GetFileOffset(), request.offsetInBlock),
                            request.buffer, request.pieceLength, task);
            } else {
                // A partially present block ends here too, as this reader has no sector bitmap to
                // resolve it with.
                throw exc::runtime_exc_t("Invalid payload block type. Data block: [%1]. Type: [%2].", block,
                                         state);
            }
            // Last step, so that after a failure the cursor still stands on the failed piece and
            // the trace names its offset.
            request.Advance(request.pieceLength);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace(
                "Failed to read data from base VHDX. Request offset: [%1]. Data size: [%2].", request.offset,
                request.remaining, e);
        }
    }
}

CDiffVhdxDataReader::CDiffVhdxDataReader(base::partition_ptr_t payload, uint32_t blockSize,
                                         uint32_t logicalSectorSize, boost::shared_ptr<region::CVhdxBat> bat,
                                         boost::shared_ptr<region::CVhdxSectorBitmapCache> cache,
                                         parent_disk_ptr_t parent)
    : m_payload(std::move(payload)),
      m_blockSize(blockSize),
      m_sectorSize(logicalSectorSize),
      m_bat(std::move(bat)),
      m_cache(std::move(cache)),
      m_parent(std::move(parent)) {}

void CDiffVhdxDataReader::ReadAsync(SVhdxDataRequest& request, const base::async_request_ptr_t& task) {
    while (request.remaining > 0) {
        try {
            const uint64_t block = request.Block();
            const region::SVhdxBatEntry entry = m_bat->GetDataEntry(block);
            const uint32_t state = entry.GetState();
            // A cursor of its own, because the helpers run the one they get to its end, while
            // request must move on just once, below. Its block size has to match the request's, or
            // offsetInBlock would differ.
            SVhdxDataRequest piece(m_blockSize, request.offset, request.buffer, request.pieceLength);
            switch (state) {
                case region::VhdxBatNotPresent:
                    ReadFromParent(piece, task);
                    break;
                case region::VhdxBatUndefined:
                case region::VhdxBatZero:
                case region::VhdxBatUnmapped:
                    std::memset(request.buffer, 0, request.pieceLength);
                    break;
                case region::VhdxBatFullyPresent:
                    ReadPayload(*m_payload, PayloadOffset(entry.GetFileOffset(), request.offsetInBlock),
                                request.buffer, request.pieceLength, task);
                    break;
                case region::VhdxBatPartiallyPresent:
                    ReadPartiallyPresent(piece, entry.GetFileOffset(), task);
                    break;
                default:
                    throw exc::runtime_exc_t("Invalid payload block type. Data block: [%1]. Type: [%2].",
                                             block, state);
            }
            request.Advance(request.pieceLength);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace(
                "Failed to read data from difference VHDX. Request offset: [%1]. Data size: [%2].",
                request.offset, request.remaining, e);
        }
    }
}

// Example: with a parent of 1000 bytes, a piece of 300 at offset 900 gets 100 bytes from the
// parent and 200 zeros.
void CDiffVhdxDataReader::ReadFromParent(SVhdxDataRequest& piece, const base::async_request_ptr_t& task) {
    const uint64_t parentSize = m_parent->DiskSize();
    const uint64_t length = piece.remaining;
    // The comparison comes first because the unsigned difference would wrap for an offset past the
    // parent's end.
    const uint64_t fromParent =
        piece.offset >= parentSize ? 0 : std::min<uint64_t>(length, parentSize - piece.offset);
    if (fromParent != 0) {
        if (task)
            m_parent->DiskReadAsync(piece.offset, piece.buffer, fromParent, task);
        else
            m_parent->DiskRead(piece.offset, piece.buffer, fromParent);
    }
    if (fromParent < length) std::memset(piece.buffer + fromParent, 0, length - fromParent);
    piece.Advance(length);
}

void CDiffVhdxDataReader::ReadPartiallyPresent(SVhdxDataRequest& piece, uint64_t fileOffset,
                                               const base::async_request_ptr_t& task) {
    try {
        while (piece.remaining > 0) {
            const uint64_t firstSector = piece.offset / m_sectorSize;
            const bool present = m_cache->IsSectorPresent(firstSector);
            // The first step only reaches the next sector boundary; later ones take whole sectors
            // or the tail. With 512-byte sectors, 1000 bytes at offset 700 grow as 324, 836, 1000
            // while the presence bit stays the same, so neighbouring sectors share one read.
            uint64_t run = std::min<uint64_t>(piece.remaining, m_sectorSize - piece.offset % m_sectorSize);
            while (run < piece.remaining &&
                   m_cache->IsSectorPresent((piece.offset + run) / m_sectorSize) == present)
                run += std::min<uint64_t>(m_sectorSize, piece.remaining - run);
            SVhdxDataRequest part(m_blockSize, piece.offset, piece.buffer, run);
            if (present)
                ReadPayload(*m_payload, PayloadOffset(fileOffset, part.offsetInBlock), part.buffer,
                            util::checked_cast<uint32_t>(run), task);
            else
                ReadFromParent(part, task);
            piece.Advance(run);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read partially present block.", e);
    }
}

}  // namespace disklib::vhdx::data
