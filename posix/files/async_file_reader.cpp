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
#include "threads/synch/long_wait.h"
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

}  // namespace

boost::shared_ptr<CAsyncFileReader> CAsyncFileReader::Create(int fd, uint16_t queueDepth) {
    auto reader = boost::make_shared<CAsyncFileReader>(construct_key_t{}, fd, queueDepth);
    aio_context_t context = 0;
    if (queueDepth == 0 || SysCalls().io_setup(queueDepth, &context) != 0)
        throw errno_exc_t("Can't create aio context", queueDepth == 0 ? EINVAL : errno);
    reader->m_aioContext = context;
    reader->Start();
    return reader;
}

CAsyncFileReader::CAsyncFileReader(construct_key_t, int fd, uint16_t queueDepth)
    : m_fd(fd), m_queueDepth(queueDepth), m_events(queueDepth) {
    m_perf.Init();
}

void CAsyncFileReader::Start() {
    m_thread = std::make_unique<synch::thread_t>([this] { Dispatch(); }, kThreadName);
}

CAsyncFileReader::~CAsyncFileReader() {
    try {
        m_stopEvent.Set();
        // The thread also wakes from its idle wait, so the stop is seen within one round.
        m_wakeEvent.Set();
        if (m_thread) {
            m_thread->WaitOrThrow(synch::LongWaitMs(kStopWaitMs));
            m_thread.reset();
        }
        if (m_aioContext != 0) {
            const aio_context_t context = m_aioContext;
            m_aioContext = 0;
            if (SysCalls().io_destroy(context) != 0) throw errno_exc_t("Can't destroy aio context", errno);
        }
    } catch (const std::exception& e) {
        logging::default_section.ErrorFmt("at %1", std::string("~CAsyncFileReader"), e);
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
    auto entry = boost::make_shared<SAioEntry>(SAioEntry{std::move(block), task});

    lock_t lock(m_lock);
    if (m_ended) throw exc::runtime_exc_t("Device async reader was terminated");
    if (m_inFlight.size() >= m_queueDepth) {
        m_pending.push_back(std::move(entry));
        return;
    }
    // The request takes its place in flight now and goes to the kernel without the lock, so that
    // the dispatching thread tells the tasks of completed reads meanwhile instead of waiting for
    // this io_submit.
    entry->submitting = true;
    m_inFlight.push_back(entry);
    const aio_context_t context = m_aioContext;
    lock.unlock();
    std::exception_ptr refusal;
    try {
        Submit(*entry, context);
    } catch (const std::exception&) {
        refusal = std::current_exception();
    }
    lock.lock();
    entry->submitting = false;
    if (refusal) {
        // Nobody else takes a request out while its submission is under way.
        TakeOut(*entry);
        TopUp();
        lock.unlock();
        std::rethrow_exception(refusal);
    }
    if (m_ended) {
        // The end of the reader left this request to its caller and destroyed the AIO context,
        // which waited for it: unless the dispatching thread told it first, it is told here.
        if (TakeOut(*entry)) Tell(*entry, m_endReason.get());
        return;
    }
    TopUp();
    m_wakeEvent.Set();
}

bool CAsyncFileReader::TakeOut(const SAioEntry& entry) {
    for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it)
        if (it->get() == &entry) {
            m_inFlight.erase(it);
            return true;
        }
    return false;
}

void CAsyncFileReader::Submit(const SAioEntry& entry, aio_context_t context) {
    Event(kEventSubmit, *entry.block);
    iocb* blocks[1] = {entry.block.get()};
    if (SysCalls().io_submit(context, 1, blocks) != 1) {
        const int error = errno;
        Event(kEventFailed, *entry.block);
        throw errno_exc_t("Can't run io_submit", error);
    }
}

