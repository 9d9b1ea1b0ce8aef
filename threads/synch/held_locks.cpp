/*
 * Keeps a per-thread stack of marks for held locks: MarkHeld pushes, UnmarkHeld removes by owner.
 * CheckNoLockHeld reads that stack and the waiver count, and hands a description of what is held
 * to the installed handler or the aborting default. The marks are thread-local and need no
 * locking; the handler is shared by all threads, hence atomic.
 */
#include "threads/synch/held_locks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "logging/log_section.h"

namespace synch {

namespace {

std::atomic<held_lock_violation_t> g_violation{nullptr};

#ifdef ZU_LOCK_CHECKS
// The marks of the locks the thread holds, outermost first. Deeper nesting than this is counted
// only: the check still sees that something is held.
constexpr int kKeptNames = 32;
struct held_mark_t {
    const char* name;
    const void* owner;
};
struct held_names_t {
    held_mark_t marks[kKeptNames] = {};
    // May exceed kKeptNames; only the first kKeptNames marks have a slot.
    int count = 0;
    int waived = 0;  // scopes of lock_checks_waived_t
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
void MarkHeld(const void* owner, const char* name) noexcept {
    if (name == nullptr) return;
    if (t_held.count < kKeptNames) t_held.marks[t_held.count] = {name, owner};
    ++t_held.count;
}

namespace {

constexpr const char* kPastTheNamesKept = "(a lock past the names kept)";

// Closes the gap at the given index. With 40 held, slots above it move down, slot 31 turns
// nameless and the count becomes 39, so each slot below the limit still stands for a held lock.
void RemoveKept(int at) noexcept {
    const int kept = t_held.count < kKeptNames ? t_held.count : kKeptNames;
    for (int j = at; j + 1 < kept; ++j)
        t_held.marks[j] = t_held.marks[j + 1];
    // A mark counted without its name moves into the names kept, still without one.
    if (t_held.count > kKeptNames) t_held.marks[kKeptNames - 1] = {kPastTheNamesKept, nullptr};
    --t_held.count;
}

}  // namespace

void UnmarkHeld(const void* owner) noexcept {
    const int kept = t_held.count < kKeptNames ? t_held.count : kKeptNames;
    for (int i = kept - 1; i >= 0; --i)
        if (t_held.marks[i].owner == owner) return RemoveKept(i);
    // The mark is one of those counted without their names.
    if (t_held.count > kKeptNames) {
        --t_held.count;
        return;
    }
    // No overflow is left, so a lock whose name was dropped is now represented by a null-owner
    // mark that RemoveKept moved in; one of those goes. With none, nothing changes.
    for (int i = kept - 1; i >= 0; --i)
        if (t_held.marks[i].owner == nullptr) return RemoveKept(i);
}

held_lock_t::held_lock_t(const char* name) noexcept : m_marked(name != nullptr) {
    MarkHeld(this, name);
}

held_lock_t::~held_lock_t() {
    // Without a mark of its own, calling UnmarkHeld could remove a nameless mark belonging to
    // another lock.
    if (m_marked) UnmarkHeld(this);
}

lock_checks_waived_t::lock_checks_waived_t(const char*) noexcept {
    ++t_held.waived;
}

lock_checks_waived_t::~lock_checks_waived_t() {
    --t_held.waived;
}

bool HoldsMarkedLock() noexcept {
    return t_held.count != 0 && t_held.waived == 0;
}

void CheckNoLockHeld(const char* wait) noexcept {
    if (t_held.count == 0 || t_held.waived != 0) return;
    const std::string held = DescribeHeldLocks();
    // Loaded once, so a handler swapped meanwhile cannot become null between test and call.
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
        text += i < kKeptNames ? t_held.marks[i].name : kPastTheNamesKept;
    }
#endif
    return text;
}

held_lock_violation_t SetHeldLockViolationHandler(held_lock_violation_t handler) noexcept {
    return g_violation.exchange(handler);
}

}  // namespace synch
