#pragma once

#include <string>

namespace synch {

// Which locks of the I/O stack (disks, their units, file objects, devices) the calling thread holds,
// so that a wait for work another thread does can check that it holds none of them: the thread it
// waits for may be the one telling the tasks of asynchronous reads, whose next task may need the
// very lock. Such a wait forms a cycle only now and then, under load; the check finds it on every run.
//
// The marks cost nothing in a build without ZU_LOCK_CHECKS (the shipped library): the test and
// sanitizer builds define it, and the tests over the disks run with it. A failed check calls the
// violation handler, which by default writes what was held and what was waited for to standard error
// and the process log and aborts, so that the test fails at the wait that could have hung.
#ifdef ZU_LOCK_CHECKS
inline constexpr bool kHeldLockChecks = true;
#else
inline constexpr bool kHeldLockChecks = false;
#endif

// Marks, for its lifetime, that the calling thread holds the lock named (a literal: the text is
// kept, not copied); a null name marks nothing. Made right after the lock is taken and dropped
// around the time it is let go, on the same thread. Marks nest; more than the registry keeps are
// counted without their names.
class held_lock_t {
public:
#ifdef ZU_LOCK_CHECKS
    explicit held_lock_t(const char* name) noexcept;
    ~held_lock_t();

private:
    bool m_marked;
#else
    explicit held_lock_t(const char*) noexcept {}
#endif

public:
    held_lock_t(const held_lock_t&) = delete;
    held_lock_t& operator=(const held_lock_t&) = delete;
};

// Suspends the checks of the calling thread for its lifetime, around one wait for another thread that
// cannot need any lock this thread holds: why (a literal) says what makes it so, where the wait is
// made. Rare by design: a wait whose safety rests on what the other thread has left to do. Nests.
class lock_checks_waived_t {
public:
#ifdef ZU_LOCK_CHECKS
    explicit lock_checks_waived_t(const char* why) noexcept;
    ~lock_checks_waived_t();
#else
    explicit lock_checks_waived_t(const char*) noexcept {}
#endif
    lock_checks_waived_t(const lock_checks_waived_t&) = delete;
    lock_checks_waived_t& operator=(const lock_checks_waived_t&) = delete;
};

// The marks of locks that mark themselves (stack_lock_t): owner is the lock, so that a lock let go
// out of the order it was taken in (a unique_lock unlocked early, a condition's wait) takes its own
// mark away, the newest of them when it is taken again and again. The calling thread's only.
#ifdef ZU_LOCK_CHECKS
void MarkHeld(const void* owner, const char* name) noexcept;
void UnmarkHeld(const void* owner) noexcept;
#else
inline void MarkHeld(const void*, const char*) noexcept {}
inline void UnmarkHeld(const void*) noexcept {}
#endif

// Called right before the calling thread waits for work that only another thread can do (a slot
// freed by a completion, requests in flight, a command on an apartment, a thread's end): fails the
// check when the thread holds a marked lock. wait names the wait in the report. Called whenever the
// code may wait, not only when it is about to: a wait that is needed only now and then is the one
// that hangs now and then.
#ifdef ZU_LOCK_CHECKS
void CheckNoLockHeld(const char* wait) noexcept;
#else
inline void CheckNoLockHeld(const char*) noexcept {}
#endif

// Whether the calling thread holds a marked lock: for a check whose report costs a text of its own.
#ifdef ZU_LOCK_CHECKS
bool HoldsMarkedLock() noexcept;
#else
inline bool HoldsMarkedLock() noexcept {
    return false;
}
#endif

// The marked locks the calling thread holds, outermost first, separated by ", "; empty in a build
// without the checks.
std::string DescribeHeldLocks();

// What a failed check does; tests install one that records instead of aborting. Returns the previous
// handler (nullptr: the default). Any thread may call the handler.
using held_lock_violation_t = void (*)(const char* wait, const std::string& held);
held_lock_violation_t SetHeldLockViolationHandler(held_lock_violation_t handler) noexcept;

}  // namespace synch
