#pragma once

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <functional>
#include <vector>

#include "logging/log_section.h"
#include "threads/events/manual_reset_event.h"
#include "threads/synch/worker_thread.h"

namespace posix {

class CSignalLogWriter;

// The thread that turns an interrupt into ordinary work: signal handlers may only do
// async-signal-safe work, so they post a semaphore, and this thread ("Ctrl-C thread") wakes,
// decides whether it was woken by an interrupt (SignalCtrlC) or a stop request (SignalStop, Stop)
// and, for an interrupt, runs its handler (by default: signal the application shutdown event).
// It serves one wake-up and ends. It unblocks the given signals for itself, so that a process
// that blocks them everywhere else has them delivered here.
//
// Made and stopped by ordinary code on one thread (the thread's own handler may stop or end it
// too); SignalCtrlC and SignalStop may be called by signal handlers on any thread meanwhile. The
// interrupt flag is the one atomic shared with signal handlers.
class CPosixCtrlCExecThread {
public:
    using handler_t = std::function<void()>;

    // The handler run on an interrupt when none is given.
    static handler_t DefaultHandler();

    // Starts the thread and waits until it is ready. Throws posix::errno_exc_t when the semaphore
    // cannot be made, and what starting the thread throws.
    explicit CPosixCtrlCExecThread(const std::vector<int>& signals, handler_t&& handler = DefaultHandler());
    // Stops the thread; a failure is logged. On the thread itself (its handler dropped the last
    // reference) the thread runs on to its end after the handler, on copies of its own.
    ~CPosixCtrlCExecThread();
    CPosixCtrlCExecThread(const CPosixCtrlCExecThread&) = delete;
    CPosixCtrlCExecThread& operator=(const CPosixCtrlCExecThread&) = delete;

    // Async-signal-safe wake-ups: an interrupt, or a stop request. A failed post is written
    // through the writer.
    void SignalCtrlC(CSignalLogWriter& writer) noexcept;
    void SignalStop(CSignalLogWriter& writer) noexcept;

    // Wakes a waiting thread as a stop request and waits for its end; an ended thread is left
    // alone. Throws when the thread does not end within the unlimited wait. Called by the handler,
    // on the thread, it returns at once: the thread ends after the handler.
    void Stop();

    // Whether the thread's body still runs.
    bool IsRunning() const { return m_thread && m_thread->IsRunning(); }

    // The SIGINT handler: the sender lines, "POSIX: Received CTRL-C signal." on standard output,
    // and an interrupt for the process-wide thread (or the line saying there is none). Defined
    // with the other handlers (signal_handlers.cpp).
    static void SignalHandler(int signal, siginfo_t* info, void* context);

private:
    // An unnamed semaphore private to the process, starting at 0.
    class CPosixSemaphore {
    public:
        CPosixSemaphore();
        ~CPosixSemaphore();
        CPosixSemaphore(const CPosixSemaphore&) = delete;
        CPosixSemaphore& operator=(const CPosixSemaphore&) = delete;
        // Async-signal-safe; returns whether it succeeded (errno tells why not).
        bool Post() noexcept;
        // Waits for a post, again after an interruption by a handler.
        void Wait();

    private:
        sem_t m_semaphore;
    };

    void ThreadProc();
    void PostStop() noexcept;

    const logging::log_section_t m_log{"sig"};
    const boost::shared_ptr<CPosixSemaphore> m_semaphore;
    posix_manual_reset_event_t m_started{false};
    std::atomic<int> m_pid{-1};
    std::atomic<bool> m_ctrlC{false};
    handler_t m_handler;
    const std::vector<int> m_signals;
    boost::shared_ptr<synch::thread_t> m_thread;  // last: started when everything else exists
};

}  // namespace posix
