/*
 * Carries a write of the virtual disk into the file, one block's piece at a time, and keeps the
 * BAT and the sector bitmap in step with it. Each Write loop looks up the block's BAT entry, asks
 * the allocator for space where it is needed, stores the bytes and then advances the cursor. In a
 * differencing disk a partially present block goes on to WritePartiallyPresent, which stores whole
 * sectors directly and hands partial ones at either end to WriteUnalignedSector.
 */
#include "disk/vhdx/data/vhdx_data_writer.h"

#include <cstring>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "disk/vhdx/base/zero_writer.h"
#include "logging/log_section.h"

namespace disklib::vhdx::data {
namespace {

[[noreturn]] void ThrowIncorrectBlockType(uint64_t block, uint32_t state) {
    throw exc::runtime_exc_t("Incorrect VHDX payload block type. Data block number: [%1]. Type: %2.", block,
                             state);
}

}  // namespace

CBaseVhdxDataWriter::CBaseVhdxDataWriter(uint32_t blockSize, base::partition_ptr_t payload,
                                         boost::shared_ptr<CVhdxBlockAllocator> allocator,
                                         boost::shared_ptr<region::CVhdxBat> bat)
    : m_blockSize(blockSize),
      m_payload(std::move(payload)),
      m_allocator(std::move(allocator)),
      m_bat(std::move(bat)) {}

void CBaseVhdxDataWriter::Write(SVhdxDataRequest& request) {
    while (request.remaining > 0) {
        try {
            const uint64_t block = request.Block();
            region::SVhdxBatEntry entry = m_bat->GetDataEntry(block);
            const uint32_t state = entry.GetState();
            uint64_t fileOffset = entry.GetFileOffset();
            if (state <= region::VhdxBatUnmapped) {
                // Zeros need no space: the block already reads as zeros throughout, so marking it
                // zero is right even when the piece covers only part of it. A fully present block
                // does not come here and gets its zeros written as data.
                if (base::IsZeroBuffer(request.buffer, request.pieceLength)) {
                    if (state != region::VhdxBatZero) entry.Set(region::VhdxBatZero, 0);
                    request.Advance(request.pieceLength);
                    continue;
                }
                fileOffset = m_allocator->AllocateFullyPresentBlock(entry);
            } else if (state != region::VhdxBatFullyPresent) {
                ThrowIncorrectBlockType(block, state);
            }
            m_payload->Write(fileOffset + request.offsetInBlock, request.buffer, request.pieceLength);
            request.Advance(request.pieceLength);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace(
                "Failed to write data into base VHDX. Request offset: [%1]. Data size: [%2].", request.offset,
                request.remaining, e);
        }
    }
}

CDiffVhdxDataWriter::CDiffVhdxDataWriter(uint32_t blockSize, uint32_t logicalSectorSize,
                                         base::partition_ptr_t payload, parent_disk_ptr_t parent,
                                         boost::shared_ptr<CVhdxBlockAllocator> allocator,
                                         boost::shared_ptr<region::CVhdxBat> bat,
                                         boost::shared_ptr<region::CVhdxSectorBitmapCache> cache)
    : m_blockSize(blockSize),
      m_sectorSize(logicalSectorSize),
      m_payload(std::move(payload)),
      m_parent(std::move(parent)),
      m_allocator(std::move(allocator)),
      m_bat(std::move(bat)),
      m_cache(std::move(cache)) {}

void CDiffVhdxDataWriter::Write(SVhdxDataRequest& request) {
    while (request.remaining > 0) {
        try {
            const uint64_t block = request.Block();
            region::SVhdxBatEntry entry = m_bat->GetDataEntry(block);
            uint64_t fileOffset = entry.GetFileOffset();
            // No shortcut for zeros as in the base writer: a zero block would hide the parent's
            // data in the part that the piece does not cover.
            if (entry.GetState() <= region::VhdxBatUnmapped)
                fileOffset =
                    m_allocator->AllocatePartiallyPresentBlock(request.offset, request.pieceLength, entry);
            // Read after the allocation, since the allocator is handed the entry: the branch must
            // follow the state it holds now. An entry that still shows no space ends in the throw.
            const uint32_t state = entry.GetState();
            if (state == region::VhdxBatFullyPresent) {
                // The reader does not consult the bitmap for such a block, so no sector bits are
                // set.
                m_payload->Write(fileOffset + request.offsetInBlock, request.buffer, request.pieceLength);
            } else if (state == region::VhdxBatPartiallyPresent) {
                SVhdxDataRequest piece(m_blockSize, request.offset, request.buffer, request.pieceLength);
                WritePartiallyPresent(piece, fileOffset);
            } else {
                ThrowIncorrectBlockType(block, state);
            }
            request.Advance(request.pieceLength);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace(
                "Failed to write data into difference VHDX. Request offset: [%1]. Data size: [%2].",
                request.offset, request.remaining, e);
        }
    }
}

// Example with 512-byte sectors: 1000 bytes at offset 700 become 324 bytes that complete sector 1,
// all of sector 2 and 164 bytes at the start of sector 3. The start and end are kept because the
// cursor moves on before the sectors are marked.
void CDiffVhdxDataWriter::WritePartiallyPresent(SVhdxDataRequest& piece, uint64_t fileOffset) {
    const uint64_t start = piece.offset;
    const uint64_t end = piece.offset + piece.remaining;
    try {
        if (piece.offset % m_sectorSize != 0) {
            WriteUnalignedSector(piece, fileOffset);
            // Either the piece ended inside its first sector or the cursor now stands on a
            // boundary, which the whole-sector write below relies on.
            if (piece.remaining != 0 && piece.offset % m_sectorSize != 0)
                throw exc::runtime_exc_t("Failed to write first sector of unaligned buffer.");
        }
        const uint64_t whole = piece.remaining / m_sectorSize * m_sectorSize;
        if (whole != 0) {
            m_payload->Write(fileOffset + piece.offsetInBlock, piece.buffer, static_cast<uint32_t>(whole));
            piece.Advance(whole);
        }
        if (piece.remaining != 0) {
            WriteUnalignedSector(piece, fileOffset);
            if (piece.remaining != 0)
                throw exc::runtime_exc_t("Failed to write last sector of unaligned buffer.");
        }
        // Rounded up so that a partly filled last sector counts: an end of 1700 gives 4, and the
        // loop stops after sector 3. If a write above fails, no new bit is set, and absent sectors
        // go on being read from the parent.
        const uint64_t last = end / m_sectorSize + (end % m_sectorSize != 0 ? 1 : 0);
        for (uint64_t sector = start / m_sectorSize; sector < last; ++sector)
            m_cache->SetSectorPresent(sector);
    } catch (const std::exception& e) {
        logging::dsk_section.Error("Failed to write partially present block.", e);
        exc::RethrowWithTrace("Failed to write partially present block.", e);
    }
}

// Reads, patches and writes back one whole sector, since a presence bit covers all of it and the
// bytes around the new ones must be valid too.
void CDiffVhdxDataWriter::WriteUnalignedSector(SVhdxDataRequest& piece, uint64_t fileOffset) {
    const uint64_t sector = piece.offset / m_sectorSize;
    const uint32_t within = static_cast<uint32_t>(piece.offset % m_sectorSize);
    std::vector<uint8_t> bytes(m_sectorSize, 0);
    // Steps back to the sector's start: 700 within the block less 188 within the sector gives
    // fileOffset + 512.
    const uint64_t sectorInFile = fileOffset + piece.offsetInBlock - within;
    // A present sector has its current bytes in the file; taking the parent's would undo earlier
    // writes.
    if (m_cache->IsSectorPresent(sector)) {
        m_payload->Read(sectorInFile, bytes.data(), m_sectorSize);
    } else {
        // Past the parent's end the sector reads as zeros, as every read of it does.
        const uint64_t parentSize = m_parent->DiskSize();
        const uint64_t at = sector * m_sectorSize;
        if (at < parentSize)
            m_parent->DiskRead(at, bytes.data(), std::min<uint64_t>(m_sectorSize, parentSize - at));
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(m_sectorSize - within, piece.remaining));
    std::memcpy(bytes.data() + within, piece.buffer, n);
    m_payload->Write(sectorInFile, bytes.data(), m_sectorSize);
    piece.Advance(n);
}

}  // namespace disklib::vhdx::data
