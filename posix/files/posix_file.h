#pragma once

#include <sys/types.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/text/str.h"
#include "io/devices/io_dev.h"
#include "posix/files/file_open_params.h"
#include "posix/files/file_perf_events.h"
#include "posix/files/io_file.h"
#include "threads/synch/stack_lock.h"

namespace io {
class io_async_task_t;
}

namespace posix {

class CAsyncFileReader;
class new_file_t;
struct file_identity_t;
class posix_file_t;
using posix_file_ptr_t = boost::shared_ptr<posix_file_t>;
using stream_size_t = uint64_t;
using stream_pos_t = uint64_t;

// Throws the refusal of a flush after a failed fsync of the file at path, with that fsync's errno:
// Linux reports a lost writeback to one fsync only, so a later one that succeeds would claim what
// was written before it durable.
[[noreturn]] void ThrowFlushAfterFailedFsync(const std::string& path, int error);

// A file on Linux: an open descriptor and the path it was opened from. Reads and writes finish
// partial transfers, resume after EINTR, and retry the NFS restart error 512 (and, for writes,
// EIO) by seeking back to a tracked position; every operation sends its performance events and
// failures name the file. It is also an I/O device, so binary streams can sit on it.
//
// Files are opened only through the static factories and held through boost::shared_ptr; the
// descriptor is closed when the last reference goes. The operations at the shared position (Read,
// Write, the seeks) serve one caller at a time: the position is not locked. The positioned ones
// (ReadAt, WriteAt, ReadAsync) never touch it, and any number of threads may make them at once, beside
// each other and beside one caller of the others: the operation counter, which decides when the
// process-wide performance log is flushed, has a lock of its own (m_opCounterLock), the reader is made
// under m_readerLock, and the switch to synchronous reads is atomic.
class posix_file_t : public IIoFile, public ::io::io_dev_t, public ::io::closeable_dev_t {
    struct construct_key_t {
        explicit construct_key_t() = default;
    };
    // Opens its files through OpenForCreation.
    friend class new_file_t;

public:
    // Every factory first asks the files-access policy (a refusal throws before anything is
    // opened), gives the path's narrow form to the system calls, keeps the path as given, and
    // throws posix::errno_exc_t naming the file when the open fails. The direct variants fall back
    // to ordinary I/O where the file system refuses O_DIRECT (IsDirectIo tells). The four opens of
    // data files (OpenFile4Read, OpenFile4ReadWrite and their direct forms), which open the paths that
    // disk images and descriptors name, never wait at the open and refuse what is neither a regular
    // file nor a device (a FIFO, a socket, a directory).
    static posix_file_ptr_t OpenFile4Read(const util::str_t& path, bool ignored = false,
                                          bool asyncRead = false);
    static posix_file_ptr_t OpenFile4ReadDirect(const util::str_t& path, bool ignored = false,
                                                bool asyncRead = false);
    static posix_file_ptr_t OpenFile4ReadWrite(const util::str_t& path, bool ignored, bool asyncRead);
    static posix_file_ptr_t OpenFile4ReadWrite(const util::str_t& path, bool asyncRead = false);
    static posix_file_ptr_t OpenFile4ReadWriteDirect(const util::str_t& path, bool asyncRead = false);
    static posix_file_ptr_t OpenFile4ReadWriteSync(const util::str_t& path);
    static posix_file_ptr_t OpenFile4Write(const util::str_t& path);
    static posix_file_ptr_t OpenFile(const util::str_t& path, bool readOnly, bool asyncRead);
    // An existing regular file for reading and writing, never through a link: the entry is looked at
    // (lstat) before it is opened (O_NOFOLLOW|O_NOCTTY, without waiting) and confirmed by the
    // descriptor (fstat) after. A link at the path refuses with "A symbolic link stands at [<path>]:
    // nothing is written through it, and it is left as it was.", a directory with EISDIR, anything
    // else that is no regular file with its kind (posix::NotRegularFileText), all without being
    // opened. What remains: a node renamed over the path between the look and the open is opened
    // before the fstat refuses it, and a regular file renamed there is refused as another file; each
    // failure adds "POSIX: Failed to open file [<path>] for read/write access.".
    static posix_file_ptr_t OpenRegularFile4ReadWrite(const util::str_t& path);
    // Mode 0 means 0666; the process umask applies.
    static posix_file_ptr_t CreateOrOpenFile(const util::str_t& path, bool noPerfEvents = false,
                                             mode_t mode = 0);
    static posix_file_ptr_t CreateOrOpenFile4Append(const util::str_t& path, bool noPerfEvents = false);
    // Preallocates preallocateSize bytes (when not 0) and leaves the position at 0.
    static posix_file_ptr_t CreateFile(const util::str_t& path, uint64_t preallocateSize,
                                       bool truncate = false);
    static posix_file_ptr_t CreateFileDirect(const util::str_t& path, uint64_t preallocateSize,
                                             bool truncate = false);
    static posix_file_ptr_t CreateOrOpenFileDirect(const util::str_t& path, bool noPerfEvents = false);
    // Takes over an open descriptor; the file closes it.
    static posix_file_ptr_t FromDescriptor(int fd, const util::str_t& path, bool asyncRead = false,
                                           bool noPerfEvents = false);
    // The open flags from the record; mode 0 means 0666.
    static posix_file_ptr_t OpenFile(const util::str_t& path, const SFileOpenParams& params, mode_t mode = 0);

