/*
 * Moves bytes between buffers and an open descriptor, and turns failures into exceptions that name
 * the file. Plain and positioned calls share WriteLoop and ReadLoop, where a null offset pointer
 * stands for the descriptor's shared position. When tracked, m_position mirrors that position, so
 * that a retry can seek back to where the transfer stopped. ReadAsync uses a reader made on first
 * need and drops to ReadAt when TryReadAsync returns false. Close detaches that reader under
 * m_readerLock and ends it before the descriptor is released.
 */
#include "posix/files/posix_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "io/devices/async_task_adapter.h"
#include "logging/error_reports.h"
#include "logging/log_section.h"
#include "posix/files/async_file_reader.h"
#include "posix/files/clone_range.h"
#include "posix/files/file_layer_options.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/sys_calls.h"
#include "threads/workload/workload_counters.h"

namespace posix {

namespace {

constexpr int32_t kEioRetryPauseMs = 300;

std::string MoveMethodText(int whence) {
    switch (whence) {
        case SEEK_SET:
            return "SEEK_SET";
        case SEEK_CUR:
            return "SEEK_CUR";
        case SEEK_END:
            return "SEEK_END";
        default:
            return std::to_string(whence);
    }
}

// The low 32 bits, as the events carry sizes.
int32_t Low32(size_t value) {
    // Sizes of 4 GiB and more lose their high bits: 4 GiB + 5 becomes 5. From 2 GiB on the result
    // can be negative: 3 GiB becomes -1073741824.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace

posix_file_t::posix_file_t(construct_key_t, int fd, const util::str_t& path, bool asyncRead, bool directIo,
                           bool noPerfEvents, bool wantPositionTracking)
    : m_fd(fd),
      m_path(path),
      m_asyncRead(asyncRead),
      m_directIo(directIo),
      m_trackPosition(wantPositionTracking && !asyncRead) {
    m_perf.Init();
    if (noPerfEvents) m_perf.Clear();
    // Tracking starts at 0 without asking the kernel, so a descriptor handed over for tracking
    // must stand at offset 0. Asynchronous reads switch tracking off, whatever the caller wanted.
    m_position = m_trackPosition ? 0 : -1;
}

posix_file_ptr_t posix_file_t::Make(int fd, const util::str_t& path, bool asyncRead, bool directIo,
                                    bool noPerfEvents, bool wantPositionTracking) {
    try {
        return boost::make_shared<posix_file_t>(construct_key_t{}, fd, path, asyncRead, directIo,
                                                noPerfEvents, wantPositionTracking);
    } catch (...) {
        // No object exists yet whose destructor could close fd, so it is closed here and the
        // caller must not close it again.
        SysCalls().close(fd);
        throw;
    }
}

posix_file_t::~posix_file_t() {
    // The reader ends its requests first: the kernel must be done with the descriptor before it closes.
    m_reader.reset();
    // Only -1 means "no descriptor": a file may well have been given descriptor 0.
    if (m_fd == -1) return;
    if (m_perf.close) PerfEvent(perf_event::kCloseBegin, {m_fd});
    // The result is dropped, as a destructor has no good way to report it. A caller that must know
    // whether the close succeeded calls Close first.
    SysCalls().close(m_fd);
    if (m_perf.close) PerfEvent(perf_event::kCloseEnd, {m_fd});
    m_fd = -1;
}

const std::string& posix_file_t::GetPath() const {
    return m_path.GetUtf8String();
}

uint64_t posix_file_t::GetSize() {
    struct stat st {};
    if (NfsRetry::fstat(m_fd, &st) != 0) {
        const int error = errno;
        throw errno_exc_t("fstat64(%1) has failed.", GetPath(), error);
    }
    return static_cast<uint64_t>(st.st_size);
}

int64_t posix_file_t::Seek(int64_t distance, int whence) {
    const int64_t result = NfsRetry::lseek(m_fd, distance, whence);
    // A failed seek stores its -1 here, which marks the position as unknown and keeps later
    // retries from seeking to a stale offset. The next successful seek restores tracking.
    if (m_trackPosition) m_position = result;
    if (result == -1) {
        const int error = errno;
        throw errno_exc_t(
            FormatMessage("POSIX: Seek operation has failed. File: [%1]. Distance to move: [%2]. "
                          "Move method: [%3].",
                          GetPath(), static_cast<uint64_t>(distance), MoveMethodText(whence)),
            error);
    }
    return result;
}

int64_t posix_file_t::SeekWithEvents(int64_t distance, int whence) {
    if (m_perf.seek) PerfEvent(perf_event::kSeekBegin, {m_fd, static_cast<uint64_t>(distance)});
    const int64_t result = Seek(distance, whence);
    if (m_perf.seek) PerfEvent(perf_event::kSeekEnd, {m_fd});
    return result;
}

int64_t posix_file_t::SetPosition(int64_t offset) {
    return SeekWithEvents(offset, SEEK_SET);
}

int64_t posix_file_t::SetPositionFromCurrent(int64_t distance) {
    return SeekWithEvents(distance, SEEK_CUR);
}

int64_t posix_file_t::SetPositionFromEnd(int64_t distance) {
    return SeekWithEvents(distance, SEEK_END);
}

int64_t posix_file_t::GetPosition() {
    // A seek by 0 moves nothing but asks the kernel, and through Seek it also refreshes
    // m_position. On a tracked file this makes the position known again after a failed write.
    return Seek(0, SEEK_CUR);
}

void posix_file_t::SetSize(uint64_t newSize) {
    if (m_perf.setSize) PerfEvent(perf_event::kSetSizeBegin, {m_fd, newSize});
    // ftruncate leaves the file offset where it is, even beyond a new, smaller end, so m_position
    // needs no change.
    if (NfsRetry::ftruncate(m_fd, static_cast<int64_t>(newSize)) != 0) {
        const int error = errno;
        throw errno_exc_t(FormatMessage("set_size failed. File: [%1]. New size: [%2]", GetPath(), newSize),
                          error);
    }
    if (m_perf.setSize) PerfEvent(perf_event::kSetSizeEnd, {m_fd});
}

void ThrowFlushAfterFailedFsync(const std::string& path, int error) {
    throw errno_exc_t(
        "POSIX: An earlier flush of the file failed, so what was written before it may be lost; the "
        "file must be reopened. File: [%1].",
        path, error);
}

int posix_file_t::GetFlushError() const {
    return m_flushError.load();
}

void posix_file_t::Flush() {
    // Linux reports a failed writeback to one fsync and may drop the pages it could not write; a
    // later fsync that succeeds would claim them durable. So no fsync follows a failed one.
    if (const int earlier = m_flushError.load(); earlier != 0) ThrowFlushAfterFailedFsync(GetPath(), earlier);
    if (m_perf.flush) PerfEvent(perf_event::kFlushBegin, {m_fd});
    const int rc = NfsRetry::fsync(m_fd);
    // errno is saved at once, because sending the end event may overwrite it. It means something
    // only when rc is not 0.
    const int error = errno;
    if (m_perf.flush) PerfEvent(perf_event::kFlushEnd, {m_fd});
    if (rc != 0) {
        // A flush beside this one may have failed first; its errno stays.
        int none = 0;
        // The exchange succeeds only while the stored value is 0, so of two flushes failing
        // together the first one's errno is kept. This caller still throws its own error.
        m_flushError.compare_exchange_strong(none, error);
        throw errno_exc_t("POSIX: Failed to flush file buffers. File: [%1].", GetPath(), error);
    }
}

void posix_file_t::Close() {
    // The reader ends first: no read of it may reach the kernel on the number after the close, which
    // the next open may give another file.
    boost::shared_ptr<CAsyncFileReader> reader;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_readerLock);
        // Once the pointer is moved out and m_closed is set under one lock, no TryReadAsync can
        // pick up this reader or make a new one. A call that copied the pointer earlier may still
        // hold it, which is why End is called explicitly rather than left to the destructor.
        reader = std::move(m_reader);
        m_closed = true;
    }
    if (reader) reader->End();
    reader.reset();
    const int old = m_fd;
    // Cleared before the close, so that the destructor does not close the number again even when
    // this close fails. A second Close then passes -1 to the system call.
    m_fd = -1;
    if (SysCalls().close(old) == -1) {
        const int error = errno;
        throw errno_exc_t("POSIX: Failed to close file. File: [%1].", GetPath(), error);
    }
}

void posix_file_t::CloneRange(uint64_t destinationOffset, const posix_file_ptr_t& source,
                              uint64_t sourceOffset, uint64_t length) {
    if (m_perf.clone) {
        // Both descriptors are read straight from the objects, so source must not be null and both
        // files must still be open.
        PerfEvent(perf_event::kCloneBegin, {source->GetFd(), m_fd, sourceOffset, destinationOffset, length});
    }
    CloneFileRange(m_fd, destinationOffset, source->GetFd(), sourceOffset, length);
    if (m_perf.clone) PerfEvent(perf_event::kCloneEnd, {m_fd});
}

void posix_file_t::CountOperation() {
    bool flush = false;
    {
        std::lock_guard<synch::stack_mutex_t> lock(m_opCounterLock);
        // The test comes before the step. With a limit of 2, three calls raise the counter to 3,
        // and the fourth finds 3 > 2, flushes and starts again from 0.
        if (m_opCounter > m_perf.flushLimit) {
            flush = true;
            m_opCounter = 0;
        } else {
            ++m_opCounter;
        }
    }
    // The performance log has its own lock; this file's counter need not be held across its I/O.
    if (flush) FlushPerfLog();
}

size_t posix_file_t::Write(const void* data, size_t size) {
    Write(size, data);
    return size;
}

void posix_file_t::Write(size_t size, const void* data) {
    WriteLoop(data, size, nullptr);
}

void posix_file_t::WriteAt(const void* data, size_t size, uint64_t offset) {
    WriteLoop(data, size, &offset);
}

size_t posix_file_t::ReadAt(void* buf, size_t size, uint64_t offset) {
    return ReadLoop(buf, size, &offset);
}

void posix_file_t::WriteLoop(const void* data, size_t size, const uint64_t* at) {
    if (m_perf.write) {
        if (m_perf.flushLimit != 0) CountOperation();
        PerfEvent(perf_event::kWriteBegin, {m_fd, Low32(size)});
    }
    // An empty write makes no system call, so a result of 0 in the loop below can only mean that
    // nothing was accepted.
    if (size == 0) {
        if (m_perf.write) PerfEvent(perf_event::kWriteEnd, {m_fd});
        return;
    }
    const char* cursor = static_cast<const char*>(data);
    uint64_t done = 0;
    uint32_t eioRetries = 0;
    uint32_t restartRetries = 0;
    int error = 0;
    // A positioned write asks again at its own offset; one at the shared position first seeks back to
    // where the file should be, which only a tracked position knows.
    const auto canRetry = [&] {
        // The seek must land exactly on m_position. If 100 of 300 bytes went out from position
        // 1000, it returns to 1100 and the remaining 200 follow from there, since cursor and size
        // have advanced too.
        return at != nullptr ||
               (m_position != -1 && NfsRetry::lseek(m_fd, m_position, SEEK_SET) == m_position);
    };
    for (;;) {
        if (m_workloadAccounting) workload::CWorkloadCounters::Instance().StartFileWrite();
        const ssize_t n = at ? SysCalls().pwrite(m_fd, cursor, size, static_cast<off_t>(*at + done))
                             : SysCalls().write(m_fd, cursor, size);
        // Saved before the counters and the retry seek run, so the exception at the end carries
        // the write's own errno and not that of a later call.
        error = errno;
        if (m_workloadAccounting) workload::CWorkloadCounters::Instance().StopFileWrite(n);
        if (n > 0) {
            cursor += n;
            done += static_cast<uint64_t>(n);
            size -= static_cast<size_t>(n);
            // An unknown position stays -1; adding to it would turn it into a plausible but false
            // offset.
            if (!at && m_position != -1) m_position += n;
            if (size == 0) break;
            continue;
        }
        if (n == 0) {
            // Without this the tracked position would outlive a write whose outcome is unclear.
            // There is no errno to report, hence the runtime exception.
            if (!at) m_position = -1;
            const std::string text = FormatMessage("POSIX: write returned 0. File: [{}].", GetPath());
            logging::LogErrorWithStackTrace(text);
            throw exc::runtime_exc_t(text);
        }
        // A signal interrupted the call before any byte was moved; this retry has no limit and
        // needs no seek.
        if (error == EINTR) continue;
        if (error == EIO) {
            // With a limit of 3, three retries follow and the fourth EIO ends the loop. The count
            // covers the whole call and is not reset by progress between errors. The limit is
            // tested first, so no seek is made once it is used up.
            if (++eioRetries > GetWriteRetryLimit() || !canRetry()) break;
            SysCalls().sleepMs(kEioRetryPauseMs);
            continue;
        }
        if (error == NfsRetry::kErrorRestartSys) {
            // The restart error has its own count, apart from the EIO one, and is retried without
            // a pause, only where IsNfs accepts the descriptor.
            if (++restartRetries > GetRestartSysRetryLimit() || !NfsRetry::IsNfs(m_fd) || !canRetry()) break;
            continue;
        }
        break;
    }
    // Success and failure both leave the loop by break; bytes left over are what marks a failure.
    if (size == 0) {
        if (m_perf.write) PerfEvent(perf_event::kWriteEnd, {m_fd});
        return;
    }
    // Part of the data may have been written, so the offset is no longer relied on. Until a seek
    // succeeds, further writes at the shared position are not retried after EIO or the restart
    // error.
    if (!at) m_position = -1;
    if (at)
        throw errno_exc_t(FormatMessage("POSIX: Failed to write data to the file [%1] at offset [%2].",
                                        GetPath(), *at + done),
                          error);
    throw errno_exc_t("POSIX: Failed to write data to the file [%1].", GetPath(), error);
}

size_t posix_file_t::Read(void* buf, size_t size) {
    return ReadLoop(buf, size, nullptr);
}

size_t posix_file_t::ReadLoop(void* buf, size_t size, const uint64_t* at) {
    if (m_perf.read) {
        if (m_perf.flushLimit != 0) CountOperation();
        PerfEvent(perf_event::kReadBegin, {m_fd, Low32(size)});
    }
    size_t total = 0;
    char* cursor = static_cast<char*>(buf);
    uint32_t restartRetries = 0;
    int error = 0;
    bool failed = false;
    // A size of 0 skips the loop and returns 0, the same result as a read at the end of the file.
    while (size > 0) {
        if (m_workloadAccounting) workload::CWorkloadCounters::Instance().StartFileRead();
        const ssize_t n = at ? SysCalls().pread(m_fd, cursor, size, static_cast<off_t>(*at + total))
                             : SysCalls().read(m_fd, cursor, size);
        error = errno;
        if (m_workloadAccounting) workload::CWorkloadCounters::Instance().StopFileRead(n);
        if (n > 0) {
            total += static_cast<size_t>(n);
            // A positioned read leaves the shared position alone, so several threads may make them.
            if (!at && m_position != -1) m_position += n;
            size -= static_cast<size_t>(n);
            cursor += n;
            continue;
        }
        if (n == 0) break;  // the end of the file: the short total is the result
        if (error == EINTR) continue;
        if (at && error == NfsRetry::kErrorRestartSys && ++restartRetries <= GetRestartSysRetryLimit() &&
            NfsRetry::IsNfs(m_fd)) {
            continue;  // a positioned read simply asks again at its offset
        }
        // At the shared position a repeat is allowed only if the offset is known and the seek
        // confirms it; otherwise bytes could be skipped or read twice. EIO is not retried for
        // reads, unlike writes.
        if (!at && error == NfsRetry::kErrorRestartSys && m_position != -1 &&
            ++restartRetries <= GetRestartSysRetryLimit() && NfsRetry::IsNfs(m_fd) &&
            NfsRetry::lseek(m_fd, m_position, SEEK_SET) == m_position) {
            continue;
        }
        failed = true;
        break;
    }
    if (failed) {
        int64_t current = 0;
        if (at) {
            current = static_cast<int64_t>(*at + total);
        } else {
            // The kernel is asked for the real offset, which also resynchronises a tracked
            // position. If this seek fails too, current is -1 and the position becomes unknown.
            current = SysCalls().lseek(m_fd, 0, SEEK_CUR);
            if (m_trackPosition) m_position = current;
        }
        // The size logged is what was still missing: a read of 10000 bytes that failed after 4096
        // shows 5904.
        logging::default_section.ErrorFmt("POSIX: Failed to read data. Offset [%1]. Required size [%2].",
                                          current, static_cast<int64_t>(size));
        throw errno_exc_t("POSIX: Failed to read data from the file [%1].", GetPath(), error);
    }
    if (m_perf.read) PerfEvent(perf_event::kReadEnd, {m_fd});
    return total;
}

void posix_file_t::ReadAsync(void* buffer, size_t size, uint64_t offset,
                             const boost::shared_ptr<io::io_async_task_t>& task) {
    if (TryReadAsync(buffer, size, offset, task)) return;
    size_t n = 0;
    try {
        // Only the read stands inside the try. Were Complete in there as well, an exception from
        // it would tell the same task Failed after Complete.
        n = ReadAt(buffer, size, offset);
    } catch (const std::exception& e) {
        task->Failed(e);
        return;
    }
    task->Complete(n);
}

bool posix_file_t::TryReadAsync(void* buffer, size_t size, uint64_t offset,
                                const boost::shared_ptr<io::io_async_task_t>& task) {
    // The kernel's request counts 32 bits: a larger read goes the synchronous way, whole.
    if (!m_asyncRead.load() || size > UINT32_MAX) return false;
    try {
        boost::shared_ptr<CAsyncFileReader> reader;
        {
            // The lock makes concurrent first reads share one reader, and keeps Close from
            // slipping in between the m_closed check and the creation.
            const std::lock_guard<synch::stack_mutex_t> lock(m_readerLock);
            // Closed: the synchronous read fails on the descriptor that is gone.
            if (m_closed) return false;
            if (!m_reader)
                m_reader = CAsyncFileReader::Create(
                    m_fd, static_cast<uint16_t>(GetFileLayerOptions().maxParallelAsyncReadRequestPerFile));
            // The local copy keeps the reader alive after the lock is released, even if Close
            // takes m_reader away meanwhile.
            reader = m_reader;
        }
        reader->ReadAsync(offset, static_cast<uint32_t>(size), buffer,
                          boost::make_shared<io::CAsyncTaskToAsyncIoTaskAdapter>(task, size));
        return true;
    } catch (const std::exception& e) {
        // exchange returns true to one thread only, so reads that fail together log a single
        // message. The reader already made stays in m_reader until Close or the destructor, as its
        // earlier requests may still be running.
        if (m_asyncRead.exchange(false))
            logging::default_section.Error("Can't run async read. Falling back to sync read", e);
        return false;
    }
}

}  // namespace posix
