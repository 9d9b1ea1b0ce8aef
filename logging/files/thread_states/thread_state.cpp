/*
 * Records the functions a thread is inside with their start ticks, and renders them as log lines
 * or as one text. Readers that print take a copy of the stack under the mutex and format it
 * afterwards, so the owning thread is not held up by logging or file writes. Ages come from a
 * replaceable tick source.
 */
#include "logging/files/thread_states/thread_state.h"

#include <atomic>

#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"
#include "core/util/thread_id.h"
#include "logging/log_section.h"
#include "posix/files/posix_file.h"
#include "threads/synch/timing.h"

namespace monitoring {

namespace {

uint32_t RealTicks() {
    return synch::GetTickCountMs();
}

std::atomic<tick_source_t> g_tickSource{&RealTicks};

uint32_t Now() {
    return g_tickSource.load(std::memory_order_acquire)();
}

// Whole seconds since the tick, modulo 2^32 like the counter.
uint32_t SecondsSince(uint32_t now, uint32_t startTick) {
    // The unsigned difference survives one wrap of the counter: start 4294966296 and now 2000 give
    // 3000 ms, so 3 seconds.
    return static_cast<uint32_t>(now - startTick) / 1000u;
}

}  // namespace

void SetThreadStateTickSource(tick_source_t source) noexcept {
    g_tickSource.store(source != nullptr ? source : &RealTicks, std::memory_order_release);
}

CThreadState::CThreadState(const std::string& role) : m_role(role), m_threadId(util::GetCurrentThreadId()) {}

void CThreadState::PushFunction(const std::string& name) {
    // Tick and name copy are made before locking, which keeps the locked part to the append.
    SFunctionEntry entry{Now(), name};
    std::lock_guard lock(m_stackMutex);
    m_stack.push_back(std::move(entry));
}

void CThreadState::PopFunction() {
    std::lock_guard lock(m_stackMutex);
    if (!m_stack.empty()) m_stack.pop_back();
}

bool CThreadState::HasFunctionOlderThan(uint32_t seconds) const {
    const uint32_t limit = seconds * 1000u;
    std::lock_guard lock(m_stackMutex);
    // Read after locking, so no entry has a later tick. With an earlier reading, a function pushed
    // meanwhile would give a negative difference that wraps to a huge age.
    const uint32_t now = Now();
    for (const SFunctionEntry& entry : m_stack) {
        // Strictly more: with seconds = 5, an age of 5000 ms does not count and 5001 ms does.
        if (static_cast<uint32_t>(now - entry.startTick) > limit) return true;
    }
    return false;
}

std::vector<SFunctionEntry> CThreadState::GetFunctions() const {
    std::lock_guard lock(m_stackMutex);
    return m_stack;
}

void CThreadState::Log() const {
    util::errno_keeper_t keepErrno;
    const std::vector<SFunctionEntry> stack = GetFunctions();
    logging::default_section.Info(FormatMessage("Thread: %1. Role: %2.", m_threadId, m_role));
    for (const SFunctionEntry& entry : stack)
        logging::default_section.Info(FormatMessage("    Function: %1. Time: %2 seconds ago.", entry.name,
                                                    SecondsSince(Now(), entry.startTick)));
}

std::string CThreadState::GetText() const {
    const std::vector<SFunctionEntry> stack = GetFunctions();
    std::string text = "Thread: " + std::to_string(m_threadId) + ". Role: " + m_role + "\r\n";
    for (const SFunctionEntry& entry : stack)
        text += "    Function: " + entry.name +
                ". Time: " + std::to_string(SecondsSince(Now(), entry.startTick)) + " seconds ago.\r\n";
    return text;
}

void CThreadState::WriteTo(const boost::shared_ptr<posix::posix_file_t>& file) const {
    const std::string text = GetText();
    file->Write(text.size(), text.data());
}

}  // namespace monitoring
