#include "threads/mta/mta_invoke_thread.h"

#include <boost/make_shared.hpp>
#include <exception>

#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"
#include "threads/synch/current_thread.h"
#include "threads/synch/long_wait.h"

namespace synch {

namespace {

constexpr int32_t kStopTimeoutMs = 216'000'000;  // 60 hours

// Waits once as the mode says; false once the apartment is terminating.
bool WaitOnce(CMtaAwakeEvt& awake, bool endlessWait) {
    if (endlessWait)
        awake.WaitCycles();
    else
        awake.WaitIdle();
    return !awake.IsTerminated();
}

}  // namespace

// What the worker runs. It holds its own references, so that it never reaches into the owner.
struct CMtaInvokeThread::body_t {
    boost::shared_ptr<CMtaLock> lock;
    boost::shared_ptr<CMtaCommandsQueue> queue;
    boost::shared_ptr<CMtaAwakeEvt> awake;
    bool endlessWait;
    boost::shared_ptr<std::atomic<uint64_t>> workerId;

    void operator()() const {
        *workerId = GetCurrentThreadId();
        SetCurrentThreadName("CMtaInvokeThread");
        try {
            logging::default_section.Message("Entering MTA invoke thread.");
            while (WaitOnce(*awake, endlessWait)) {
                boost::shared_ptr<CMtaInvokeCtx> context = queue->Pop();
                // A stop terminates the queue before it sets the termination flag: in between, the
                // event still tells of the commands the termination took away.
                if (!context && queue->IsTerminated()) break;
                if (!context) awake->ThrowEmptyQueue();
                const CMtaLockGuard guard(lock);
                context->Execute();
                context.reset();  // before the lock is let go
            }
            logging::default_section.Message("Leaving MTA invoke thread.");
        } catch (const std::exception& e) {
            logging::default_section.Error("MTA invoke thread has failed.", e);
            try {
                queue->Terminate();
            } catch (const std::exception& inner) {
                logging::default_section.Error(inner);
            }
        }
    }
};

CMtaInvokeThread::CMtaInvokeThread(const boost::shared_ptr<CMtaLock>& lock, bool endlessWait)
    : CMtaInvokeThread(CMtaCommandsQueue::kDefaultMaxElements, lock, endlessWait) {}

CMtaInvokeThread::CMtaInvokeThread(const boost::shared_ptr<CMtaLock>& lock, int32_t idleMode)
    : CMtaInvokeThread(CMtaCommandsQueue::kDefaultMaxElements, lock, idleMode != 0) {}

CMtaInvokeThread::CMtaInvokeThread(uint64_t maxQueueElements, const boost::shared_ptr<CMtaLock>& lock,
                                   bool endlessWait)
    : m_lock(lock),
      m_workerId(boost::make_shared<std::atomic<uint64_t>>(0)),
      m_queue(),
      m_endlessWait(endlessWait),
      m_awake(boost::make_shared<CMtaAwakeEvt>()) {
    m_queue = boost::make_shared<CMtaCommandsQueue>(m_awake, maxQueueElements);
    m_thread = boost::make_shared<thread_t>(body_t{m_lock, m_queue, m_awake, m_endlessWait, m_workerId},
                                            "MTA invoke thread");
}

CMtaInvokeThread::~CMtaInvokeThread() {
    Stop();
    m_thread.reset();
    m_awake.reset();
    m_queue.reset();
    m_lock.reset();
}

bool CMtaInvokeThread::OnWorker() const {
    const uint64_t worker = m_workerId->load();
    return worker != 0 && worker == GetCurrentThreadId();
}

void CMtaInvokeThread::Invoke(const boost::shared_ptr<IMtaCommand>& command) {
    const auto context = boost::make_shared<CMtaInvokeCtx>(command);
    if (OnWorker()) {
        // A command of this apartment calls on it: queued, it would wait for the worker, which is
        // waiting for it. It runs here, under the apartment lock as every command does, unless the
        // apartment was stopped meanwhile (a command may stop it), which every later submission hears.
        if (m_queue->IsTerminated()) {
            context->Terminate();
        } else {
            const CMtaLockGuard guard(m_lock);
            context->Execute();
        }
        context->WaitForCompletion();
        return;
    }
    context->SetApartmentThread(m_workerId);
    m_queue->Push(context);
    context->WaitForCompletion();
}

void CMtaInvokeThread::InvokeAsync(const boost::shared_ptr<CMtaInvokeCtx>& context) {
    if (!OnWorker()) {
        context->SetApartmentThread(m_workerId);
        m_queue->Push(context);
        return;
    }
    // Only the worker makes room in a full queue: it must not wait for it.
    context->SetApartmentThread(m_workerId);
    if (!m_queue->TryPush(context))
        throw exc::runtime_exc_t(
            "CMtaInvokeThread: Failed to queue command '%1': the queue is full, and only this thread, the "
            "apartment's own, would make room.",
            context->CommandName());
}

bool CMtaInvokeThread::WaitForCommands() {
    return WaitOnce(*m_awake, m_endlessWait);
}

void CMtaInvokeThread::Stop() {
    if (!m_thread) return;
    try {
        if (!m_thread->IsRunning()) {
            // Ended by itself (a failure terminated the queue already) or stopped before.
            m_queue->Terminate();
            return;
        }
        logging::default_section.Message("Stopping MTA invoke thread.");
        m_queue->Terminate();
        m_awake->SetTermination();
        // Stopped from a command on the worker itself: it leaves its loop after that command, and
        // waiting for it here would wait for ourselves.
        if (m_thread->GetThreadId() == GetCurrentThreadId()) return;
        m_thread->WaitOrThrow(LongWaitMs(kStopTimeoutMs));
        logging::default_section.Message("MTA invoke thread was stopped.");
    } catch (const std::exception& e) {
        logging::default_section.Error("Failed to stop MTA invoke thread.", e);
    }
}

}  // namespace synch
