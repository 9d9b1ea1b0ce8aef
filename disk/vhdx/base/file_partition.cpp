#include "disk/vhdx/base/file_partition.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <utility>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"

namespace disklib::vhdx::base {

CVhdxFilePartition::CVhdxFilePartition(filesys::filesys_object_ptr_t file)
    : m_logicalSize(0), m_realSize(0), m_file(std::move(file)), m_zeroWriter(m_file) {
    const uint64_t size = m_file->GetSize();
    m_logicalSize = size;
    m_realSize = size;
}

void CVhdxFilePartition::RaiseTo(std::atomic<uint64_t>& value, uint64_t end) {
    uint64_t current = value.load();
    while (current < end && !value.compare_exchange_weak(current, end)) {
    }
}

void CVhdxFilePartition::CheckReadBounds(uint64_t offset, uint32_t length) const {
    const uint64_t logical = m_logicalSize.load();
    if (offset > logical || length > logical - offset)
        throw exc::runtime_exc_t(
            "Attempted to read beyond logical VHDX file boundary. Logical file size: [%1]. Requested offset: "
            "[%2]. "
            "Buffer size: [%3].",
            logical, offset, length);
}

template <class FileRead>
void CVhdxFilePartition::ReadWithin(uint64_t offset, void* buffer, uint32_t length, FileRead&& fileRead) {
    try {
        CheckReadBounds(offset, length);
        const uint64_t real = m_realSize.load();
        uint32_t n = 0;
        if (offset < real) {
            n = static_cast<uint32_t>(std::min<uint64_t>(length, real - offset));
            fileRead(n);
        }
        std::memset(static_cast<uint8_t*>(buffer) + n, 0, length - n);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read data from VHDX file. Read offset: [%1]. Buffer size: [%2].",
                              offset, length, e);
    }
}

void CVhdxFilePartition::Read(uint64_t offset, void* buffer, uint32_t length) {
    ReadWithin(offset, buffer, length, [&](uint32_t n) {
        const uint32_t got = m_file->DoRead(offset, buffer, n);
        if (got != n)
            throw exc::runtime_exc_t(
                "Failed to read data from VHDX file. Requested data size: [%1]. Read data size: [%2].", n,
                got);
    });
}

void CVhdxFilePartition::ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                                   const async_request_ptr_t& request) {
    // Bytes past the real size are zero-filled at once; only what the file holds is read later.
    ReadWithin(offset, buffer, length, [&](uint32_t n) {
        const uint64_t key = request->AddSubTask(offset, n);
        auto adaptor = boost::make_shared<CVhdxDiskAsyncIoTaskAdaptor>(request, key, offset, n, buffer);
        try {
            m_file->ReadAsync(offset, buffer, n, adaptor);
        } catch (...) {
            adaptor->Disarm();
            throw;
        }
    });
}

void CVhdxFilePartition::Write(uint64_t offset, const void* data, uint32_t length) {
    try {
        PresizeFor(offset, length);
        ExtendTo(offset);
        const uint32_t written = m_file->DoWrite(offset, data, length);
        const uint64_t end = SaturatingAdd(offset, written);
        RaiseTo(m_logicalSize, end);
        RaiseTo(m_realSize, end);
        if (written != length)
            throw exc::runtime_exc_t(
                "Failed to write data into VHDX file. Committed data size: [%1]. Written data size: [%2].",
                length, written);
    } catch (const std::exception& e) {
        RefreshRealSize();
        exc::RethrowWithTrace("Failed to write data into VHDX file. Write offset: [%1]. Data size: [%2].",
                              offset, length, e);
    }
}

void CVhdxFilePartition::ExtendTo(uint64_t target) {
    const uint64_t real = m_realSize.load();
    if (real >= target) return;
    try {
        GrowFile(real, target);
        RaiseTo(m_realSize, target);
    } catch (const std::exception& e) {
        RefreshRealSize();
        exc::RethrowWithTrace("Failed to append zeroes to the end of VHDX file. Required offset: [%1].",
                              target, e);
    }
}

void CVhdxFilePartition::PresizeFor(uint64_t offset, uint32_t length) {
    // A write that passes the end of the file but ends inside space already handed out (a new
    // block, say) first has the file's size set to the end of that space, so that neither it nor
    // the later writes into the same space extend the file: a direct write past the end of the
    // file costs the file system a metadata update each time, several times the cost of the same
    // write inside the file. Only where the size can be set: zeros are written up to the offset
    // alone, as before.
    const uint64_t end = SaturatingAdd(offset, length);
    const uint64_t real = m_realSize.load();
    const uint64_t logical = m_logicalSize.load();
    if (end <= real || end > logical) return;
    // TryResize answers a failure with false (and zeros from then on), so nothing here throws.
    if (TryResize(logical)) RaiseTo(m_realSize, logical);
}

