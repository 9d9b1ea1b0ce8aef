#pragma once

#include <concepts>
#include <mutex>
#include <shared_mutex>

#include "threads/synch/held_locks.h"

namespace synch {

// What a lock of the I/O stack is marked as while a thread holds it (threads/synch/held_locks.h):
// a name, or, through not_marked, the reason it is not marked at all. Both are literals, checked
// while compiling: a lock of the stack cannot be made without saying which.
class lock_mark_t {
public:
    // A name for the reports of the checks; never empty.
    consteval lock_mark_t(const char* name) : m_name(Checked(name)) {}  // NOLINT: a literal converts

    const char* Name() const noexcept { return m_name; }

private:
    struct unmarked_t {};
    consteval lock_mark_t(unmarked_t, const char* why) : m_name(nullptr) { Checked(why); }
    friend consteval lock_mark_t not_marked(const char* why);

    static consteval const char* Checked(const char* text) {
        // A throw here makes the constant evaluation, and so the build, fail.
        if (text == nullptr || *text == '\0')
            throw "a lock of the I/O stack says its name, or why it has none";
        return text;
    }

    const char* m_name;
};

// A lock of the I/O stack that is left unmarked: why says what makes its holds safe without the
// checks (it is never held across anything that waits, say, or it is held only across waits that
// never need it). Written where the lock is declared, so that the reason stands beside it.
consteval lock_mark_t not_marked(const char* why) {
    return lock_mark_t(lock_mark_t::unmarked_t{}, why);
}

// A mutex of the I/O stack that marks itself as held while a thread holds it, on either side, so that
// a wait for another thread under it fails the checks. Takes the place of the plain mutex: works with
// std::lock_guard, std::unique_lock, std::shared_lock, and std::condition_variable_any (whose wait lets
// it go, and its mark with it). Mutex is std::mutex, std::recursive_mutex or std::shared_mutex; a
// recursive one marks each time it is taken. Without ZU_LOCK_CHECKS it is the plain mutex.
template <class Mutex>
class basic_stack_lock_t {
public:
    explicit basic_stack_lock_t(lock_mark_t mark) noexcept
#ifdef ZU_LOCK_CHECKS
        : m_name(mark.Name())
#endif
    {
        static_cast<void>(mark);
    }
    basic_stack_lock_t(const basic_stack_lock_t&) = delete;
    basic_stack_lock_t& operator=(const basic_stack_lock_t&) = delete;

    void lock() {
        m_mutex.lock();
        Mark();
    }
    bool try_lock() {
        if (!m_mutex.try_lock()) return false;
        Mark();
        return true;
    }
    void unlock() {
        Unmark();
        m_mutex.unlock();
    }

    void lock_shared() requires requires(Mutex& m) {
        m.lock_shared();
    }
    {
        m_mutex.lock_shared();
        Mark();
    }
    bool try_lock_shared() requires requires(Mutex& m) {
        m.try_lock_shared();
    }
    {
        if (!m_mutex.try_lock_shared()) return false;
        Mark();
        return true;
    }
    void unlock_shared() requires requires(Mutex& m) {
        m.unlock_shared();
    }
    {
        Unmark();
        m_mutex.unlock_shared();
    }

    // The name it is marked under; null for a lock left unmarked, and in a build without the checks.
    const char* HeldName() const noexcept {
#ifdef ZU_LOCK_CHECKS
        return m_name;
#else
        return nullptr;
#endif
    }

private:
    void Mark() noexcept {
#ifdef ZU_LOCK_CHECKS
        MarkHeld(this, m_name);
#endif
    }
    void Unmark() noexcept {
#ifdef ZU_LOCK_CHECKS
        if (m_name != nullptr) UnmarkHeld(this);
#endif
    }

    Mutex m_mutex;
#ifdef ZU_LOCK_CHECKS
    const char* const m_name;
#endif
};

using stack_mutex_t = basic_stack_lock_t<std::mutex>;
using stack_recursive_mutex_t = basic_stack_lock_t<std::recursive_mutex>;
using stack_shared_mutex_t = basic_stack_lock_t<std::shared_mutex>;

}  // namespace synch
