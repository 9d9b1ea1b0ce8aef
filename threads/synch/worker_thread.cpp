#include "threads/synch/worker_thread.h"

#include <boost/make_shared.hpp>
#include <boost/thread/exceptions.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/error_reports.h"
#include "threads/synch/current_thread.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/stop_evt_collection.h"
#include "threads/synch/thread_context.h"
#include "threads/synch/thread_scope_hook.h"
#include "threads/workload/workload_counters.h"

namespace synch {

namespace {

// Threads whose object ended on the thread itself (a file reader whose last reference a task it told
// held, say): their owner cannot join them, so they are detached and run on to their end. The end of
// the process waits for them (a bounded wait) before the statics their last steps touch (the workload
// counters, the registries) are destroyed. The count lives in storage that is never freed, so that
// the last decrement is safe whenever it comes.
class self_ended_threads_t {
public:
    static self_ended_threads_t& Instance() {
        // What a thread's last steps touch is made before the waiter, and so is destroyed after it.
        workload::CWorkloadCounters::Instance();
        static self_ended_threads_t* const instance = new self_ended_threads_t();
        static const waiter_t waiter;
        return *instance;
    }
    void Began() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_running;
    }
    void Ended() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        --m_running;
        m_changed.notify_all();
    }

private:
    static constexpr auto kEndWait = std::chrono::seconds(10);
    struct waiter_t {
        ~waiter_t() {
            self_ended_threads_t& threads = Instance();
            std::unique_lock<std::mutex> lock(threads.m_mutex);
            // A thread that does not end in time is not waited for longer than the end of the process.
            threads.m_changed.wait_for(lock, kEndWait, [&] { return threads.m_running == 0; });
        }
    };
    // Left unmarked, as the primitive's own: held over the count, and let go by the exit's wait.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_running = 0;  // guarded by m_mutex
};

// Set on a thread that ended its own object: the count above goes down once the thread is done.
constinit thread_local bool t_endedOwnObject = false;

constinit thread_local const creator_context_scope_t* t_creatorScope = nullptr;

// Every wait for the end of a thread checks, whether or not the thread has ended by then: the thread
// may be the one that tells the tasks a lock's holder waits for (threads/synch/held_locks.h).
void CheckBeforeWaitingFor(const std::string& name) noexcept {
    if (!HoldsMarkedLock()) return;
    try {
        const std::string wait = "the end of thread [" + name + "]";
        CheckNoLockHeld(wait.c_str());
    } catch (const std::exception&) {
        // No memory for the text: the check still fails, without the thread's name.
        CheckNoLockHeld("the end of a thread");
    }
}

}  // namespace

creator_context_scope_t::creator_context_scope_t(boost::shared_ptr<CThreadContext> context) noexcept
    : m_context(std::move(context)), m_outer(t_creatorScope) {
    t_creatorScope = this;
}

creator_context_scope_t::~creator_context_scope_t() {
    t_creatorScope = m_outer;
}

// What the new thread runs; it owns copies of everything it shares with the owner.
struct thread_t::exec_proc_t {
    std::function<void()> body;
    boost::shared_ptr<posix::posix_manual_reset_event_t> finished;
    std::string name;
    uint64_t parentId;
    boost::shared_ptr<std::atomic<uint64_t>> id;
    boost::shared_ptr<completion_port_t> port;
    boost::shared_ptr<CThreadContext> parentContext;
    boost::shared_ptr<std::atomic<bool>> failedMark;

    std::string FailureText() const { return FormatMessage("Thread [%1](%2) failed.", name, id->load()); }

    // Logs the failure with the thread's whole name and keeps it in the port.
    void RecordFailure(const std::exception& e) const {
        failedMark->store(true, std::memory_order_release);
        try {
            const std::string text = FailureText();
            logging::LogError(text, e);
            port->SetFailed(text, e);
        } catch (const std::exception& inner) {
            // Only a lack of memory gets here; the end of the thread is still announced.
            logging::LogError("Failed to record the failure of a thread.", inner);
        }
    }

    void Run() const {
        const boost::shared_ptr<CThreadContext> context = CThreadContext::GetCurrent();
        context->SetParent(parentContext);
        id->store(GetCurrentThreadId());
        const std::shared_ptr<void> stateScope = OpenThreadScope(name, parentId);
        CStopEvtThreadRegistration stopEvtRegistration(parentId);
        SetCurrentThreadName(name);
        workload::CThreadWorkloadGuard workloadGuard;
        body();
    }

    // Sets the finished event on every way out of the body, also while a cancelled thread unwinds.
    struct FinishOnExit {
        const boost::shared_ptr<posix::posix_manual_reset_event_t>& finished;
        ~FinishOnExit() {
            try {
                finished->Set();
            } catch (const std::exception& e) {
                logging::LogError("Failed to set the finished event of a thread.", e);
            }
        }
    };

    void operator()() const {
        const FinishOnExit finishOnExit{finished};
        try {
            Run();
        } catch (const std::exception& e) {
            RecordFailure(e);
        } catch (...) {
            // A cancelled thread unwinds with a foreign exception that has no exception_ptr and
            // must go on to the thread's end.
            if (!std::current_exception()) throw;
            RecordFailure(exc::runtime_exc_t("Unknown exception (not derived from std::exception)."));
        }
    }
};

void* thread_t::ThreadStart(void* argument) {
    {
        const std::unique_ptr<thread_t::exec_proc_t> proc(static_cast<thread_t::exec_proc_t*>(argument));
        (*proc)();
    }
    if (t_endedOwnObject) self_ended_threads_t::Instance().Ended();
    return nullptr;
}

