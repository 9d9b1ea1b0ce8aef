/*
 * Decides when an apartment's worker wakes, by deriving one manual-reset event from two flags:
 * commands queued and termination. Signals and resets change a flag and the event under the same
 * mutex, while the waits run without it so that other threads can still signal. The longest idle
 * time comes from a replaceable source function.
 */
#include "threads/mta/mta_awake_evt.h"

#include <boost/thread/lock_guard.hpp>

#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"
#include "threads/synch/long_wait.h"

namespace synch {

namespace {

// 1,209,600,000 ms, which fits int32_t; 25 days would exceed its limit of 2,147,483,647.
constexpr int32_t kDefaultMaxIdleTimeMs = 14 * 86'400'000;
constexpr int32_t kIdleWarningMs = 1'200'000;  // 20 minutes
constexpr int32_t kMsPerHour = 3'600'000;

std::atomic<mta_max_idle_source_t> g_maxIdleSource{nullptr};

using awake_guard_t = boost::lock_guard<boost::recursive_mutex>;

}  // namespace

mta_max_idle_source_t SetMtaMaxIdleTimeSource(mta_max_idle_source_t source) noexcept {
    return g_maxIdleSource.exchange(source, std::memory_order_acq_rel);
}

int32_t GetMtaMaxIdleTimeMs() {
    const mta_max_idle_source_t source = g_maxIdleSource.load(std::memory_order_acquire);
    const int32_t ms = source ? source() : kDefaultMaxIdleTimeMs;
    // A wait of nothing (or of less) would end every idle period at once.
    return ms > 0 ? ms : kDefaultMaxIdleTimeMs;
}

// The limit is read once here, so a source installed later affects only objects made after it.
CMtaAwakeEvt::CMtaAwakeEvt() : m_maxIdleTimeMs(GetMtaMaxIdleTimeMs()) {}

void CMtaAwakeEvt::SignalCommand() {
    const awake_guard_t guard(m_mutex);
    m_hasCommands = true;
    m_event.Set();
}

void CMtaAwakeEvt::ResetCommand() {
    const awake_guard_t guard(m_mutex);
    m_hasCommands = false;
    // Goes through Update instead of resetting the event directly, so that emptying the queue
    // can't hide a termination already requested.
    Update();
}

void CMtaAwakeEvt::SetTermination() {
    const awake_guard_t guard(m_mutex);
    // The flag is raised before the event, so a worker woken by it already sees IsTerminated() as
    // true. Nothing in this class lowers it again.
    m_terminated = true;
    m_event.Set();
}

void CMtaAwakeEvt::Update() {
    if (m_hasCommands || m_terminated)
        m_event.Set();
    else
        m_event.Reset();
}

void CMtaAwakeEvt::WaitCycles() {
    while (!m_event.Wait(LongWaitMs(m_maxIdleTimeMs)))
        logging::default_section.Warning(
            "MTA invoke thread: timed out for backup events. Wait cycle will be resumed...");
}

void CMtaAwakeEvt::WaitIdle() {
    if (m_event.Wait(LongWaitMs(kIdleWarningMs))) return;
    logging::default_section.WarningFmt(
        "MTA invoke thread : timed out for backup events. Wait cycle will be resumed for '%1' hours.",
        m_maxIdleTimeMs / kMsPerHour);
    if (m_event.Wait(LongWaitMs(m_maxIdleTimeMs))) return;
    throw exc::runtime_exc_t("MTA invoke thread : timed out to wait for backup update requests.");
}

void CMtaAwakeEvt::ThrowEmptyQueue() const {
    throw exc::runtime_exc_t(
        "Commands queue is empty, but awake event is signaled. %1.",
        m_terminated ? "Termination flag is switched on" : "Termination flag is switched off");
}

}  // namespace synch
