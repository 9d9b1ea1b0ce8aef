#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/filesys/filesys_browser.h"
#include "fs/filesys/filesys_object.h"
#include "io/buffers/aligned_bounce_buffer.h"
#include "posix/files/posix_file.h"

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

// What a reopening object shares with its asynchronous reads in flight, so that it outlives the
// object while they run. The recursive lock guards pending and reopening.
struct host_file_object_with_reopen_context_t {
    std::recursive_mutex lock;
    int32_t pending = 0;
    bool reopening = false;
    std::condition_variable_any noPending;
    std::condition_variable_any reopenDone;
};

// Wraps the caller's task of one asynchronous read: its end (or its loss) counts the read out of
// the context before the caller's task hears of it. Told once, on the completing thread.
class host_file_object_with_reopen_task_t : public io::io_async_task_t {
public:
    host_file_object_with_reopen_task_t(boost::shared_ptr<io::io_async_task_t> inner,
                                        std::shared_ptr<host_file_object_with_reopen_context_t> context)
        : m_inner(std::move(inner)), m_context(std::move(context)) {}
    // Dropped untold: the caller's task fails with "host_file_object_with_reopen_t: async task
    // finalized unexpectedly".
    ~host_file_object_with_reopen_task_t() override;

    void Complete(uint64_t bytes) override;
    void Failed(const std::exception& e) override;
    // The read was refused before it went and the refusal reaches the caller as an exception: the
    // read is counted out, and the caller's task is told nothing, not even when this is dropped.
    void Disown();

private:
    void Finish();

    boost::shared_ptr<io::io_async_task_t> m_inner;
    std::shared_ptr<host_file_object_with_reopen_context_t> m_context;
    bool m_finalised = false;
};

// A file object over a local file that closes and reopens its file each time TFS12637PeriodGb GiB
// went through it, after its asynchronous reads in flight have ended; reads issued meanwhile wait
// for the reopen. A caller's task may read on through the object when it is told: that thread, which
// may have to tell the reads in flight, waits for neither; while a reopen waits its reads are parked
// and issued once the file is open again, and a reopen due there comes with the next transfer that
// finds no read in flight. With no-cache the file is
// opened for direct I/O, which takes only whole units at aligned addresses; transfers that miss the unit go
// through a bounce buffer widened to whole units, so callers may ask for any offset and length. The
// synchronous operations are for one thread at a time, except DoRead, which any threads may call at
// once; ReadAsync and the completions of its reads may run on
// any thread (the context's lock orders them).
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
    // Waits while a reopen is under way; a closed object fails with the [read] text and leaves the
    // task alone.
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const boost::shared_ptr<io::io_async_task_t>& task) override;

private:
    posix::posix_file_ptr_t File(const char* word) const;
    // Whether the calling thread tells one of the object's reads now.
    bool TellingHere() const;
    void Account(uint64_t bytes);
    // Under the context's lock (held again on return): empties the file, whose reference goes
    // without the lock.
    void LetFileGo(std::unique_lock<std::recursive_mutex>& lock);
    // Under the context's lock: reopens the file when the period is reached, after the reads in
    // flight (see Account), then issues the reads parked meanwhile.
    void ReopenIfDue(std::unique_lock<std::recursive_mutex>& lock);
    // Under the context's lock, which it lets go to issue the read to the open file; false when the
    // read's task was told its failure instead.
    bool Issue(std::unique_lock<std::recursive_mutex>& lock, uint64_t offset, void* buffer, uint32_t length,
               const boost::shared_ptr<io::io_async_task_t>& task);
    // Under the context's lock (held again on return): issues the parked reads, or tells their tasks
    // why they cannot go.
    void IssueParked(std::unique_lock<std::recursive_mutex>& lock);

    // A read issued inside the telling of one of the object's reads while a reopen waits for them.
    struct SParkedRead {
        uint64_t offset;
        void* buffer;
        uint32_t length;
        boost::shared_ptr<io::io_async_task_t> task;
    };
    // Takes the newly opened file and the unit its transfers need (1 without direct I/O).
    void Adopt(posix::posix_file_ptr_t file);
    // One positioned read (the count that arrived, short at the end of the file) and one positioned
    // write of all bytes, through the bounce buffer where the request misses the unit.
    size_t ReadFile(const posix::posix_file_ptr_t& file, uint64_t offset, void* buffer, uint32_t length);
    void WriteFile(const posix::posix_file_ptr_t& file, uint64_t offset, const void* data, uint32_t length);

    posix::posix_file_ptr_t m_file;  // guarded by the context's lock where reads in flight meet it
    std::wstring m_path;
    bool m_readOnly;
    bool m_async;
    bool m_noCache;
    uint64_t m_transferred = 0;
    std::atomic<int64_t> m_position{0};
    std::mutex m_readLock;  // held around one positioned read of the file, nothing waited for under it
    // Its alignment changes only at a reopen, under the context's lock; the synchronous transfers
    // own its block.
    CAlignedBounceBuffer m_bounce{1, false};
    std::shared_ptr<host_file_object_with_reopen_context_t> m_context;
    std::vector<SParkedRead> m_parked;  // guarded by the context's lock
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
