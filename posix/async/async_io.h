#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <variant>
#include <vector>

#include "core/exc/exc_base.h"
#include "io/devices/io_async_task.h"
#include "posix/files/posix_file.h"

namespace io::async {

// The outcome of one request, as an engine reports it and as the context queues it.
struct SAsyncIoRequestResult {
    enum EStatus : int32_t { Success = 0, Failed = 1, Aborted = 2 };

    uint32_t requestIndex = 0;
    EStatus status = Success;
    // Success: the bytes transferred; Failed and Aborted: the failure. Reading the other alternative
    // throws std::bad_variant_access.
    std::variant<uint64_t, boost::shared_ptr<exc::exc_base_t>> value{uint64_t{0}};

    static SAsyncIoRequestResult Succeeded(uint32_t index, uint64_t bytes) { return {index, Success, bytes}; }
    static SAsyncIoRequestResult Unsuccessful(uint32_t index, EStatus status,
                                              boost::shared_ptr<exc::exc_base_t> error) {
        return {index, status, std::move(error)};
    }
    uint64_t GetBytes() const { return std::get<uint64_t>(value); }
    const boost::shared_ptr<exc::exc_base_t>& GetError() const {
        return std::get<boost::shared_ptr<exc::exc_base_t>>(value);
    }
};

// The outcome of a wait for completions.
enum EAsyncRequestWaitStatus : int32_t {
    Completed = 0,    // results were produced (engine) or one request was completed (context)
    Timeout = 1,      // nothing within the time
    Interrupted = 2,  // a signal interrupted the wait; nothing reported
    Terminated = 3,   // the engine's kernel context is gone, or the context is terminated
    Closed = 4,       // the context takes no new requests and has none in flight
};

// An engine's advice on a failed result.
struct SRetryDecision {
    bool retry = false;
    uint8_t maxRetries = 0;  // resubmissions allowed in total for the request
    uint64_t delayMs = 0;    // pause before resubmitting
};

// Which open file a request addresses. Engines recognise the kinds they serve by their dynamic type.
class IFileHandle {
public:
    virtual ~IFileHandle() = default;
};

// Owns one file handle; the handle is valid while the holder lives. Shared through std::shared_ptr.
class IFileHandleHolder {
public:
    virtual ~IFileHandleHolder() = default;
    virtual IFileHandle* GetHandle() = 0;
};

// A POSIX file as the native engine sees it. The preallocation flag is changed only by the engine's
// PrepareForWrite on the caller's thread (once disabled, for good); a reader elsewhere sees either
// value, and either is harmless.
class OSFileHandle : public IFileHandle {
public:
    OSFileHandle(boost::shared_ptr<posix::posix_file_t> file, bool preallocate)
        : m_file(std::move(file)), m_preallocate(preallocate) {}

    int GetFd() const { return m_file->GetFd(); }
    const std::string& GetPath() const { return m_file->GetPath(); }
    bool IsPreallocationEnabled() const { return m_preallocate; }
    void DisablePreallocation() { m_preallocate = false; }

private:
    boost::shared_ptr<posix::posix_file_t> m_file;
    bool m_preallocate;
};

// Holds the handle of one POSIX file. Preallocation is enabled only when the option
// DataMoverAsyncWriteForce is on and the file lies on tmpfs, XFS or the ext family (fstatfs, which is
// not asked with the option off; its failure is the constructor's).
class OSFileHandleHolder : public IFileHandleHolder {
public:
    explicit OSFileHandleHolder(const boost::shared_ptr<posix::posix_file_t>& file);
    IFileHandle* GetHandle() override { return &m_handle; }

private:
    OSFileHandle m_handle;
};

// The engine: submits reads and writes to the system by request index and collects completions.
//
// Its caller (the context) gives each request in flight an index below the queue depth and reuses it
// only after its result was taken or it was cancelled. Submissions of different indexes may come from
// several threads at once, without the context's lock (a resubmission comes with it); cancellations
// and Terminate come under that lock, and never a cancellation of an index whose submission is under
// way. GetEvents runs on any number of threads at once, without the lock.
//
// Terminate ends the engine for good, and only once no call of another thread is inside it: it wakes
// the threads waiting in GetEvents (which return Terminated) and waits for the submissions under way
// (which reach the system before the end); a submission after it is refused, and GetEvents returns
// Terminated. When it returns, the system holds no buffer of a request any more.
class IAsyncEngine {
public:
    virtual ~IAsyncEngine() = default;
    virtual void ReadAsync(IFileHandle* handle, uint32_t requestIndex, void* buffer, uint64_t size,
                           uint64_t offset) = 0;
    virtual void WriteAsync(IFileHandle* handle, uint32_t requestIndex, const void* buffer, uint64_t size,
                            uint64_t offset) = 0;
    // Best effort; throws only for a handle of another kind.
    virtual void PrepareForWrite(IFileHandle* handle, uint64_t offset, uint64_t length) = 0;
    // Waits up to timeoutMs for completions and appends one result per completed request; an
    // EAsyncRequestWaitStatus value from Completed to Terminated.
    virtual int GetEvents(std::vector<SAsyncIoRequestResult>& results, uint32_t timeoutMs) = 0;
    // True when the request will produce no result (or the engine has no kernel context any more).
    virtual bool Cancel(uint32_t requestIndex) = 0;
    // See above; later calls do nothing.
    virtual void Terminate() = 0;
    virtual SRetryDecision QueryRetry(const SAsyncIoRequestResult& result) = 0;
};

}  // namespace io::async
