#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "threads/synch/completion_port.h"

namespace synch {

// A thread that runs a boost::function: its run is traced on the "cli" section, a failure of the
// function (or of the start) is logged and kept in the embedded completion port, and Join rethrows it
// in the joining thread. Offers Boost's interruption, which ends a synch::Sleep on that thread.
//
// The owner's thread uses the object; the running thread shares only the port (which guards itself)
// and copies of the name and the function, so it never reaches into the object and a detached thread
// may outlive it.
class Thread {
public:
    Thread(const boost::function<void()>& function, const std::string& name);
    // Joins the thread; a failure of the function is logged instead, and the thread left detached.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Rethrows a failure stored before the call, then waits for the end of the thread (at once when
    // it was joined or detached before). On the thread itself: Boost's self-join error.
    void Join();
    // The same, waiting at most `ms` milliseconds (negative: no limit, then true). True when the
    // thread ended and was joined; false when the time ran out or it cannot be joined.
    bool Join(int32_t ms);
    // False when the function failed or the thread has ended (which joins it) or was joined before;
    // true while it runs, and for a detached thread.
    bool IsRunning();
    bool Joinable() const;
    void Detach();
    // Asks the thread to stop at its next interruption point (synch::Sleep, for one).
    void Interrupt();
    // Rethrows a stored failure, then the native id (pthread_t) of the thread.
    uint64_t GetThreadId() const;

    // The function has ended (normally or by a failure) and the run's lines are written; a thread
    // ended by interruption never completes.
    bool IsCompleted() const { return m_port->IsCompleted(); }
    bool IsFailed() const { return m_port->IsFailed(); }
    std::string GetErrorText() const { return m_port->GetErrorText(); }
    void RethrowIfFailed() const { m_port->RethrowIfFailed(); }

    // The name a thread gets when `requested` is asked for: "<Unnamed Thread>" for an empty one.
    static std::string GetName(const std::string& requested);
    const std::string& Name() const { return m_name; }

private:
    void CheckJoin() const;

    std::unique_ptr<boost::thread> m_thread;
    std::string m_name;
    boost::shared_ptr<completion_port_t> m_port;
    uint64_t m_nativeId = 0;
    bool m_joined = false;
};

// Makes the Boost thread that runs `body`. Production code uses the default; tests install one that
// refuses, as a system out of threads would. Installing (nullptr restores the default) returns the
// launcher it replaces; any thread may call it.
using thread_launcher_t = std::unique_ptr<boost::thread> (*)(const boost::function<void()>& body);
thread_launcher_t SetThreadLauncher(thread_launcher_t launcher) noexcept;

}  // namespace synch
