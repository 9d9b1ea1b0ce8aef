#include "disk/vhdx/log/vhdx_transacted_partition.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <mutex>

#include "core/exc/rethrow.h"

namespace disklib::vhdx::log {
namespace {

uint64_t SectorStart(uint64_t offset) {
    return offset / kLogSectorSize * kLogSectorSize;
}

// Calls piece(sector start, position in the range, offset in the sector, length) for each piece of
// [offset, offset + length) cut at sector boundaries.
template <class Piece>
void ForEachSectorPiece(uint64_t offset, uint32_t length, Piece&& piece) {
    uint32_t done = 0;
    while (done < length) {
        const uint64_t at = offset + done;
        const uint64_t sector = SectorStart(at);
        const auto inSector = static_cast<uint32_t>(at - sector);
        const uint32_t n = std::min(length - done, kLogSectorSize - inSector);
        piece(sector, done, inSector, n);
        done += n;
    }
}

}  // namespace

void CVhdxPendingSectors::Overlay(void* buffer, uint64_t offset, uint32_t length) const {
    std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    if (m_sectors.empty()) return;
    ForEachSectorPiece(offset, length, [&](uint64_t sector, uint32_t done, uint32_t inSector, uint32_t n) {
        const auto found = m_sectors.find(sector);
        if (found != m_sectors.end())
            std::memcpy(static_cast<uint8_t*>(buffer) + done, found->second.GetData() + inSector, n);
    });
}

CVhdxLogSector CVhdxPendingSectors::FindOrAdd(uint64_t offset,
                                              const std::function<CVhdxLogSector()>& create) {
    {
        std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        const auto found = m_sectors.find(offset);
        if (found != m_sectors.end()) return found->second;
    }
    // Made outside the lock: create() reads the file, and only the disk object's writer adds.
    CVhdxLogSector sector = create();
    std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    return m_sectors.emplace(offset, sector).first->second;
}

void CVhdxPendingSectors::CopyInto(const CVhdxLogSector& sector, uint32_t at, const void* data,
                                   uint32_t length) {
    std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    std::memcpy(sector.GetData() + at, data, length);
}

CVhdxPendingSectors::map_t CVhdxPendingSectors::Snapshot() const {
    std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    return m_sectors;
}

void CVhdxPendingSectors::Clear() {
    std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    m_sectors.clear();
}

bool CVhdxPendingSectors::Empty() const {
    std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    return m_sectors.empty();
}

CVhdxTransactedPartition::CVhdxTransactedPartition(boost::shared_ptr<base::CVhdxFilePartition> file,
                                                   boost::shared_ptr<CVhdxCurrentLogWriter> writer)
    : m_file(std::move(file)),
      m_writer(std::move(writer)),
      m_pending(boost::make_shared<CVhdxPendingSectors>()) {}

void CVhdxTransactedPartition::Read(uint64_t offset, void* buffer, uint32_t length) {
    try {
        m_file->Read(offset, buffer, length);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to read data from log transacted partition. Requested offset: [%1]. Buffer size: [%2].",
            offset, length, e);
    }
    m_pending->Overlay(buffer, offset, length);
}

void CVhdxTransactedPartition::Write(uint64_t offset, const void* data, uint32_t length) {
    try {
        const uint64_t end = base::SaturatingAdd(offset, length);
        m_file->ExpandLogicalSize(base::SaturatingAdd(end, kLogSectorSize - 1) / kLogSectorSize *
                                  kLogSectorSize);
        if (length == 0) return;
        ForEachSectorPiece(offset, length, [&](uint64_t start, uint32_t done, uint32_t inSector, uint32_t n) {
            // Read in full the first time it is touched, even when this write covers all of it.
            const CVhdxLogSector sector = m_pending->FindOrAdd(start, [&] {
                CVhdxLogSector fresh(start);
                m_file->Read(start, fresh.GetData(), kLogSectorSize);
                return fresh;
            });
            m_pending->CopyInto(sector, inSector, static_cast<const uint8_t*>(data) + done, n);
        });
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write into log transacted partition. Offset: [%1]. Data size: [%2].",
                              offset, length, e);
    }
}

void CVhdxTransactedPartition::ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                                         const base::async_request_ptr_t& request) {
    try {
        // A range wholly at or past the file's real size is zero-filled at once and registers no
        // piece, so no completion would lay the pending sectors over it: do it here.
        const bool servedAtOnce = offset >= m_file->GetRealSize();
        auto task = boost::make_shared<CVhdxTransactedPartitionAsyncIoTask>(offset, buffer, length, m_pending,
                                                                            request);
        m_file->ReadAsync(offset, buffer, length, task);
        if (servedAtOnce) m_pending->Overlay(buffer, offset, length);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to read data from log transacted partition. Requested offset: [%1]. Buffer size: [%2].",
            offset, length, e);
    }
}

void CVhdxTransactedPartition::Flush() {
    try {
        CVhdxPendingSectors::map_t copy = m_pending->Snapshot();
        // What the file was given directly (payload and bitmap blocks, the space new blocks take)
        // is durable before any entry that names it: a crash could otherwise keep the entry, which
        // the next open applies, and lose the bytes it points to.
        if (!copy.empty()) m_file->Flush();
        while (!copy.empty()) {
            const auto entry = m_writer->StartNextEntry();
            while (!copy.empty() && entry->AddSector(copy.begin()->second))
                copy.erase(copy.begin());
            m_writer->FlushEntry(*entry);
            if (m_entryLogged) m_entryLogged(*entry);
            entry->CommitIntoFile(*m_file);
        }
        m_pending->Clear();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to flush VHDX log transaction.", e);
    }
}

CVhdxTransactedPartitionAsyncIoTask::CVhdxTransactedPartitionAsyncIoTask(
    uint64_t offset, void* buffer, uint32_t length, boost::shared_ptr<CVhdxPendingSectors> pending,
    base::async_request_ptr_t inner)
    : base::CVhdxDiskCompositeAsyncIoTask(std::move(inner)),
      m_offset(offset),
      m_buffer(buffer),
      m_length(length),
      m_pending(std::move(pending)) {}

void CVhdxTransactedPartitionAsyncIoTask::CompleteSubTask(uint64_t key) {
    m_pending->Overlay(m_buffer, m_offset, m_length);
    Inner()->CompleteSubTask(key);
}

}  // namespace disklib::vhdx::log