void CAsyncFileReader::TopUp() {
    // A refused submission fails that request alone: the caller whose request it is has long returned.
    while (m_inFlight.size() < m_queueDepth && !m_pending.empty()) {
        const entry_ptr_t entry = m_pending.front();
        m_pending.pop_front();
        try {
            Submit(*entry, m_aioContext);
        } catch (const std::exception& e) {
            Tell(*entry, &e);
            continue;
        }
        m_inFlight.push_back(entry);
    }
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

void CAsyncFileReader::CompleteEntry(const SAioEntry& entry, const io_event& event) {
    const iocb& block = *entry.block;
    if (event.res2 != 0) {
        Event(kEventFailed, block);
        const int error = static_cast<int>(event.res2 < 0 ? -event.res2 : event.res2);
        const errno_exc_t failure("Failed to complete aio read request with error", error);
        Tell(entry, &failure);
    } else if (event.res >= 0 && static_cast<uint64_t>(event.res) == block.aio_nbytes) {
        Event(kEventCompleted, block);
        Tell(entry, nullptr);
    } else {
        Event(kEventFailed, block);
        const exc::runtime_exc_t failure(
            FormatMessage("Failed to complete aio read request. Read '%1' bytes, wanted '%2'",
                          static_cast<int64_t>(event.res), static_cast<uint64_t>(block.aio_nbytes)));
        Tell(entry, &failure);
    }
}

void CAsyncFileReader::Dispatch() {
    try {
        for (;;) {
            if (m_stopEvent.IsSet()) {
                const lock_t lock(m_lock);
                EndAll(exc::runtime_exc_t("Device async reader was terminated"));
                return;
            }
            size_t count = 0;
            bool pending = false;
            {
                const lock_t lock(m_lock);
                TopUp();
                count = m_inFlight.size();
                pending = !m_pending.empty();
            }
            if (count == 0) {
                if (!pending) m_wakeEvent.WaitAndReset(kIdleWaitMs);
                continue;
            }
            timespec timeout{0, kRoundNs};
            const int received =
                SysCalls().io_getevents(m_aioContext, 1, static_cast<long>(count), m_events.data(), &timeout);
            if (received < 0) {
                const int error = errno;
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
            size_t left = m_done.size();
            const lock_t lock(m_lock);
            for (auto it = m_inFlight.begin(); it != m_inFlight.end() && left > 0;) {
                const uint64_t address = reinterpret_cast<uint64_t>((*it)->block.get());
                const auto found = std::lower_bound(m_done.begin(), m_done.end(), address,
                                                    [](const std::pair<uint64_t, const io_event*>& done,
                                                       uint64_t key) { return done.first < key; });
                if (found == m_done.end() || found->first != address || found->second == nullptr) {
                    ++it;
                    continue;
                }
                const entry_ptr_t entry = *it;
                it = m_inFlight.erase(it);
                const io_event* event = found->second;
                found->second = nullptr;
                --left;
                CompleteEntry(*entry, *event);
            }
            // Reads that come from now on set it again; with nothing left the next round waits.
            m_wakeEvent.Reset();
        }
    } catch (const std::exception& e) {
        logging::default_section.Error("Failed to dispatch pending requests", e);
        const lock_t lock(m_lock);
        EndAll(e);
    }
}

void CAsyncFileReader::EndAll(const std::exception& e) {
    m_ended = true;
    m_endReason = exc::ToExcBase(e);
    while (!m_pending.empty()) {
        const entry_ptr_t entry = m_pending.front();
        m_pending.pop_front();
        Tell(*entry, &e);
    }
    // A cancelled read is over. One the kernel still holds (io_cancel refuses most file reads) ends
    // only when the context is destroyed, which waits for it: its buffer is free after that alone.
    // A request whose caller is still handing it to the kernel is that caller's to end (ReadAsync).
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        io_event result{};
        if ((*it)->submitting || SysCalls().io_cancel(m_aioContext, (*it)->block.get(), &result) != 0) {
            ++it;
            continue;
        }
        const entry_ptr_t entry = *it;
        it = m_inFlight.erase(it);
        Event(kEventFailed, *entry->block);
        Tell(*entry, &e);
    }
    if (m_inFlight.empty()) return;
    if (m_aioContext != 0) {
        const aio_context_t context = m_aioContext;
        m_aioContext = 0;
        if (SysCalls().io_destroy(context) != 0)
            logging::default_section.Error("Unable to cancel all async read events",
                                           errno_exc_t("Can't destroy aio context", errno));
    }
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        if ((*it)->submitting) {
            ++it;
            continue;
        }
        const entry_ptr_t entry = *it;
        it = m_inFlight.erase(it);
        Event(kEventFailed, *entry->block);
        Tell(*entry, &e);
    }
}

}  // namespace posix