    // Sparse files are not available on this device: both always throw.
    static posix_file_ptr_t SparseFileCreate(const util::str_t& path, stream_size_t zeroesSize);
    static void SparseFileSetZeroData(posix_file_ptr_t handle, stream_pos_t offset, stream_size_t length);

    // For the factories only.
    posix_file_t(construct_key_t, int fd, const util::str_t& path, bool asyncRead, bool directIo,
                 bool noPerfEvents, bool wantPositionTracking);
    ~posix_file_t() override;
    posix_file_t(const posix_file_t&) = delete;
    posix_file_t& operator=(const posix_file_t&) = delete;

    int GetFd() const { return m_fd; }
    const util::str_t& GetFilePath() const { return m_path; }
    bool IsDirectIo() const { return m_directIo; }
    bool IsAsyncRead() const { return m_asyncRead.load(); }
    // Whether the file keeps its own position (not with O_APPEND or asynchronous reads).
    bool IsPositionTracked() const { return m_trackPosition; }
    // The offset the descriptor should be at; -1 when unknown (not tracked, or after a failed
    // write or seek). Retries after EIO and the NFS restart error need it.
    int64_t GetTrackedPosition() const { return m_position; }
    // Stops timing reads and writes in the workload counters, for good (the log files do this:
    // their own writes are not the process's work).
    void DisableWorkloadAccounting() { m_workloadAccounting = false; }

    const std::string& GetPath() const override;
    uint64_t GetSize() override;
    void Write(size_t size, const void* data) override;
    size_t Read(void* buf, size_t size) override;
    // The device form: all bytes or a failure, so the count is always size.
    size_t Write(const void* data, size_t size) override;
    // Positioned (pread/pwrite): the shared position stays where it is. ReadAt reads up to size bytes
    // at offset, fewer only at the end of the file; WriteAt writes all of them or throws, asking again
    // at the offset after EIO and the NFS restart error as Write does.
    size_t ReadAt(void* buf, size_t size, uint64_t offset);
    void WriteAt(const void* data, size_t size, uint64_t offset);

