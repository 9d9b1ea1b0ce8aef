#pragma once

#include <linux/aio_abi.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/exc/exc_base.h"
#include "io/devices/async_file_reader.h"
#include "posix/files/aio_again_backoff.h"
#include "posix/files/file_perf_events.h"
#include "posix/files/kernel_aio_context.h"
#include "threads/events/manual_reset_event.h"
#include "threads/synch/stack_lock.h"

namespace synch {
class thread_t;
}

namespace posix {

// Reads one open file through the kernel's native AIO (raw system calls by way of the file layer's
// table). At most queueDepth reads are in the kernel at once; the rest wait in a queue, oldest first.
// A dispatching thread of its own collects the completions in rounds of at most 100 ms and tells
// each task whether its read delivered every byte.
//
// Any number of threads may call ReadAsync, which never waits for another thread: a read that finds
// every place in flight taken is queued, and the reader issues it as places free. The lock guards the
// queues, the ended flag and its reason, and nothing is waited for under it; a caller whose request
// finds room in flight takes its place under the lock and makes the io_submit without it. Every call
// that passes the AIO context holds a use of it, so the end of the context waits for a submission
// under way and refuses later ones. Tasks are told on the dispatching thread only, and without the
// lock: an outcome is settled under it (the entry moves to the told list, its failure made first, so
// that nothing can be lost between), and told after it is let go. A task may therefore read again, on
// this reader or any other, and may wait for other threads that read through this one. A task is
// never told while the kernel may still write into its buffer: what cannot be cancelled is waited for
// (by destroying the AIO context, which waits) before its task hears of the end. A submission the kernel
// refuses for now (EAGAIN) is tried again later, oldest first, with newer reads waiting behind it, after
// growing pauses, whatever else is in flight (the completions of those go on meanwhile); each read that has
// waited behind the refusals for their bound (aio_again_backoff_t, counted from when they first held it back)
// fails with the reason. A request the kernel refuses otherwise fails at once. Once the dispatching thread
// has ended, ReadAsync refuses new requests. Held through boost::shared_ptr; the last reference may drop on
// the dispatching thread itself (a told task may hold the file that holds the reader).
class CAsyncFileReader : public io::IAsyncFileReader {
    struct construct_key_t {
        explicit construct_key_t() = default;
    };

public:
    // The reader over fd (not owned: the file closes it) with its AIO context of queueDepth entries;
    // io_setup's refusal throws "Can't create aio context".
    static boost::shared_ptr<CAsyncFileReader> Create(int fd, uint16_t queueDepth);

    CAsyncFileReader(construct_key_t, int fd, uint16_t queueDepth);
    // Ends the reader (End), then releases the AIO context. Never throws; failures are logged.
    ~CAsyncFileReader() override;
    // Ends the reader now, for a file that lets its descriptor go: no read reaches the kernel after
    // the call (later ones are refused), the thread ends every request that is left, and, off the
    // dispatching thread, the call returns once the kernel is done with them. On the dispatching
    // thread (a task it tells closes the file) the reads in flight end after that telling returns;
    // the kernel holds the file of each, so the descriptor may close meanwhile. Never throws.
    void End() noexcept;
    CAsyncFileReader(const CAsyncFileReader&) = delete;
    CAsyncFileReader& operator=(const CAsyncFileReader&) = delete;

    // Throws only when the kernel refuses this very request for good, or when the reader has ended;
    // the task is not told then.
    void ReadAsync(uint64_t offset, uint32_t size, void* buffer,
                   const boost::shared_ptr<io::disk::IAsyncIoTask>& task) override;

    struct SAioEntry {
        boost::shared_ptr<iocb> block;
        boost::shared_ptr<io::disk::IAsyncIoTask> task;
        // In flight, but its caller is still handing it to the kernel without the lock (guarded by
        // the reader's lock): only that caller takes it out when the kernel refuses it; the end of the
        // reader tells it after the end of the AIO context, which waits for the submission.
        bool submitting = false;
        // When refusals for now first held it back, if they did before the current run of them
        // (guarded by the reader's lock; see HeldBackSince).
        std::optional<uint64_t> heldBackSince;
        // Set when the entry's outcome, a failure, is settled (before it moves to the told list).
        boost::shared_ptr<exc::exc_base_t> failure;
    };

private:
    using entry_ptr_t = boost::shared_ptr<SAioEntry>;
    using entries_t = std::list<entry_ptr_t>;
    using lock_t = std::unique_lock<synch::stack_mutex_t>;

