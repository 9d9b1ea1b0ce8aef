#include "posix/files/async_file_reader.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/exc/errno_exc.h"
#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "posix/files/sys_calls.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/long_wait.h"
#include "threads/synch/thread_context.h"
#include "threads/synch/timing.h"
#include "threads/synch/worker_thread.h"

namespace posix {

namespace {

constexpr const char* kThreadName = "Linux file async reader dispatching thread";
constexpr int kEventSubmit = 267;
constexpr int kEventCompleted = 268;
constexpr int kEventFailed = 269;
constexpr int32_t kIdleWaitMs = 1000;
constexpr long kRoundNs = 100000000;  // 100 ms
constexpr int32_t kStopWaitMs = 1814400000;

// Set on the dispatching thread of any reader, for its whole life.
constinit thread_local bool t_dispatching = false;

}  // namespace

boost::shared_ptr<CAsyncFileReader> CAsyncFileReader::Create(int fd, uint16_t queueDepth) {
    // Deleted through Release, which knows whether the dispatching thread drops the last reference.
    boost::shared_ptr<CAsyncFileReader> reader(new CAsyncFileReader(construct_key_t{}, fd, queueDepth),
                                               [](CAsyncFileReader* made) { made->Release(); });
    if (queueDepth == 0) throw errno_exc_t("Can't create aio context", EINVAL);
    reader->m_aio = std::make_unique<kernel_aio_context_t>(queueDepth, "Can't create aio context");
    reader->Start();
    return reader;
}

bool CAsyncFileReader::OnDispatchingThread() const {
    return m_thread && m_thread->IsCurrent();
}

void CAsyncFileReader::Release() {
    if (OnDispatchingThread()) {
        m_orphaned = true;
        return;
    }
    delete this;
}

CAsyncFileReader::CAsyncFileReader(construct_key_t, int fd, uint16_t queueDepth)
    : m_fd(fd), m_queueDepth(queueDepth), m_events(queueDepth) {
    m_perf.Init();
}

void CAsyncFileReader::Start() {
    // A reader made inside a task that another reader's thread tells (the next file of a chain of
    // reads, a reopened file) is made as that thread's creator would have made it: else every such
    // reader would add a thread to the chain of creators that each thread's context keeps.
    const synch::creator_context_scope_t creator(t_dispatching
                                                     ? synch::CThreadContext::GetCurrent()->GetParent()
                                                     : boost::shared_ptr<synch::CThreadContext>());
    // After the deletion the thread touches nothing of the reader.
    m_thread = std::make_unique<synch::thread_t>(
        [this] {
            t_dispatching = true;
            if (Dispatch()) delete this;
        },
        kThreadName);
}

CAsyncFileReader::~CAsyncFileReader() {
    End();
    // On the dispatching thread the loop is over already (the last reference dropped in a task it
    // told): the context goes here, and the thread's object lets the process join the thread.
    if (!OnDispatchingThread()) return;
    try {
        m_thread.reset();
        if (m_aio) {
            const int error = m_aio->End();
            if (error != 0) throw errno_exc_t("Can't destroy aio context", error);
        }
    } catch (const std::exception& e) {
        logging::default_section.ErrorFmt("at %1", std::string("~CAsyncFileReader"), e);
    }
}

void CAsyncFileReader::End() noexcept {
    try {
        const bool here = OnDispatchingThread();
        // The end waits for the thread, which may be telling tasks that need what the caller holds:
        // checked whatever is left to tell, since the lists are empty also while the thread tells
        // what it took out of them.
        if (!here && m_thread) synch::CheckNoLockHeld("the end of a file's asynchronous reader");
        {
            const lock_t lock(m_lock);
            // No read goes to the kernel from now on: later callers are refused, and the thread ends
            // the reads left at its next look.
            if (!m_ended)
                m_endReason = exc::ToExcBase(exc::runtime_exc_t("Device async reader was terminated"));
            m_ended = true;
        }
        m_stopEvent.Set();
        // The thread also wakes from its idle wait, so the stop is seen within one round.
        m_wakeEvent.Set();
        // On the dispatching thread itself (a task it tells ends the file) the loop ends once the
        // telling returns, before anything more goes to the kernel; the reads still in flight end there.
        if (here || !m_thread) return;
        m_thread->WaitOrThrow(synch::LongWaitMs(kStopWaitMs));
        m_thread.reset();
        if (m_aio) {
            const int error = m_aio->End();
            if (error != 0) throw errno_exc_t("Can't destroy aio context", error);
        }
    } catch (const std::exception& e) {
        logging::default_section.ErrorFmt("at %1", std::string("CAsyncFileReader::End"), e);
    }
}

void CAsyncFileReader::Event(int id, const iocb& block) {
    if (!m_perf.read) return;
    PerfEvent(id, {m_fd, static_cast<uint64_t>(block.aio_offset), static_cast<int32_t>(block.aio_nbytes)});
    if (m_perf.flushLimit == 0) return;
    if (m_opCounter.load() > m_perf.flushLimit) {
        FlushPerfLog();
        m_opCounter = 0;
    } else {
        ++m_opCounter;
    }
}

void CAsyncFileReader::ReadAsync(uint64_t offset, uint32_t size, void* buffer,
                                 const boost::shared_ptr<io::disk::IAsyncIoTask>& task) {
    auto block = boost::make_shared<iocb>();
    std::memset(block.get(), 0, sizeof(iocb));
    block->aio_lio_opcode = IOCB_CMD_PREAD;
    block->aio_fildes = static_cast<uint32_t>(m_fd);
    block->aio_buf = reinterpret_cast<uint64_t>(buffer);
    block->aio_nbytes = size;
    block->aio_offset = static_cast<int64_t>(offset);
    auto entry = boost::make_shared<SAioEntry>(SAioEntry{std::move(block), task, false, std::nullopt, {}});

    lock_t lock(m_lock);
    if (m_ended) throw exc::runtime_exc_t("Device async reader was terminated");
    // Behind older reads that wait for room, or for the kernel to take them again.
    if (m_inFlight.size() >= m_queueDepth || !m_pending.empty()) {
        if (m_refusingSince) entry->heldBackSince = aio_again_backoff_t::Now();
        m_pending.push_back(std::move(entry));
        return;
    }
    // The request takes its place in flight now and goes to the kernel without the lock, so that
    // the dispatching thread tells the tasks of completed reads meanwhile instead of waiting for
    // this io_submit.
    entry->submitting = true;
    m_inFlight.push_back(entry);
    lock.unlock();
    const int error = TrySubmit(*entry);
    lock.lock();
    entry->submitting = false;
    if (error == 0) {
        Accepted();
        TopUp(false);
        m_wakeEvent.Set();
        return;
    }
    // Not in flight any more: the end of the reader came meanwhile and told it, after the end of the
    // AIO context had refused this submission.
    if (!TakeOut(*entry)) return;
    if (error == EAGAIN) {
        // The kernel asks to try again later: the dispatching thread does, before younger reads.
        entry->heldBackSince = aio_again_backoff_t::Now();
        m_pending.push_front(std::move(entry));
        Refused(false);
        m_wakeEvent.Set();
        return;
    }
    TopUp(false);
    lock.unlock();
    throw errno_exc_t("Can't run io_submit", error);
}

bool CAsyncFileReader::TakeOut(const SAioEntry& entry) {
    for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it)
        if (it->get() == &entry) {
            m_inFlight.erase(it);
            return true;
        }
    return false;
}

