#include "appliances/ddboost/pool/read_pool.h"

#include <wchar.h>

#include <boost/make_shared.hpp>

#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/file/ddboost_file.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "threads/events/manual_reset_event.h"
#include "threads/synch/completion_port.h"
#include "threads/synch/long_wait.h"
#include "threads/synch/worker_thread.h"

namespace ddboost {

namespace {

// How long a waiting worker goes without looking at its stop event, and how long a completion
// waits for each worker to drain the queue (21 days); both through the long-wait seam.
constexpr int32_t kPollMs = 1000;
constexpr int32_t kDrainMs = 1814400000;

}  // namespace

CDDBoostPoolQueue::CDDBoostPoolQueue()
    : m_event(boost::make_shared<posix::posix_manual_reset_event_t>(false)) {}

CDDBoostPoolQueue::~CDDBoostPoolQueue() {
    try {
        Stop();
    } catch (const std::exception& e) {
        logging::ddboost_section.Error(e);
    }
}

void CDDBoostPoolQueue::Push(boost::shared_ptr<SPoolTask> task) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_event->Set();
}

void CDDBoostPoolQueue::Stop() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_stopped = true;
    m_event->Set();
}

boost::shared_ptr<SPoolTask> CDDBoostPoolQueue::Pop(posix::posix_manual_reset_event_t& stopEvent) {
    for (;;) {
        if (stopEvent.IsSet()) return {};
        if (!m_event->IsSet()) {
            m_event->Wait(synch::LongWaitMs(kPollMs));
            continue;
        }
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_tasks.empty()) {
            boost::shared_ptr<SPoolTask> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            return task;
        }
        if (m_stopped) return {};
        m_event->Reset();
    }
}

struct CDDBoostReadThread::SWork {
    CDDBoostPath::ptr_t path;
    uint64_t fileIndex;
    boost::shared_ptr<CDDBoostConnection> connection;
    boost::shared_ptr<CDDBoostPoolQueue> queue;
    boost::shared_ptr<synch::completion_port_t> port;
    boost::shared_ptr<posix::posix_manual_reset_event_t> stopEvent;
};

CDDBoostReadThread::CDDBoostReadThread(CDDBoostPath::ptr_t path, uint64_t fileIndex,
                                       boost::shared_ptr<CDDBoostConnection> connection,
                                       boost::shared_ptr<CDDBoostPoolQueue> queue,
                                       boost::shared_ptr<synch::completion_port_t> port)
    : m_work(boost::make_shared<const SWork>(
          SWork{std::move(path), fileIndex, std::move(connection), std::move(queue), std::move(port),
                boost::make_shared<posix::posix_manual_reset_event_t>(false)})) {
    // The thread holds the work, not the worker: a callback may drop the last reference to the pool,
    // which then releases this worker on its own thread while the thread still runs the loop.
    m_thread =
        boost::make_shared<synch::thread_t>([work = m_work] { Entry(work.get()); }, "DDBoostReadPoolThread");
}

void CDDBoostReadThread::Stop() {
    m_work->stopEvent->Set();
}

CDDBoostReadThread::~CDDBoostReadThread() {
    try {
        Stop();
    } catch (const std::exception& e) {
        logging::stg_section.Error("DDBoost Read Thread finalizing failed. %1", e);
    }
    // Joins the thread (it finishes the task it runs); on the thread itself it detaches, and the
    // thread takes no further task.
    m_thread.reset();
}

void CDDBoostReadThread::WaitOrThrow(int32_t timeoutMs) {
    m_thread->WaitOrThrow(timeoutMs);
}

const CDDBoostReadThread::SWork*& CDDBoostReadThread::RunningHere() {
    thread_local const SWork* running = nullptr;
    return running;
}

std::optional<CDDBoostReadThread::SServedHere> CDDBoostReadThread::ServedHere(
    const synch::completion_port_t* port) {
    const SWork* work = RunningHere();
    if (!work || work->port.get() != port) return std::nullopt;
    return SServedHere{work->fileIndex, work->queue};
}

void CDDBoostReadThread::Entry(const SWork* work) {
    try {
        if (!work) throw exc::runtime_exc_t("pMultiReadStgFile is not initialized.");
        Body(*work);
    } catch (const std::exception& e) {
        logging::stg_section.Error("DDBoost Read Thread failed. %1", e);
    }
}

void CDDBoostReadThread::Body(const SWork& work) {
    struct running_t {
        explicit running_t(const SWork& work) { RunningHere() = &work; }
        ~running_t() { RunningHere() = nullptr; }
    } running(work);
    try {
        const std::string display = work.path->ToLogString();
        logging::trace_t trace(logging::ddboost_section,
                               FormatMessage("Starting DDBoost read thread for file %1", display));
        const boost::shared_ptr<IDDBoostFile> file = CDDBoostFile::OpenForRead(
            work.connection, work.path, CDDBoostLibCtx::Instance()->IsReadAheadDisabled());
        while (boost::shared_ptr<SPoolTask> task = work.queue->Pop(*work.stopEvent)) {
            try {
                work.port->RethrowIfFailed();
                file->SetPosition(task->offset);
                file->Read(task->buffer, task->size);
                task->callback->OnCompleted();
            } catch (const std::exception& e) {
                task->callback->OnFailed(e);
            }
        }
        trace.Done(FormatMessage("Finishing DDBoost read thread for file %1 ", display));
    } catch (const std::exception& e) {
        work.port->SetFailed(e);
        logging::ddboost_section.Error("Failed to process async ddboost task", e);
    }
}