bool CVhdxFilePartition::TryResize(uint64_t target) {
    // Setting the size makes the new tail read as zeros without writing it, which keeps allocating
    // writes from paying for a whole block of zeros each. A file that already reaches the target
    // (our real size may lag behind it) is never cut, and a file object that cannot change its size
    // gets explicit zeros instead, from then on.
    if (!m_canResize) return false;
    try {
        if (m_file->GetSize() < target) m_file->DoResize(target);
        return true;
    } catch (const std::exception& e) {
        m_canResize = false;
        logging::vhd_section.Warning("Resizing the VHDX file failed; writing zeros instead.", e);
        return false;
    }
}

void CVhdxFilePartition::GrowFile(uint64_t real, uint64_t target) {
    if (!TryResize(target)) m_zeroWriter.Write(real, target - real);
}

void CVhdxFilePartition::Flush() {
    try {
        ExtendTo(m_logicalSize.load());
        m_file->Flush();
        m_realSize = m_file->GetSize();
    } catch (const std::exception& e) {
        RefreshRealSize();
        exc::RethrowWithTrace("Failed to flush VHDX file.", e);
    }
}

void CVhdxFilePartition::RefreshRealSize() {
    try {
        m_realSize = m_file->GetSize();
    } catch (const std::exception& e) {
        logging::vhd_section.Error("Failed to get real file size.", e);
    }
}

void CVhdxFilePartition::ExpandLogicalSize(uint64_t end) {
    RaiseTo(m_logicalSize, end);
}

namespace {

// Calls piece(chunk index, offset in chunk, position in the caller's range, length) for the
// pieces of [offset, offset + length) that end at chunk boundaries.
template <class Piece>
void ForEachChunkPiece(uint64_t offset, uint32_t length, Piece&& piece) {
    uint32_t done = 0;
    while (done < length) {
        const uint64_t at = offset + done;
        const uint64_t inChunk = at % CMemCachedPartition::kChunkSize;
        const auto n = static_cast<uint32_t>(
            std::min<uint64_t>(length - done, CMemCachedPartition::kChunkSize - inChunk));
        piece(at / CMemCachedPartition::kChunkSize, static_cast<uint32_t>(inChunk), done, n);
        done += n;
    }
}

}  // namespace

void CMemCachedPartition::Read(uint64_t offset, void* buffer, uint32_t length) {
    if (offset > UINT64_MAX - length) throw exc::runtime_exc_t("Invalid read request.");
    auto* out = static_cast<uint8_t*>(buffer);
    ForEachChunkPiece(offset, length, [&](uint64_t chunk, uint32_t inChunk, uint32_t pos, uint32_t n) {
        if (chunk < m_chunks.size())
            std::memcpy(out + pos, m_chunks[chunk]->data() + inChunk, n);
        else
            std::memset(out + pos, 0, n);
    });
}

void CMemCachedPartition::Write(uint64_t offset, const void* data, uint32_t length) {
    try {
        if (offset > UINT64_MAX - length) throw exc::runtime_exc_t("Invalid write request.");
        const auto* in = static_cast<const uint8_t*>(data);
        ForEachChunkPiece(offset, length, [&](uint64_t chunk, uint32_t inChunk, uint32_t pos, uint32_t n) {
            while (chunk >= m_chunks.size())
                m_chunks.push_back(boost::make_shared<std::vector<uint8_t>>(kChunkSize, 0));
            std::memcpy(m_chunks[chunk]->data() + inChunk, in + pos, n);
        });
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to write into VHDX memory cached partition. Requested offset: [%1]. Buffer size: [%2].",
            offset, length, e);
    }
}

void CMemCachedPartition::ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                                    const async_request_ptr_t&) {
    Read(offset, buffer, length);
}

void CMemCachedPartition::CopyTo(IVhdxPartition& target) const {
    ForEachChunk(
        [&](uint64_t offset, uint32_t length, const void* data) { target.Write(offset, data, length); });
    target.Flush();
}

void CMemCachedPartition::CopyNonZeroPagesTo(IVhdxPartition& target, uint64_t headLength) const {
    constexpr uint32_t kPage = 4096;
    // Writes the runs of non-zero pages of [from, to), each run in one call.
    const auto copyRange = [&](uint64_t from, uint64_t to) {
        ForEachChunk([&](uint64_t offset, uint32_t length, const void* data) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            const auto begin = static_cast<uint32_t>(std::clamp(from, offset, offset + length) - offset);
            const auto end = static_cast<uint32_t>(std::clamp(to, offset, offset + length) - offset);
            for (uint32_t at = begin / kPage * kPage; at < end;) {
                if (IsZeroBuffer(bytes + at, kPage)) {
                    at += kPage;
                    continue;
                }
                uint32_t stop = at + kPage;
                while (stop < end && !IsZeroBuffer(bytes + stop, kPage))
                    stop += kPage;
                target.Write(offset + at, bytes + at, stop - at);
                at = stop;
            }
        });
    };
    const uint64_t head = (headLength + kPage - 1) / kPage * kPage;
    copyRange(head, UINT64_MAX);
    target.Flush();
    if (head == 0) return;
    copyRange(0, head);
    target.Flush();
}

}  // namespace disklib::vhdx::base