int CAsyncFileReader::TrySubmit(const SAioEntry& entry) {
    Event(kEventSubmit, *entry.block);
    iocb* blocks[1] = {entry.block.get()};
    // An ended context is refused as the kernel refuses a destroyed one.
    const kernel_aio_context_t::use_t use = m_aio->Use();
    if (use && SysCalls().io_submit(use.Get(), 1, blocks) == 1) return 0;
    const int error = use ? errno : EINVAL;
    Event(kEventFailed, *entry.block);
    return error;
}

void CAsyncFileReader::TopUp(bool onDispatchingThread) {
    while (m_inFlight.size() < m_queueDepth && !m_pending.empty()) {
        if (m_retryAt && aio_again_backoff_t::Now() < *m_retryAt) return;
        const int error = TrySubmit(*m_pending.front());
        if (error == 0) {
            Accepted();
            // Moved, not copied: the kernel has it, and an allocation that failed now would lose it.
            m_inFlight.splice(m_inFlight.end(), m_pending, m_pending.begin());
            continue;
        }
        if (error == EAGAIN || !onDispatchingThread) {
            if (error == EAGAIN) Refused(onDispatchingThread);
            if (!onDispatchingThread) m_wakeEvent.Set();
            return;
        }
        // Refused for good: that request fails alone; its caller has long returned. Its task is told
        // before anything more goes to the kernel: it may hold the last reference to the file that
        // holds the reader, whose descriptor another file may have by then.
        Settle(m_pending, m_pending.begin(), exc::ToExcBase(errno_exc_t("Can't run io_submit", error)));
        return;
    }
}