    void Start();
    // The dispatching thread's loop. True when the reader's last reference dropped on this thread
    // meanwhile (see Release): the reader has ended its requests, and the thread deletes it last.
    bool Dispatch();
    // The deleter of the reader's shared pointer. On the dispatching thread (the last reference sat in
    // a task it told) the reader cannot go yet, as the loop is still running on it: it is marked, and
    // the loop ends it and the thread deletes it. Anywhere else it is deleted at once, and its
    // destructor stops the thread and waits for it.
    void Release();
    bool OnDispatchingThread() const;
    // io_submit of one entry, with or without the lock: 0, or the errno of the refusal.
    int TrySubmit(const SAioEntry& entry);
    // Under the lock: submits pending entries, oldest first, while there is room and the front is not
    // waiting out a pause. A refusal for now (EAGAIN) leaves the entry at the front for a later try
    // (Refused). Another refusal fails that entry alone on the dispatching thread; a caller's thread
    // leaves it at the front for that thread.
    void TopUp(bool onDispatchingThread);
    // Under the lock, after the kernel refused the front pending entry for now: on the dispatching
    // thread, fails the entries, oldest first, that have waited behind the refusals for their bound;
    // then sets when the front is tried again.
    void Refused(bool onDispatchingThread);
    // Under the lock: the kernel took a submission, so the refusals are over.
    void Accepted();
    // Under the lock, while refusals hold entries back: since when they have held this one back.
    uint64_t HeldBackSince(const SAioEntry& entry) const;
    // Removes the entry from inFlight; false when it is not there (already told).
    bool TakeOut(const SAioEntry& entry);
    // Under the lock, on the dispatching thread: settles the outcome of the entry at it in from (a
    // failure, or success when failure is null) and moves it to the settled list, without an
    // allocation: callers make the failure first, so that one that cannot be made leaves the entry
    // where it was, for the end of the reader to tell.
    void Settle(entries_t& from, entries_t::iterator it, boost::shared_ptr<exc::exc_base_t> failure);
    void CompleteEntry(entries_t::iterator it, const io_event& event);
    // Under the lock, on the dispatching thread: settles every entry with the failure and ends the
    // reader.
    void EndAll(const std::exception& e);
    // io_cancel of one entry in flight; true when the kernel gave it back.
    bool TryCancel(const SAioEntry& entry);
    // On the dispatching thread, with the lock held: lets it go, then tells the tasks of the entries
    // settled so far, in the order they were settled. Returns with the lock let go.
    void TellSettled(lock_t& lock);
    static void Tell(const SAioEntry& entry, const std::exception* failure);
    void Event(int id, const iocb& block);

    const int m_fd;
    const uint16_t m_queueDepth;
    // Never held over a telling nor over a wait for another thread but one: the end of the AIO context
    // in EndAll waits for the uses of callers that submit without this lock and need it no more.
    synch::stack_mutex_t m_lock{synch::not_marked(
        "held over the AIO context's end only, whose uses under way are submissions made without it")};
    entries_t m_pending;   // guarded by m_lock
    entries_t m_inFlight;  // guarded by m_lock
    entries_t m_settled;   // guarded by m_lock: outcomes settled and not told yet
    posix_manual_reset_event_t m_stopEvent{false};
    posix_manual_reset_event_t m_wakeEvent{false};
    // Made before the thread starts; its own uses guard every call that passes it.
    std::unique_ptr<kernel_aio_context_t> m_aio;
    // Set when the last reference dropped on the dispatching thread; that thread's only.
    bool m_orphaned = false;
    bool m_ended = false;  // guarded by m_lock
    // Since when the kernel has refused submissions for now, and when the front pending entry is
    // tried again; empty once it takes one. The backoff's clock; guarded by m_lock.
    std::optional<uint64_t> m_refusingSince;
    std::optional<uint64_t> m_retryAt;
    aio_again_backoff_t m_backoff;                   // guarded by m_lock
    boost::shared_ptr<exc::exc_base_t> m_endReason;  // guarded by m_lock; set with m_ended
    SFilePerfFlags m_perf;
    std::atomic<int32_t> m_opCounter{0};
    std::vector<io_event> m_events;                            // the dispatching thread's only
    std::vector<std::pair<uint64_t, const io_event*>> m_done;  // the dispatching thread's only
    std::unique_ptr<synch::thread_t> m_thread;
};

}  // namespace posix