CDDBoostFileReadPool::CDDBoostFileReadPool(
    const std::vector<boost::shared_ptr<CDDBoostConnection>>& connections)
    : m_connections(connections), m_port(boost::make_shared<synch::completion_port_t>()) {}

CDDBoostFileReadPool::~CDDBoostFileReadPool() {
    // Every worker is told first, so that all of them stop after their running task while the
    // first is being joined.
    try {
        for (const auto& worker : m_threads)
            worker->Stop();
        logging::ddboost_section.Message(
            FormatMessage("Destroying DDBoost read pool. Workers: %1", m_threads.size()));
    } catch (const std::exception& e) {
        logging::stg_section.Error("DDBoost Read Thread finalizing failed. %1", e);
    }
    m_threads.clear();
    m_port.reset();
    m_files.clear();
    m_queue.reset();
    m_connections.clear();
}

uint64_t CDDBoostFileReadPool::AddFile(const CDDBoostPath::ptr_t& path) {
    const std::lock_guard<std::mutex> lock(m_filesMutex);
    const std::wstring text = path->ToWString();
    for (size_t i = 0; i < m_files.size(); ++i)
        if (::wcscasecmp(m_files[i]->ToWString().c_str(), text.c_str()) == 0) return i;
    m_files.push_back(path);
    return m_files.size() - 1;
}

void CDDBoostFileReadPool::QueueRead(uint64_t fileIndex, uint64_t offset, void* buffer, uint64_t size,
                                     const boost::shared_ptr<IPoolTaskCallback>& callback) {
    // A worker would reach both on another thread, where nothing could report the fault.
    if (!callback) throw exc::runtime_exc_t("A read task needs a callback. File index: %1", fileIndex);
    if (!buffer && size != 0) throw exc::runtime_exc_t("A read task of %1 bytes needs a buffer.", size);
    if (const auto here = CDDBoostReadThread::ServedHere(m_port.get())) {
        // A callback on one of this pool's workers, which a client switching to another file may be
        // waiting for with the pool's mutex held: the read goes to the worker's own queue, served or
        // being drained, and that worker reads it before it ends. Another file would wait for the
        // worker itself; the file goes on being served.
        if (fileIndex != here->fileIndex)
            throw exc::runtime_exc_t(
                "A read callback of the DDBoost read pool cannot switch it to another file. File index: %1",
                fileIndex);
        m_port->RethrowIfFailed();
        here->queue->Push(MakeTask(offset, buffer, size, callback));
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_port->RethrowIfFailed();
    SwitchTo(fileIndex);
    m_queue->Push(MakeTask(offset, buffer, size, callback));
}

boost::shared_ptr<SPoolTask> CDDBoostFileReadPool::MakeTask(
    uint64_t offset, void* buffer, uint64_t size, const boost::shared_ptr<IPoolTaskCallback>& callback) {
    auto task = boost::make_shared<SPoolTask>();
    task->offset = offset;
    task->buffer = buffer;
    task->size = size;
    task->callback = callback;
    return task;
}

void CDDBoostFileReadPool::SwitchTo(uint64_t index) {
    if (index == m_currentIndex && m_queue) return;
    if (m_queue) Complete();
    if (!File(index)) throw exc::runtime_exc_t("Link file %1 was not found", index);
    m_currentIndex = index;
    Serve(index);
}

CDDBoostPath::ptr_t CDDBoostFileReadPool::File(uint64_t index) {
    const std::lock_guard<std::mutex> lock(m_filesMutex);
    return index < m_files.size() ? m_files[index] : CDDBoostPath::ptr_t();
}

void CDDBoostFileReadPool::Serve(uint64_t index) {
    const CDDBoostPath::ptr_t path = File(index);
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Starting DDBoost read pool for file %1. Connections: %2",
                                         path->ToLogString(), m_connections.size()));
    m_queue = boost::make_shared<CDDBoostPoolQueue>();
    for (const auto& connection : m_connections)
        m_threads.push_back(boost::make_shared<CDDBoostReadThread>(path, index, connection, m_queue, m_port));
    trace.Leave();
}

void CDDBoostFileReadPool::Complete() {
    logging::trace_t trace(
        logging::ddboost_section,
        FormatMessage("Completing DDBoost Read Pool for file: %1", File(m_currentIndex)->ToLogString()));
    m_queue->Stop();
    for (const auto& worker : m_threads)
        worker->WaitOrThrow(synch::LongWaitMs(kDrainMs));
    m_threads.clear();
    m_queue.reset();
    trace.Ok();
}

}  // namespace ddboost
