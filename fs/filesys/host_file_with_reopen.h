#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fs/filesys/filesys_browser.h"
#include "fs/filesys/filesys_object.h"
#include "posix/files/posix_file.h"
#include "threads/synch/stack_lock.h"

namespace filesys {

// The two agent options of the periodic reopen, read afresh at every use.
struct SReopenOptions {
    int32_t periodGb = 2;  // TFS12637PeriodGb: reopen once this many GiB went through; below 0 never
    int32_t delayMs = 0;   // TFS12637DelayMs: pause between close and reopen; 0 or less none
};
using reopen_options_source_t = SReopenOptions (*)();
// Installs a source of the two options (nullptr: the agent option set's) and returns the previous
// one; tests install their own.
reopen_options_source_t SetReopenOptionsSource(reopen_options_source_t source) noexcept;
SReopenOptions GetReopenOptions() noexcept;

// How the object issues an asynchronous read on its file (nullptr: the file's own ReadAsync). Tests
// install one that completes its reads when they say; returns the previous one.
using reopen_async_read_t = void (*)(const posix::posix_file_ptr_t& file, void* buffer, size_t length,
                                     uint64_t offset, const boost::shared_ptr<io::io_async_task_t>& task);
reopen_async_read_t SetReopenAsyncReadSeam(reopen_async_read_t read) noexcept;

// One opening of the file: the descriptor and the unit its transfers need (1 without direct I/O).
// Every transfer and every read in flight holds the opening it went to, so that the descriptor is
// closed when the object has let it go and its last read has ended, whichever comes last. Does not
// change after it is made. Its last reference may drop under a caller's locks (a disk's, over a
// transfer through the object): the file it lets go ends its reader, which waits for the reader's
// thread, and that wait is safe there, since by then every caller's task of the opening's reads has
// been told and let go (the destructor says why).
struct host_file_opening_t {
    host_file_opening_t() = default;
    ~host_file_opening_t();
    host_file_opening_t(const host_file_opening_t&) = delete;
    host_file_opening_t& operator=(const host_file_opening_t&) = delete;

    posix::posix_file_ptr_t file;
    uint32_t unit = 1;
    bool direct = false;
    bool asyncReads = false;  // opened for asynchronous reads: the file may have a reader
    // Written (or resized) through since the last flush of this opening began.
    mutable std::atomic<bool> written{false};
    // Set by the reopen that let the opening go (under the object's lock, before it let its reference
    // go): the object's first flush failure, which the opening's end records its own in.
    mutable std::shared_ptr<std::atomic<int>> retiredFlushError;

private:
    // The end of an opening a reopen let go: flushes it when it was written since its last flush, and
    // closes it, checked, when it has no asynchronous reader (whose end would wait for its thread);
    // a failure of either is recorded in retiredFlushError and logged.
    void Retire() const noexcept;
};
using host_file_opening_ptr_t = std::shared_ptr<const host_file_opening_t>;

// Wraps the caller's task of one asynchronous read and holds the opening the read went to until the
// caller's task has been told. Told once, on the completing thread, which lets the caller's task go
// and then the opening as the telling ends (thrown or not).
class host_file_object_with_reopen_task_t : public io::io_async_task_t {
public:
    host_file_object_with_reopen_task_t(boost::shared_ptr<io::io_async_task_t> inner,
                                        host_file_opening_ptr_t opening)
        : m_inner(std::move(inner)), m_opening(std::move(opening)) {}
    // Dropped untold: the caller's task fails with "host_file_object_with_reopen_t: async task
    // finalized unexpectedly".
    ~host_file_object_with_reopen_task_t() override;

    void Complete(uint64_t bytes) override;
    void Failed(const std::exception& e) override;
    // The read was refused before it went and the refusal reaches the caller as an exception: the
    // caller's task is told nothing, not even when this is dropped.
    void Disown() { m_finalised = true; }

private:
    struct release_t;

