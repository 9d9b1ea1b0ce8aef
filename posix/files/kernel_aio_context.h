#pragma once

#include <linux/aio_abi.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "threads/synch/stack_lock.h"

namespace posix {

// The file whose zero-byte reads wake the threads that wait in io_getevents when a kernel AIO
// context ends: an empty memory file (memfd_create), or, where that call is refused (a kernel without
// it, a sandbox's filter), the fallback file opened for reading, /dev/zero by default, whose reads the
// kernel's AIO completes at once as well. Process() is the one every context uses: had when the first
// context is made and never closed, so that it serves a context ended during the process's exit too.
// Any thread.
class aio_wake_file_t {
public:
    static constexpr const char* kFallbackPath = "/dev/zero";

    // Tests name a fallback of their own.
    explicit aio_wake_file_t(std::string fallbackPath = kFallbackPath);
    ~aio_wake_file_t();  // closes the file
    aio_wake_file_t(const aio_wake_file_t&) = delete;
    aio_wake_file_t& operator=(const aio_wake_file_t&) = delete;

    static aio_wake_file_t& Process();
    // The descriptor, had on the first call that can have it. When memfd_create and the open of the
    // fallback are both refused, throws errno_exc_t (the open's errno) naming both refusals, and the
    // next call tries again.
    int Get();

private:
    const std::string m_fallbackPath;
    synch::stack_mutex_t m_mutex{"AIO wake-up file"};
    int m_fd = -1;  // guarded by m_mutex
};

// A kernel AIO context (io_setup) that several threads pass to the kernel, and that one of them ends.
//
// The kernel names a context by the address of the completion ring it maps into the process, and the
// next io_setup after an io_destroy is given that address again. A thread that has read the name but
// not yet entered the kernel when the context is destroyed would then reach the next context of the
// process: its read would land there (writing into a buffer whose owner was told it is free), or it
// would take that context's completions. So every call that passes the name holds a use across it
// (Use), and End refuses new uses, wakes the uses that wait in io_getevents, waits for every use to
// end, and only then destroys the context. io_destroy itself waits for the requests the kernel still
// holds, so once End has returned no buffer of this context is in use.
//
// The wake-up is a completion of End's own: a zero-byte read of a file the kernel reads at once,
// whose aio_data is kWakeData. Whoever reaps events skips those. The file is the process's one
// aio_wake_file_t (unless a test gives its own), had when the context is made, so an end never needs a
// new descriptor (a process out of them must still be able to stop). Waits are bounded: a call use ends when
// its system call returns, a wait use when the wake-up (or its own timeout) ends its io_getevents; End sleeps
// on a condition between its looks, never spinning. A waiter that no wake-up reaches ends its use with its
// own timeout, which is why the waits that can be long are made of short ones (see
// CLinuxAsyncEngine::GetEvents).
//
// Any thread may take uses; End may come from any thread but one that holds a use. A use touches
// nothing of the context once its count can be seen at zero, so the owner may free the context as
// soon as End has returned.
class kernel_aio_context_t {
public:
    // The aio_data of the completions End posts to wake the threads that wait in io_getevents.
    static constexpr uint64_t kWakeData = UINT64_MAX;

    enum class use_kind_t {
        call,  // io_submit, io_cancel: returns by itself
        wait,  // io_getevents: may sleep until End wakes it
    };

    // Held across one call that passes the context to the kernel.
    class use_t {
    public:
        use_t() = default;
        use_t(use_t&& other) noexcept;
        use_t& operator=(use_t&& other) = delete;
        use_t(const use_t&) = delete;
        ~use_t();

        // False once the context is ending: the caller must not pass it (the kernel would answer
        // EINVAL for a destroyed context, or reach another one).
        explicit operator bool() const { return m_owner != nullptr; }
        // The context's name for the kernel; only while the use holds.
        aio_context_t Get() const;

    private:
        friend class kernel_aio_context_t;
        use_t(kernel_aio_context_t* owner, use_kind_t kind) : m_owner(owner), m_kind(kind) {}

        kernel_aio_context_t* m_owner = nullptr;
        use_kind_t m_kind = use_kind_t::call;
    };

    // io_setup for maxEvents requests; a refusal throws errno_exc_t with failureText and the errno. A
    // wake-up file that cannot be had is the failure of aio_wake_file_t::Get, and io_setup is not
    // called then.
    kernel_aio_context_t(unsigned maxEvents, const char* failureText,
                         aio_wake_file_t& wakeFile = aio_wake_file_t::Process());
    // Ends the context when nobody did; a failure of io_destroy is logged.
    ~kernel_aio_context_t();
    kernel_aio_context_t(const kernel_aio_context_t&) = delete;
    kernel_aio_context_t& operator=(const kernel_aio_context_t&) = delete;

    use_t Use(use_kind_t kind = use_kind_t::call);
    // Ends the context once (see above). Returns io_destroy's errno, 0 when it succeeded, and 0 for
    // every later call, which returns once the first has destroyed the context. Never throws: a
    // context left half-ended would block every later End.
    int End() noexcept;
    // Whether End has begun: no use is granted any more.
    bool IsEnding() const { return m_ending.load(); }

    // Tests: called once End has refused new uses and sees uses still under way, before it waits for
    // them; an empty function removes it. Install it before the contexts it watches end.
    static void SetEndWaitHookForTesting(std::function<void()> hook);

private:
    void Leave(use_kind_t kind) noexcept;
    // Posts up to count wake-up completions (zero-byte reads of the wake-up file).
    void PostWakeUps(uint32_t count) noexcept;

    aio_context_t m_context = 0;
    int m_wakeFd = -1;  // the wake-up file's, not owned
    // Uses under way, and those of them that wait in io_getevents. Sequentially consistent with
    // m_ending: either a new use sees the end and backs out, or End sees the use and waits for it.
    std::atomic<uint32_t> m_uses{0};
    std::atomic<uint32_t> m_waits{0};
    std::atomic<bool> m_ending{false};
    // Guard End's state; the condition is told when a use ends while the context is ending.
    synch::stack_mutex_t m_mutex{"kernel AIO context's end"};
    std::condition_variable_any m_changed;
    bool m_destroyed = false;  // guarded by m_mutex
};

}  // namespace posix
