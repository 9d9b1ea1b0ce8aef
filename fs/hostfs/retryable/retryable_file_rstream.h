#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fs/ops/file_rstream.h"

namespace fslib::hostfs::retryable {

// Opens the stream the retrying one reads through: (path, withoutWriteShare).
using rstream_opener_t = std::function<std::unique_ptr<file_rstream_t>(const std::string&, bool)>;

// The host read stream over the path.
std::unique_ptr<file_rstream_t> OpenHostReadStream(const std::string& path, bool withoutWriteShare);

// A read stream of a file on a network share, which may drop for a while: an operation that fails
// with a standard exception is tried again up to retryCount times, each time after a wait of
// delayMs and a reopen of the file at the position reached so far. The failure of the last try is
// passed on unchanged. One thread at a time; the waits block it.
class CRetryableFileRstream : public file_rstream_t {
public:
    // Opens the file at once; a negative retryCount is refused ("Retry count must be non-negative").
    CRetryableFileRstream(const std::string& path, bool withoutWriteShare, int32_t retryCount,
                          int32_t delayMs, rstream_opener_t opener = OpenHostReadStream);
    ~CRetryableFileRstream() override;

    std::string GetPath() override { return m_path; }
    stream_size_t GetFileSize() override;
    void SeekTo(stream_size_t offset) override;
    size_t Read(void* buffer, size_t count) override;
    // Lets the file go for good: every later operation fails as closed.
    void FinishRead() override;
    // What the stream it reads through now opened; none once closed.
    std::optional<opened_file_t> OpenedFile() override;
    std::vector<opened_file_t> FailoverFiles() override;

    // The position a reopen returns to.
    stream_size_t GetSavedPosition() const { return m_position; }

private:
    template <class Operation>
    auto Retried(const char* name, Operation&& operation);
    void Reopen();

    std::string m_path;
    bool m_withoutWriteShare;
    int32_t m_retryCount;
    int32_t m_delayMs;
    rstream_opener_t m_opener;
    // Where this object has moved the inner stream: a seek sets it, a read adds what it read.
    stream_size_t m_position = 0;
    // Null once closed, or after a reopen that failed for good.
    std::unique_ptr<file_rstream_t> m_inner;
};

}  // namespace fslib::hostfs::retryable
