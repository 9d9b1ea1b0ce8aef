#pragma once

#include <pthread.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "threads/events/manual_reset_event.h"
#include "threads/synch/completion_port.h"

namespace synch {

class CThreadContext;

// For its lifetime on the calling thread: the threads it starts inherit the given context instead of
// the calling thread's own. A thread that serves other threads' work (a file reader's, whose tasks may
// start the next file's reader) starts its helpers as its own creator would, so that the chain of
// creators does not grow by one with every helper. Scopes nest; a null context changes nothing.
class creator_context_scope_t {
public:
    explicit creator_context_scope_t(boost::shared_ptr<CThreadContext> context) noexcept;
    ~creator_context_scope_t();
    creator_context_scope_t(const creator_context_scope_t&) = delete;
    creator_context_scope_t& operator=(const creator_context_scope_t&) = delete;

private:
    boost::shared_ptr<CThreadContext> m_context;
    const creator_context_scope_t* m_outer;
    friend class thread_t;
};

// The worker thread of the system: a named thread that runs one function, inherits its creator's
// context and stop event, is counted by the workload counters, keeps a failure of its function in a
// completion port instead of letting it escape, and sets its finished event on every way out (a
// return, any exception, Terminate).
//
// The owner's thread uses the object; the worker shares with it only the id holder, the finished
// event and the port, which synchronise themselves. The destructor joins the thread (owners stop the
// function first, by failing the port or setting their stop event); destroyed on the thread itself,
// it detaches the thread, which runs to its end, and the end of the process waits for it (bounded).
// Join waits for the end as the destructor does. Every wait for the end (Join, the destructor's, and
// WaitForFinish and WaitOrThrow with a time other than 0) first checks that the calling thread holds
// no marked lock of the I/O stack (threads/synch/held_locks.h), also when the thread has ended.
class thread_t {
public:
    using thread_function_t = void (*)(void*);

    thread_t(thread_function_t function, void* argument, const std::string& name);
    // Shares the caller's port, so that a controller can stop the worker through it.
    thread_t(thread_function_t function, void* argument, const std::string& name,
             boost::shared_ptr<completion_port_t> port);
    // Runs a function object; without a port a new one is made.
    thread_t(std::function<void()> body, const std::string& name,
             boost::shared_ptr<completion_port_t> port = {});
    ~thread_t();
    thread_t(const thread_t&) = delete;
    thread_t& operator=(const thread_t&) = delete;

    // True until the body has ended (also before the new thread really started).
    bool IsRunning() const;
    bool IsRunningChecked() const;
    // True when the body ended within the time (milliseconds; -1: the events' longest wait).
    bool WaitForFinish(int32_t timeoutMs);
    // The same, but running out of time is a failure. A failure of the function stays in the port.
    void WaitOrThrow(int32_t timeoutMs);

    // A failure of the function counts even when keeping it in the port failed (no memory for its
    // copy): the thread then fails with a text of its own rather than look finished.
    bool IsFailed() const;
    std::string GetErrorText() const { return m_port->GetErrorText(); }
    void RethrowIfFailed() const;
    const boost::shared_ptr<completion_port_t>& GetCompletionPort() const { return m_port; }
    const std::string& GetName() const { return m_name; }

    // The native id (pthread_t) of the thread.
    uint64_t GetThreadId() const;
    // Whether the calling thread is this object's thread: any thread may ask, at any time, also after
    // a Join or Detach (false before Start).
    bool IsCurrent() const noexcept;
    // Waits without a limit for the thread to end and joins it. Called on the thread itself it
    // returns at once (the owner joins later); a second call, or one after Terminate, does nothing.
    // A failure of the function stays in the port and is not rethrown here: owners ask IsFailed or
    // RethrowIfFailed. Throws posix::errno_exc_t only when the system refuses the join.
    void Join();
    // Lets the thread run to its end unjoined, so that the object may go at once without waiting: for
    // an owner that cannot wait for the thread (its last reference dropped on a thread that waits for
    // it in turn). The thread keeps what it shares with the object. Later Joins do nothing.
    void Detach();
    // Cancels the thread and joins it. Its stack unwinds, its finished event is set and its failure is
    // not recorded; afterwards the thread is gone and is never joined again.
    void Terminate();

private:
    struct exec_proc_t;

    static void* ThreadStart(void* argument);
    void Start(std::function<void()> body);

    boost::shared_ptr<std::atomic<uint64_t>> m_id;
    boost::shared_ptr<posix::posix_manual_reset_event_t> m_finished;
    boost::shared_ptr<completion_port_t> m_port;
    // Set by the thread before it keeps its failure in the port; a store that cannot fail.
    boost::shared_ptr<std::atomic<bool>> m_failedMark;
    pthread_t m_thread{};
    bool m_joinable = false;  // owner's thread only
    std::string m_name;
};

}  // namespace synch