    boost::shared_ptr<io::io_async_task_t> m_inner;
    host_file_opening_ptr_t m_opening;
    bool m_finalised = false;
};

// A file object over a local file that closes and reopens its file each time TFS12637PeriodGb GiB
// went through it. The reopen waits for no read in flight: the transfer that reaches the period lets
// the old opening go (its descriptor closes when its last read ends, at once when none is in flight),
// pauses TFS12637DelayMs, and opens the file again; transfers that come meanwhile wait for the new
// opening and go to it. With no-cache the file is opened for direct I/O, which takes only whole units
// at aligned addresses; transfers that miss the unit go through a bounce block of their own widened to
// whole units, so callers may ask for any offset and length.
//
// Threads: every transfer is positioned (never through the descriptor's position), so any number of
// threads may read, synchronously or not, beside one writer; writes go one at a time under
// m_writeLock (one that patches partial units would lose a write beside it into the same unit). The
// calls that use the object's own position (ngiRead, ngiWrite, ngiSeek) are for one thread at a
// time, and so are Resize and Flush. m_lock guards the
// opening, the count towards the period, the reopen under way and the closed state. It is the last
// lock any thread takes, and it is held over no step of the reopen: the transfer that reaches the
// period takes the opening out and marks the reopen under it, then lets the old opening go, pauses and
// opens without it. No last reference of an opening goes under a lock of ours: it ends the file's
// reader, which waits for the reader's thread. A transfer that meets a reopen waits for its end (as it
// would for a lock the reopen held), and goes to the new opening. A caller's task may read on through
// the object when it is told.
//
// Flushes: a failed fsync is the object's, not only its opening's. Linux reports a lost writeback to
// one fsync only, and the fsync of a descriptor opened later would succeed without it; so once a
// flush failed, every later flush of the object, on any opening, throws the POSIX file's refusal
// (posix::ThrowFlushAfterFailedFsync, with the failed fsync's errno) without an fsync, until the
// file is opened by a new object. Writes go on, as they do on a POSIX file. No lock is held over
// the fsync. The old opening of a reopen, at its last reference (where the reopen lets it go, or
// where the last transfer or read in flight on it ends), is flushed when it was written since its
// last flush, and closed checked, since close() may report (and so consume) the writeback error the
// fsync of the new descriptor would not hear of: a failure of either counts as a failed fsync of the
// object, and the transfer that brought the reopen on goes on. (The openings of an object opened for
// asynchronous reads are flushed but close unchecked: the end of their reader may wait for its
// thread.)
class host_file_object_with_reopen_t : public filesys_object_t {
public:
    host_file_object_with_reopen_t(const std::wstring& path, bool readOnly, bool async, bool noCache = false);
    ~host_file_object_with_reopen_t() override;

    uint64_t DoGetSize() override;
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override;
    uint32_t DoWrite(uint64_t offset, const void* data, uint32_t length) override;
    bool DoClose() override;
    std::string ToString() const override;
    void DoResize(uint64_t newSize) override;
    void DoFlush() override;
    void ngiRead(void* buffer, uint32_t length) override;
    void ngiWrite(const void* data, uint32_t length) override;
    uint64_t GetPosition() override;
    void ngiSeek(uint64_t position) override;
    // A closed object fails with the [read] text and leaves the task alone.
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const boost::shared_ptr<io::io_async_task_t>& task) override;

private:
    // The opening transfers go to now, or the closed failure naming the operation's word (and the
    // failed reopen that closed the object, with its cause).
    host_file_opening_ptr_t Opening(const char* word) const;
    host_file_opening_ptr_t Open() const;
    // Counts bytes towards the period and reopens the file when it is reached; a failed reopen leaves
    // the object closed and throws its failure.
    void Account(uint64_t bytes);
    // One positioned read (the count that arrived, short at the end of the file) and one positioned
    // write of all bytes, through a bounce block where the request misses the unit.
    static size_t ReadFile(const host_file_opening_t& opening, uint64_t offset, void* buffer,
                           uint32_t length);
    static void WriteFile(const host_file_opening_t& opening, uint64_t offset, const void* data,
                          uint32_t length);

    std::wstring m_path;
    bool m_readOnly;
    bool m_async;
    bool m_noCache;
    mutable synch::stack_mutex_t m_lock{"reopening host file"};
    // Told when a reopen ends; waited on with m_lock.
    mutable std::condition_variable_any m_reopened;
    host_file_opening_ptr_t m_opening;  // guarded by m_lock; empty once closed and while reopening
    std::string m_filePath;             // the path as the openings' files name it; does not change
    // The errno of the first fsync that failed, on whichever opening; 0 while none failed.
    // Shared with the openings reopens let go, whose last reference may come after the object's end.
    const std::shared_ptr<std::atomic<int>> m_flushError = std::make_shared<std::atomic<int>>(0);
    std::string m_reopenFailure;  // guarded by m_lock: why a reopen left the object closed
    uint64_t m_transferred = 0;   // guarded by m_lock
    bool m_reopening = false;     // guarded by m_lock
    bool m_closed = false;        // guarded by m_lock: DoClose came
    // One write at a time; held over the synchronous write alone.
    synch::stack_mutex_t m_writeLock{"reopening host file write"};
    std::atomic<uint64_t> m_position{0};
};

// Opens reopening host file objects under a root folder (names resolved as the host browser does);
// symbolic links and other non-regular entries count as missing. Any thread.
class host_file_browser_with_reopen_t : public filesys_browser_t {
public:
    host_file_browser_with_reopen_t(const std::wstring& root, bool readOnly, bool async = false,
                                    bool noCache = false);

    int32_t GetItemType(const std::wstring& path) override;
    filesys_object_ptr_t CreateOrOpenFile(const std::wstring& path) override;
    filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) override;
    std::wstring GetDescription() override { return L"Host file system browser with reopen algorithm"; }
    bool IsReadOnly() override { return m_readOnly; }
    filesys_browser_ptr_t CloneReadOnly() override;

private:
    bool m_readOnly;
    bool m_async;
    bool m_noCache;
    std::wstring m_root;
};

}  // namespace filesys