    int64_t Seek(int64_t distance, int whence);
    int64_t SetPosition(int64_t offset);
    int64_t SetPositionFromCurrent(int64_t distance);
    int64_t SetPositionFromEnd(int64_t distance);
    int64_t GetPosition();
    // Reads size bytes at offset into buffer and tells task how many arrived. With asynchronous reads
    // on, through the file's native-AIO reader (made on first use, with MaxParallelAsyncReadRequestPerFile
    // requests in the kernel at once): the task is told later on the reader's thread, and buffer must
    // stay valid until then. Where the reader cannot be made or refuses, the failure is logged once
    // and the file reads synchronously from then on. A failure of a synchronous read reaches the
    // task; nothing is thrown.
    void ReadAsync(void* buffer, size_t size, uint64_t offset,
                   const boost::shared_ptr<io::io_async_task_t>& task);
    void SetSize(uint64_t newSize);
    // fsync. After a failed one every later Flush of this object throws ThrowFlushAfterFailedFsync's
    // refusal with the failed fsync's errno and calls no fsync again (writes are still taken).
    void Flush();
    // The errno of the fsync that failed first; 0 while none failed.
    int GetFlushError() const;
    // Closes the descriptor now, after ending the asynchronous reader (its reads left are told the
    // end, and none of them reaches the number afterwards); later reads fail. A second Close fails
    // with EBADF.
    void Close() override;
    // Makes length bytes at destinationOffset share the extents of source at sourceOffset.
    void CloneRange(uint64_t destinationOffset, const posix_file_ptr_t& source, uint64_t sourceOffset,
                    uint64_t length);
    // The host back-end's file items call this when they let a file go; this device caches
    // nothing, so there is nothing to drop.
    void DropCaches() {}

private:
    // Takes over fd: when the object cannot be made, fd is closed.
    static posix_file_ptr_t Make(int fd, const util::str_t& path, bool asyncRead, bool directIo,
                                 bool noPerfEvents, bool wantPositionTracking);
    static posix_file_ptr_t CreatePreallocated(const util::str_t& path, uint64_t preallocateSize, int flags);
    // Opens the path for a creation without changing what stands there: a file made by this very open
    // (O_CREAT|O_EXCL|O_NOFOLLOW), or, unless exclusive, a regular file found there, looked at (lstat)
    // before it is opened (O_NOFOLLOW|O_NOCTTY, without waiting) and confirmed by the descriptor
    // (fstat) after. A FIFO, a device or a socket that the look finds is refused without being opened;
    // what remains is a node renamed over the path between the look and the open, which is opened (it
    // does not wait, nor becomes the process's terminal, but the open of some devices has effects of its
    // own) and then refused by the fstat: nothing is written into it, nor is it emptied. A link there,
    // or an entry that changes between the look and the open, makes it try again, up to
    // kCreationAttempts times; a link that stays refuses, naming the path. identity learns which file
    // was opened, and whether this open made it, before any later step can fail. A file the open makes
    // gets permissions (the umask applies).
    static posix_file_ptr_t OpenForCreation(const util::str_t& path, bool exclusive, mode_t permissions,
                                            file_identity_t& identity);

    void CountOperation();
    // The read and write loops; at is the file offset of a positioned transfer, nullptr for the shared
    // position.
    size_t ReadLoop(void* buf, size_t size, const uint64_t* at);
    void WriteLoop(const void* data, size_t size, const uint64_t* at);
    bool TryReadAsync(void* buffer, size_t size, uint64_t offset,
                      const boost::shared_ptr<io::io_async_task_t>& task);
    int64_t SeekWithEvents(int64_t distance, int whence);

    int m_fd;
    util::str_t m_path;
    SFilePerfFlags m_perf;
    int32_t m_opCounter = 0;
    // Guards m_opCounter; held over nothing else.
    synch::stack_mutex_t m_opCounterLock{synch::not_marked("held over a counter's step only")};
    int64_t m_position;  // -1: unknown; the shared position's callers only
    std::atomic<bool> m_asyncRead;
    std::atomic<int> m_flushError{0};  // the errno of the first failed fsync; 0 while none failed
    // Guards m_reader and m_closed. The reader is made under it, and ended and let go without it.
    synch::stack_mutex_t m_readerLock{"POSIX file's reader"};
    boost::shared_ptr<CAsyncFileReader> m_reader;  // made by the first ReadAsync
    bool m_closed = false;                         // Close was called: no reader any more
    bool m_directIo;
    bool m_workloadAccounting = true;
    bool m_trackPosition;
};

}  // namespace posix
