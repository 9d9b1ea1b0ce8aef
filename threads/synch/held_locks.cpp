#include "threads/synch/held_locks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "logging/log_section.h"

namespace synch {

namespace {

std::atomic<held_lock_violation_t> g_violation{nullptr};

#ifdef ZU_LOCK_CHECKS
// The names of the marked locks the thread holds, outermost first. Deeper nesting than this is
// counted only: the check still sees that something is held.
constexpr int kKeptNames = 32;
struct held_names_t {
    const char* names[kKeptNames] = {};
    int count = 0;
};
constinit thread_local held_names_t t_held;

void DefaultViolation(const char* wait, const std::string& held) {
    const std::string text = "A wait for another thread (" + std::string(wait) +
                             ") came while this thread holds " + held +
                             ": the thread waited for may need one of them, and both would wait for good.";
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    logging::default_section.Error(text);
    std::abort();
}
#endif

}  // namespace

#ifdef ZU_LOCK_CHECKS
held_lock_t::held_lock_t(const char* name) noexcept : m_marked(name != nullptr) {
    if (!m_marked) return;
    if (t_held.count < kKeptNames) t_held.names[t_held.count] = name;
    ++t_held.count;
}

held_lock_t::~held_lock_t() {
    if (m_marked) --t_held.count;
}

void CheckNoLockHeld(const char* wait) noexcept {
    if (t_held.count == 0) return;
    const std::string held = DescribeHeldLocks();
    if (const held_lock_violation_t handler = g_violation.load())
        handler(wait, held);
    else
        DefaultViolation(wait, held);
}
#endif

std::string DescribeHeldLocks() {
    std::string text;
#ifdef ZU_LOCK_CHECKS
    for (int i = 0; i < t_held.count; ++i) {
        if (!text.empty()) text += ", ";
        text += i < kKeptNames ? t_held.names[i] : "(a lock past the names kept)";
    }
#endif
    return text;
}

held_lock_violation_t SetHeldLockViolationHandler(held_lock_violation_t handler) noexcept {
    return g_violation.exchange(handler);
}

}  // namespace synch
