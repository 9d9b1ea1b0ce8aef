#include "fs/hostfs/retryable/retryable_file_rstream.h"

#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/exc/runtime_exc_with_stack.h"
#include "core/format/format_message.h"
#include "fs/hostfs/hostfs_file_stream.h"
#include "fs/log/fs_log_section.h"
#include "threads/synch/timing.h"

namespace fslib::hostfs::retryable {

namespace {

constexpr const char* kStreamClosed = "hostfs read stream was closed";

// A give-up that only a broken retry count reaches: logged with the stack that got there.
[[noreturn]] void GiveUpWithStack(const std::string& text) {
    fs_section.Error(exc::CRuntimeExcWithStack(text));
    throw exc::runtime_exc_t(text);
}

}  // namespace

std::unique_ptr<file_rstream_t> OpenHostReadStream(const std::string& path, bool withoutWriteShare) {
    return std::make_unique<hostfs_file_rstream_t>(path, withoutWriteShare);
}

CRetryableFileRstream::CRetryableFileRstream(const std::string& path, bool withoutWriteShare,
                                             int32_t retryCount, int32_t delayMs, rstream_opener_t opener)
    : m_path(path),
      m_withoutWriteShare(withoutWriteShare),
      m_retryCount(retryCount),
      m_delayMs(delayMs),
      m_opener(std::move(opener)) {
    m_inner = m_opener(m_path, m_withoutWriteShare);
    if (m_retryCount < 0) {
        m_inner.reset();
        throw exc::COrselInternalError("Retry count must be non-negative");
    }
}

CRetryableFileRstream::~CRetryableFileRstream() = default;

template <class Operation>
auto CRetryableFileRstream::Retried(const char* name, Operation&& operation) {
    if (!m_inner) throw exc::COrselInternalError(kStreamClosed);
    for (int32_t attempt = 0; attempt <= m_retryCount; ++attempt) {
        try {
            return operation(*m_inner);
        } catch (const std::exception& e) {
            if (attempt == m_retryCount) {
                fs_section.Error(FormatMessage("%1 all tries failed", name), e);
                throw;
            }
            fs_section.Warning(
                FormatMessage("%1 try %2/%3 failed, trying to retry", name, attempt, m_retryCount), e);
        }
        synch::Sleep(m_delayMs);
        Reopen();
    }
    GiveUpWithStack(FormatMessage("%1 all tries failed", name));
}

void CRetryableFileRstream::Reopen() {
    if (!m_inner) throw exc::COrselInternalError(kStreamClosed);
    if (m_retryCount < 0) {
        m_inner.reset();
        GiveUpWithStack("Reopen hostfs all tries failed");
    }
    for (int32_t attempt = 0;; ++attempt) {
        try {
            // The old stream goes first: a lock it holds would keep the new one from taking it.
            m_inner.reset();
            m_inner = m_opener(m_path, m_withoutWriteShare);
            m_inner->SeekTo(m_position);
            return;
        } catch (const std::exception& e) {
            if (attempt >= m_retryCount) {
                m_inner.reset();
                exc::RethrowWithTrace("Failed to reopen hostfs file.", e);
            }
        }
        synch::Sleep(m_delayMs);
    }
}

stream_size_t CRetryableFileRstream::GetFileSize() {
    return Retried("GetFileSize", [](file_rstream_t& inner) { return inner.GetFileSize(); });
}

void CRetryableFileRstream::SeekTo(stream_size_t offset) {
    Retried("SeekTo", [&](file_rstream_t& inner) {
        inner.SeekTo(offset);
        m_position = offset;
    });
}

size_t CRetryableFileRstream::Read(void* buffer, size_t count) {
    return Retried("ReadExc", [&](file_rstream_t& inner) {
        const size_t n = inner.Read(buffer, count);
        if (!IsEndOfData(n)) m_position += n;
        return n;
    });
}

std::optional<opened_file_t> CRetryableFileRstream::OpenedFile() {
    return m_inner ? m_inner->OpenedFile() : std::nullopt;
}

std::vector<opened_file_t> CRetryableFileRstream::FailoverFiles() {
    return m_inner ? m_inner->FailoverFiles() : std::vector<opened_file_t>();
}

void CRetryableFileRstream::FinishRead() {
    m_inner.reset();
}

}  // namespace fslib::hostfs::retryable
