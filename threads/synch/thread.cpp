/*
 * Starts a Boost thread around a caller's function and carries a failure back to the owner through
 * a completion port that both sides share. The constructor packs copies of the function, name and
 * port into the body; RunThread traces the call and stores a std::exception in the port before
 * marking it completed. A failed start goes into the same port, so Join and GetThreadId rethrow
 * either kind.
 */
#include "threads/synch/thread.h"

#include <sys/prctl.h>

#include <atomic>
#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/function/function_base.hpp>
#include <boost/make_shared.hpp>
#include <exception>
#include <limits>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"
#include "logging/error_reports.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "threads/synch/current_thread.h"

namespace synch {

namespace {

std::unique_ptr<boost::thread> LaunchBoostThread(const boost::function<void()>& body) {
    return std::make_unique<boost::thread>(body);
}

std::atomic<thread_launcher_t> g_launcher{nullptr};

// The body of the running thread; it holds its own copies of everything it uses.
void RunThread(const boost::function<void()>& function, const std::string& name,
               const boost::shared_ptr<completion_port_t>& port) {
    // Stays at 18446744073709551615 in the failure text when something throws before the id is
    // read.
    uint64_t id = std::numeric_limits<uint64_t>::max();
    try {
        std::string text;
        {
            const util::errno_keeper_t keepErrno;
            text = FormatMessage("Thread [%1].", name);
        }
        logging::trace_t trace(logging::cli_section, text);
        // Linux keeps 15 bytes of the name: "worker-thread-0001" shows as "worker-thread-0".
        prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
        id = GetCurrentThreadId();
        if (function.empty()) throw boost::bad_function_call();
        // boost::thread_interrupted does not derive from std::exception, so an interruption passes
        // the handler below and skips SetCompleted.
        function();
        trace.Ok();
    } catch (const std::exception& e) {
        const std::string text = FormatMessage("Thread [%1](%2) failed.", name, id);
        logging::default_section.Error(text, e);
        port->SetFailed(text, e);
    }
    // The last touch of shared state: whoever sees it may rely on the run's lines being written.
    port->SetCompleted();
}

}  // namespace

thread_launcher_t SetThreadLauncher(thread_launcher_t launcher) noexcept {
    return g_launcher.exchange(launcher, std::memory_order_acq_rel);
}

std::string Thread::GetName(const std::string& requested) {
    return requested.empty() ? std::string("<Unnamed Thread>") : requested;
}

Thread::Thread(const boost::function<void()>& function, const std::string& name)
    : m_name(GetName(name)), m_port(boost::make_shared<completion_port_t>()) {
    const uint64_t callerId = GetCurrentThreadId();
    try {
        const thread_launcher_t custom = g_launcher.load(std::memory_order_acquire);
        const thread_launcher_t launch = custom ? custom : &LaunchBoostThread;
        boost::function<void()> body = [function, name = m_name, port = m_port] {
            RunThread(function, name, port);
        };
        m_thread = launch(body);
        // Read while the handle is attached; after a detach Boost no longer gives it out.
        m_nativeId = static_cast<uint64_t>(m_thread->native_handle());
    } catch (const std::exception& e) {
        const std::string text =
            FormatPlaceholders("Thread [%1]: Cant start thread [%2].", {std::to_string(callerId), m_name});
        // A failed start does not throw from the constructor: it waits in the port, and the empty
        // m_thread turns Detach and Interrupt into no-ops.
        m_port->SetFailed(text, e);
        logging::LogError(text, e);
        m_thread.reset();
    }
}

Thread::~Thread() {
    if (m_thread && !m_joined && m_thread->joinable()) {
        try {
            Join(-1);
        } catch (const std::exception& e) {
            logging::LogError("Thread [%1] crashed when trying join.", m_name, e);
        }
    }
    // Still joinable only when the join above threw, for example on a failure already stored,
    // which CheckJoin rethrows without waiting.
    if (m_thread && m_thread->joinable()) m_thread->detach();
}

// The port is asked first, so a failed start reports its own cause instead of the general text
// below.
void Thread::CheckJoin() const {
    m_port->RethrowIfFailed();
    if (!m_thread) throw exc::runtime_exc_t("No thread was started.");
}

// A failure that arrives during the wait is not rethrown by this call; a second Join rethrows it,
// because CheckJoin comes before the m_joined test.
void Thread::Join() {
    CheckJoin();
    if (m_joined || !m_thread->joinable()) return;
    m_thread->join();  // Boost refuses a join of the thread itself
    m_joined = true;
}

bool Thread::Join(int32_t ms) {
    if (ms < 0) {
        Join();
        return true;
    }
    CheckJoin();
    // After an earlier join, Join(100) gives false here while Join(-1) gives true above.
    if (m_joined || !m_thread->joinable()) return false;
    if (!m_thread->try_join_for(boost::chrono::milliseconds(ms))) return false;
    m_joined = true;
    return true;
}

bool Thread::IsRunning() {
    if (m_port->IsFailed()) return false;
    // m_joined is tested before joinable(), because a joined handle is not joinable either and
    // would pass for a detached one.
    if (!m_thread || m_joined) return false;
    if (!m_thread->joinable()) return true;  // detached: nothing tells whether it still runs
    // A deadline of now makes this a poll; success has joined the thread, so m_joined must record
    // it.
    if (!m_thread->try_join_until(boost::chrono::steady_clock::now())) return true;
    m_joined = true;
    return false;
}

bool Thread::Joinable() const {
    return m_thread && m_thread->joinable();
}

void Thread::Detach() {
    if (m_thread) m_thread->detach();
}

void Thread::Interrupt() {
    if (m_thread) m_thread->interrupt();
}

uint64_t Thread::GetThreadId() const {
    m_port->RethrowIfFailed();
    return m_nativeId;
}

}  // namespace synch