uint64_t CAsyncFileReader::HeldBackSince(const SAioEntry& entry) const {
    // An entry queued before this run of refusals began is held back since its beginning.
    const uint64_t runSince = m_refusingSince.value_or(0);
    return entry.heldBackSince ? std::max(*entry.heldBackSince, runSince) : runSince;
}

void CAsyncFileReader::Refused(bool onDispatchingThread) {
    const uint64_t now = aio_again_backoff_t::Now();
    if (!m_refusingSince) m_refusingSince = now;
    while (!m_pending.empty()) {
        const uint64_t since = HeldBackSince(*m_pending.front());
        // Outcomes are settled on the dispatching thread only: a caller's thread leaves an entry whose
        // bound is over to the next try there, which comes at once.
        if (onDispatchingThread && aio_again_backoff_t::IsOver(since, now)) {
            Settle(m_pending, m_pending.begin(), exc::ToExcBase(KernelRefusedForWantOfResources()));
            continue;
        }
        m_retryAt = now + static_cast<uint64_t>(std::max(0, m_backoff.NextPause(since, now)));
        return;
    }
    m_retryAt.reset();
}

void CAsyncFileReader::Accepted() {
    m_refusingSince.reset();
    m_retryAt.reset();
    m_backoff.Reset();
}

bool CAsyncFileReader::TryCancel(const SAioEntry& entry) {
    // The use ends with the call: the task told later may end a context of its own, which no thread
    // holding a use may do.
    const kernel_aio_context_t::use_t use = m_aio->Use();
    io_event result{};
    return use && SysCalls().io_cancel(use.Get(), entry.block.get(), &result) == 0;
}

void CAsyncFileReader::Settle(entries_t& from, entries_t::iterator it,
                              boost::shared_ptr<exc::exc_base_t> failure) {
    (*it)->failure = std::move(failure);
    m_settled.splice(m_settled.end(), from, it);
}

void CAsyncFileReader::TellSettled(lock_t& lock) {
    // Taken as a whole, without a copy: a task told below may queue reads, which settle later.
    entries_t settled;
    settled.swap(m_settled);
    lock.unlock();
    for (const entry_ptr_t& entry : settled)
        Tell(*entry, entry->failure.get());
    // The entries go after the tellings, still without the lock: a task may hold the last reference
    // to the file that holds this reader (see Release).
}

void CAsyncFileReader::Tell(const SAioEntry& entry, const std::exception* failure) {
    try {
        if (failure)
            entry.task->Failed(*failure);
        else
            entry.task->Complete();
    } catch (const std::exception& e) {
        logging::default_section.Error("CAsyncFileReader: the completion task of a read has failed.", e);
    }
}

void CAsyncFileReader::CompleteEntry(entries_t::iterator it, const io_event& event) {
    const iocb& block = *(*it)->block;
    if (event.res2 != 0) {
        Event(kEventFailed, block);
        const int error = static_cast<int>(event.res2 < 0 ? -event.res2 : event.res2);
        Settle(m_inFlight, it,
               exc::ToExcBase(errno_exc_t("Failed to complete aio read request with error", error)));
    } else if (event.res >= 0 && static_cast<uint64_t>(event.res) == block.aio_nbytes) {
        Event(kEventCompleted, block);
        Settle(m_inFlight, it, {});
    } else {
        Event(kEventFailed, block);
        Settle(m_inFlight, it,
               exc::ToExcBase(exc::runtime_exc_t(
                   FormatMessage("Failed to complete aio read request. Read '%1' bytes, wanted '%2'",
                                 static_cast<int64_t>(event.res), static_cast<uint64_t>(block.aio_nbytes)))));
    }
}

