/*
 * Runs a worker thread that looks through the registered operations at a fixed period and reports
 * those past their timeout. AddOperation stamps an entry with the monotonic clock and the calling
 * thread's id, and RemoveOperation erases it. Run alternates between a wait on the stop event and
 * CheckAll, which holds the mutex for the whole pass, so callers that add or remove wait until a
 * report is finished. Check logs the report first and then calls the process-wide expiry action.
 * The destructor sets the stop event and waits for the worker.
 */
#include "threads/watchdog/watchdog_thread.h"

#include <signal.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <chrono>
#include <exception>

#include "core/format/format_message.h"
#include "core/time/date_time.h"
#include "core/time/wall_clock.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "threads/synch/long_wait.h"

namespace synch::watchdog {

namespace {

constexpr int32_t kCheckPeriodMs = 10'000;
constexpr int32_t kStopTimeoutMs = 20'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;

// The steady clock keeps a change of the system time from expiring an operation early or late.
int64_t MonotonicNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t WallNowNs() {
    const timeval now = util::WallClockNowPrecise();
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + static_cast<int64_t>(now.tv_usec) * 1000;
}

// "name (Started: 'local time'. Timeout (sec): 'n'. Thread: 'id')"; the start is placed on the wall
// clock by how long ago it was on the monotonic one.
std::string Describe(const SWatchdogOperationInfo& operation) {
    // An operation begun 25 seconds ago, with the wall clock at 12:00:30, is shown as started at
    // 12:00:05.
    const int64_t ago = MonotonicNowNs() - operation.start;
    const int64_t startSeconds = (WallNowNs() - ago) / kNsPerSecond;
    return FormatMessage("%1 (Started: '%2'. Timeout (sec): '%3'. Thread: '%4')", operation.name,
                         util::CDateTime(startSeconds).ToLocalString("%Y-%m-%d %H:%M:%S"), operation.timeout,
                         static_cast<uint64_t>(operation.thread));
}

void AbortOperationThread(const SWatchdogOperationInfo& operation) {
    // The signal goes to the registering thread, so a core dump or a handler sees the stack of the
    // call that hangs, not the worker's.
    pthread_kill(operation.thread, SIGABRT);
}

// Atomic because the worker loads it while another thread may be replacing it.
std::atomic<CWatchdogThread::expiry_action_t> g_expiryAction{&AbortOperationThread};

}  // namespace

CWatchdogThread::expiry_action_t CWatchdogThread::SetExpiryAction(expiry_action_t action) noexcept {
    return g_expiryAction.exchange(action ? action : &AbortOperationThread);
}

boost::shared_ptr<CWatchdogThread> CWatchdogThread::Create() {
    return boost::shared_ptr<CWatchdogThread>(new CWatchdogThread());
}

CWatchdogThread::CWatchdogThread() : m_stop(boost::make_shared<posix::posix_manual_reset_event_t>(false)) {
    // Created in the body, when the event, the mutex and the map that Run uses are already
    // constructed.
    m_thread = boost::make_shared<thread_t>([this] { Run(); }, "Watchdog");
}

CWatchdogThread::~CWatchdogThread() {
    if (m_thread && m_thread->IsRunning()) {
        logging::trace_fail_t trace(logging::default_section, "Stopping watchdog thread");
        try {
            // Wakes Run from its wait at once, so stopping does not have to sit out the rest of a
            // check period.
            m_stop->Set();
            m_thread->WaitOrThrow(LongWaitMs(kStopTimeoutMs));
            trace.SetOk();
        } catch (const std::exception& e) {
            logging::default_section.Error(e);
        }
    }
    // Joined before the mutex and the map it reads go away.
    m_thread.reset();
}

uint32_t CWatchdogThread::AddOperation(const std::string& name, int timeoutSeconds) {
    const boost::lock_guard<boost::mutex> guard(m_mutex);
    uint32_t id = ++m_lastId;
    // Matters after the counter wraps: an id still held by a long-lived operation is skipped, not
    // overwritten.
    while (m_operations.count(id) != 0)
        id = ++m_lastId;
    auto operation = boost::make_shared<SWatchdogOperationInfo>();
    operation->name = name;
    operation->timeout = timeoutSeconds;
    operation->start = MonotonicNowNs();
    operation->thread = pthread_self();
    m_operations[id] = std::move(operation);
    return id;
}

void CWatchdogThread::RemoveOperation(uint32_t id) {
    const boost::lock_guard<boost::mutex> guard(m_mutex);
    m_operations.erase(id);
}

std::vector<std::string> CWatchdogThread::GetOperationNames() {
    const boost::lock_guard<boost::mutex> guard(m_mutex);
    std::vector<std::string> names;
    names.reserve(m_operations.size());
    for (const auto& entry : m_operations)
        names.push_back(entry.second->name);
    return names;
}

void CWatchdogThread::Run() {
    try {
        logging::trace_t trace(logging::default_section, "Starting watchdog thread.");
        // Wait gives true once the event is set, which ends the loop; a period that runs out gives
        // false and leads to a check.
        while (!m_stop->Wait(LongWaitMs(kCheckPeriodMs)))
            CheckAll();
        trace.Done("Finishing watchdog thread.");
    } catch (const std::exception& e) {
        logging::default_section.Error("Thread finished with errors", e);
    }
}

void CWatchdogThread::CheckAll() {
    const boost::lock_guard<boost::mutex> guard(m_mutex);
    for (const auto& entry : m_operations)
        Check(*entry.second);
}

void CWatchdogThread::Check(const SWatchdogOperationInfo& operation) {
    const int64_t now = MonotonicNowNs();
    // A negative timeout turns into a very large one: -1 becomes 4294967295 seconds, about 136
    // years, and the product still fits in 64 bits.
    const int64_t limit = static_cast<int64_t>(static_cast<uint32_t>(operation.timeout)) * kNsPerSecond;
    // Strictly later than the limit: started at 100 s with a timeout of 30, an operation expires
    // at the first check after 130 s, so the report can come about one period late.
    if (!(operation.start < now - limit)) return;
    logging::default_section.Error(FormatMessage("Timeout ('%1' sec) is expired for operation: %2",
                                                 operation.timeout, Describe(operation)));
    logging::default_section.Message("All watching operations:");
    for (const auto& entry : m_operations)
        logging::default_section.Message(FormatMessage("%1", Describe(*entry.second)));
    logging::default_section.Error("Terminating process");
    // If the action returns, the entry is still registered and is reported again at the next
    // check.
    g_expiryAction.load()(operation);
}

}  // namespace synch::watchdog