thread_t::thread_t(thread_function_t function, void* argument, const std::string& name)
    : thread_t(function, argument, name, boost::make_shared<completion_port_t>()) {}

thread_t::thread_t(thread_function_t function, void* argument, const std::string& name,
                   boost::shared_ptr<completion_port_t> port)
    : m_id(boost::make_shared<std::atomic<uint64_t>>(0)),
      m_finished(boost::make_shared<posix::posix_manual_reset_event_t>(false)),
      m_port(port ? std::move(port) : boost::make_shared<completion_port_t>()),
      m_failedMark(boost::make_shared<std::atomic<bool>>(false)),
      m_name(name) {
    if (!function)
        throw exc::runtime_exc_t("thread_t: Failed to start thread [%1]: no function given.", name);
    Start([function, argument] { function(argument); });
}

thread_t::thread_t(std::function<void()> body, const std::string& name,
                   boost::shared_ptr<completion_port_t> port)
    : m_id(boost::make_shared<std::atomic<uint64_t>>(0)),
      m_finished(boost::make_shared<posix::posix_manual_reset_event_t>(false)),
      m_port(port ? std::move(port) : boost::make_shared<completion_port_t>()),
      m_failedMark(boost::make_shared<std::atomic<bool>>(false)),
      m_name(name) {
    if (!body) throw exc::runtime_exc_t("thread_t: Failed to start thread [%1]: no function given.", name);
    Start(std::move(body));
}

void thread_t::Start(std::function<void()> body) {
    const creator_context_scope_t* scope = t_creatorScope;
    while (scope != nullptr && !scope->m_context)
        scope = scope->m_outer;
    auto proc = std::unique_ptr<exec_proc_t>(
        new exec_proc_t{std::move(body), m_finished, m_name, GetCurrentThreadId(), m_id, m_port,
                        scope != nullptr ? scope->m_context : CThreadContext::GetCurrent(), m_failedMark});
    const int rc = pthread_create(&m_thread, nullptr, &ThreadStart, proc.get());
    if (rc != 0) throw boost::thread_resource_error(rc, "boost::thread_resource_error");
    proc.release();  // the thread owns it now
    // Known from here on, so texts made before the thread has run carry its id too.
    m_id->store(static_cast<uint64_t>(m_thread));
    m_joinable = true;
}

bool thread_t::IsFailed() const {
    return m_failedMark->load(std::memory_order_acquire) || m_port->IsFailed();
}

void thread_t::RethrowIfFailed() const {
    m_port->RethrowIfFailed();
    if (m_failedMark->load(std::memory_order_acquire))
        throw exc::runtime_exc_t("Thread [%1](%2) failed; its failure could not be kept.", m_name,
                                 m_id->load());
}

thread_t::~thread_t() {
    // The thread that ends its own object cannot join itself; it runs on to its end, which the end of
    // the process waits for.
    if (m_joinable && pthread_equal(m_thread, pthread_self())) {
        self_ended_threads_t::Instance().Began();
        t_endedOwnObject = true;
        pthread_detach(m_thread);
        return;
    }
    try {
        Join();
    } catch (const std::exception& e) {
        logging::LogError("~thread_t", e);
    }
}

void thread_t::Join() {
    // The id holder is atomic and holds the thread's own id before its function runs, so the
    // thread can ask this without racing the owner.
    if (IsCurrent()) return;
    if (!m_joinable) return;
    CheckBeforeWaitingFor(m_name);
    const int rc = pthread_join(m_thread, nullptr);
    if (rc != 0) throw posix::errno_exc_t("Failed to join thread", rc);
    m_joinable = false;
}

void thread_t::Detach() {
    if (!m_joinable) return;
    const int rc = pthread_detach(m_thread);
    if (rc != 0) throw posix::errno_exc_t("Failed to detach thread", rc);
    m_joinable = false;
}

bool thread_t::IsRunning() const {
    return !m_finished->Wait(0);
}

bool thread_t::IsRunningChecked() const {
    if (!m_joinable) throw exc::runtime_exc_t("Cannot get thread id: m_ptr_boost_thread not set.");
    return IsRunning();
}

bool thread_t::WaitForFinish(int32_t timeoutMs) {
    if (timeoutMs != 0) CheckBeforeWaitingFor(m_name);
    return m_finished->Wait(timeoutMs);
}

void thread_t::WaitOrThrow(int32_t timeoutMs) {
    if (timeoutMs != 0) CheckBeforeWaitingFor(m_name);
    try {
        if (!m_finished->Wait(timeoutMs))
            throw exc::runtime_exc_t("Thread not finished within [%1] milliseconds.", timeoutMs);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to wait for thread [%1](%2) to finish.", m_id->load(), m_name, e);
    }
}

bool thread_t::IsCurrent() const noexcept {
    const uint64_t id = m_id->load();
    return id != 0 && id == GetCurrentThreadId();
}

uint64_t thread_t::GetThreadId() const {
    if (!m_joinable) throw exc::runtime_exc_t("Cannot get thread id. m_ptr_boost_thread not set.");
    return static_cast<uint64_t>(m_thread);
}

void thread_t::Terminate() {
    if (!m_joinable) throw exc::runtime_exc_t("Cannot terminate thread: m_ptr_boost_thread not set.");
    const uint64_t id = static_cast<uint64_t>(m_thread);
    int rc = pthread_cancel(m_thread);
    if (rc == 0) {
        rc = pthread_join(m_thread, nullptr);
        if (rc == 0) m_joinable = false;
    }
    if (rc != 0) throw posix::errno_exc_t(FormatMessage("Failed to terminate thread %1", id), rc);
}

}  // namespace synch