bool CAsyncFileReader::Dispatch() {
    const exc::runtime_exc_t terminated("Device async reader was terminated");
    // Under the lock: ends every request and tells their tasks; the loop is over.
    const auto end = [&](lock_t& lock, const std::exception& reason) {
        EndAll(reason);
        TellSettled(lock);
    };
    try {
        for (;;) {
            size_t count = 0;
            bool pending = false;
            // How long the front pending read waits out its pause before its next try; -1: none.
            int64_t untilRetry = -1;
            {
                lock_t lock(m_lock);
                if (m_stopEvent.IsSet()) {
                    end(lock, terminated);
                    return false;
                }
                TopUp(true);
                count = m_inFlight.size();
                pending = !m_pending.empty();
                if (pending && m_retryAt) {
                    const uint64_t now = aio_again_backoff_t::Now();
                    untilRetry = *m_retryAt > now ? static_cast<int64_t>(*m_retryAt - now) : 0;
                }
                const bool told = !m_settled.empty();
                TellSettled(lock);
                // A refused read told just now may have held the last reference.
                if (m_orphaned) {
                    lock.lock();
                    end(lock, terminated);
                    return true;
                }
                // The top-up stops at a read refused for good: the reads behind it go now.
                if (told && pending) continue;
            }
            if (count == 0) {
                // A new read does not cut the pause short (it waits behind the refused ones); the stop
                // is seen after it.
                if (untilRetry > 0)
                    synch::Sleep(static_cast<int32_t>(untilRetry));
                else if (!pending)
                    m_wakeEvent.WaitAndReset(kIdleWaitMs);
                continue;
            }
            int received = 0;
            int error = 0;
            {
                // Only this thread ends the context while it runs, so the use is always granted here.
                const kernel_aio_context_t::use_t use = m_aio->Use(kernel_aio_context_t::use_kind_t::wait);
                // A round ends in time for the next try of a refused read, whatever else is in flight.
                timespec timeout{0, kRoundNs};
                if (untilRetry >= 0 && count < m_queueDepth)
                    timeout.tv_nsec = std::min<long>(kRoundNs, static_cast<long>(untilRetry) * 1000000L);
                if (use)
                    received = SysCalls().io_getevents(use.Get(), 1, static_cast<long>(count),
                                                       m_events.data(), &timeout);
                else
                    received = -1;
                error = use ? errno : EINVAL;
            }
            if (received < 0) {
                // A signal cut the wait short; nothing was taken.
                if (error == EINTR) continue;
                throw errno_exc_t("Can't execute io_getevents", error);
            }
            // The completions indexed by their control block's address (sorted, searched in halves),
            // in storage the thread keeps from round to round.
            m_done.clear();
            for (size_t i = 0; i < std::min<size_t>(static_cast<size_t>(received), count); ++i)
                m_done.emplace_back(m_events[i].obj, &m_events[i]);
            std::sort(m_done.begin(), m_done.end());
            lock_t lock(m_lock);
            size_t left = m_done.size();
            for (auto it = m_inFlight.begin(); it != m_inFlight.end() && left > 0;) {
                const uint64_t address = reinterpret_cast<uint64_t>((*it)->block.get());
                const auto found = std::lower_bound(m_done.begin(), m_done.end(), address,
                                                    [](const std::pair<uint64_t, const io_event*>& done,
                                                       uint64_t key) { return done.first < key; });
                if (found == m_done.end() || found->first != address || found->second == nullptr) {
                    ++it;
                    continue;
                }
                const io_event* event = found->second;
                found->second = nullptr;
                --left;
                CompleteEntry(it++, *event);
            }
            // Reads that come from now on set it again; with nothing left the next round waits.
            m_wakeEvent.Reset();
            TellSettled(lock);
            // A told task held the last reference (Release): nobody can read through the reader any
            // more, and its end falls to this thread.
            if (m_orphaned) {
                lock.lock();
                end(lock, terminated);
                return true;
            }
        }
    } catch (const std::exception& e) {
        logging::default_section.Error("Failed to dispatch pending requests", e);
        try {
            lock_t lock(m_lock);
            end(lock, e);
        } catch (const std::exception& inner) {
            logging::default_section.Error("Failed to end the pending requests", inner);
        }
        return m_orphaned;
    }
}

void CAsyncFileReader::EndAll(const std::exception& e) {
    m_ended = true;
    m_endReason = exc::ToExcBase(e);
    while (!m_pending.empty())
        Settle(m_pending, m_pending.begin(), m_endReason);
    // A cancelled read is over. One the kernel still holds (io_cancel refuses most file reads) ends
    // only when the context is destroyed, which waits for it, as it waits for a submission under
    // way and refuses later ones: the buffers are free after that alone.
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        if ((*it)->submitting || !TryCancel(**it)) {
            ++it;
            continue;
        }
        Event(kEventFailed, *(*it)->block);
        Settle(m_inFlight, it++, m_endReason);
    }
    if (m_inFlight.empty()) return;
    const int error = m_aio->End();
    if (error != 0)
        logging::default_section.Error("Unable to cancel all async read events",
                                       errno_exc_t("Can't destroy aio context", error));
    while (!m_inFlight.empty()) {
        Event(kEventFailed, *m_inFlight.front()->block);
        Settle(m_inFlight, m_inFlight.begin(), m_endReason);
    }
}

}  // namespace posix
