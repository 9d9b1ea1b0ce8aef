#include "disk/vhdx/log/vhdx_replay_partition.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace disklib::vhdx::log {

CVhdxReplayPartition::CVhdxReplayPartition(base::partition_ptr_t file, uint64_t lastFileOffset,
                                           log_sequence_ptr_t sequence)
    : m_size(std::max(lastFileOffset, file->GetSize())),
      m_file(std::move(file)),
      m_sequence(std::move(sequence)) {}

void CVhdxReplayPartition::ReadNow(uint64_t offset, void* buffer, uint32_t length) {
    // As the file partition refuses reads past the file, this one refuses them past what the commit
    // would leave: nothing is there to show, and zeros would hide a block placed outside the file.
    if (base::SaturatingAdd(offset, length) > m_size)
        throw exc::runtime_exc_t(
            "Attempted to read beyond the end of the log replay partition. Partition size: [%1]. Requested "
            "offset: [%2]. Buffer size: [%3].",
            m_size, offset, length);
    const uint64_t fileSize = m_file->GetSize();
    if (base::SaturatingAdd(offset, length) <= fileSize) {
        m_file->Read(offset, buffer, length);
    } else {
        // Past the file's end the commit would leave zeros (or the log's sectors); the bytes the
        // file has below its end are read as they are.
        const uint32_t inFile = offset < fileSize ? static_cast<uint32_t>(fileSize - offset) : 0;
        if (inFile != 0) m_file->Read(offset, buffer, inFile);
        std::memset(static_cast<uint8_t*>(buffer) + inFile, 0, length - inFile);
    }
    m_sequence->CommitInMemory(buffer, offset, length);
}

void CVhdxReplayPartition::Read(uint64_t offset, void* buffer, uint32_t length) {
    try {
        ReadNow(offset, buffer, length);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to read data from log replay partition. Requested offset: [%1]. Buffer size: [%2].",
            offset, length, e);
    }
}

void CVhdxReplayPartition::Write(uint64_t, const void*, uint32_t) {
    throw exc::runtime_exc_t("Log replay partition is read-only.");
}

void CVhdxReplayPartition::Flush() {
    throw exc::runtime_exc_t("Log replay partition is read-only.");
}

void CVhdxReplayPartition::ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                                     const base::async_request_ptr_t& request) {
    try {
        if (base::SaturatingAdd(offset, length) > m_file->GetSize()) {
            // Served at once, on this thread; no piece is registered.
            ReadNow(offset, buffer, length);
            return;
        }
        auto task =
            boost::make_shared<CVhdxReplayPartitionAsyncIoTask>(offset, buffer, length, m_sequence, request);
        m_file->ReadAsync(offset, buffer, length, task);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to read data from log replay partition. Requested offset: [%1]. Buffer size: [%2].",
            offset, length, e);
    }
}

CVhdxReplayPartitionAsyncIoTask::CVhdxReplayPartitionAsyncIoTask(uint64_t offset, void* buffer,
                                                                 uint32_t length, log_sequence_ptr_t sequence,
                                                                 base::async_request_ptr_t inner)
    : base::CVhdxDiskCompositeAsyncIoTask(std::move(inner)),
      m_offset(offset),
      m_buffer(buffer),
      m_length(length),
      m_sequence(std::move(sequence)) {}

void CVhdxReplayPartitionAsyncIoTask::CompleteSubTask(uint64_t key) {
    try {
        m_sequence->CommitInMemory(m_buffer, m_offset, m_length);
    } catch (const std::exception& e) {
        Inner()->Failed(e);
        return;
    }
    Inner()->CompleteSubTask(key);
}

}  // namespace disklib::vhdx::log
