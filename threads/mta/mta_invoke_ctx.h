#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>

#include "core/exc/exc_base.h"
#include "threads/events/manual_reset_event.h"
#include "threads/mta/mta_command.h"

namespace synch {

// One submitted command and its outcome. The submitter and the apartment's queue share it; the
// worker runs it (Execute), the queue may terminate it, the submitter waits on it. The mutex guards
// the finished flag, the command and the error; the finished event synchronises itself.
class CMtaInvokeCtx {
public:
    explicit CMtaInvokeCtx(const boost::shared_ptr<IMtaCommand>& command);
    CMtaInvokeCtx(const CMtaInvokeCtx&) = delete;
    CMtaInvokeCtx& operator=(const CMtaInvokeCtx&) = delete;

    // Runs the command (on the apartment's thread) and completes the context with its outcome; a
    // failure is logged and kept, never passed on.
    void Execute();
    // Stores the outcome (empty: success), marks the context finished and wakes the waiters.
    void Complete(const boost::shared_ptr<exc::exc_base_t>& error);
    // Completes with "Command is terminated.".
    void Terminate();

    // Waits up to `ms` milliseconds (-1: the events' longest wait; 0 and any other value below -1
    // only look at the state). True when finished; a stored error is thrown with its own type.
    bool Wait(int32_t ms);
    // Waits up to 60 hours; running out of time throws "Timed out for command '<name>'.". A stored
    // error is thrown with its own type.
    void WaitForCompletion();
    // Both waits refuse at once, on the thread of the apartment the context was queued on (its id as
    // the apartment keeps it, 0 before the thread runs), to wait for a command that has not run: only
    // that thread would run it.
    void SetApartmentThread(boost::shared_ptr<const std::atomic<uint64_t>> threadId);
    // The command's name for messages; empty without a command.
    std::string CommandName() const;
    bool IsFinished() const;
    // Throws while the command has not finished, and a copy of the error (as exc::exc_base_t) after
    // it failed.
    void CheckResult() const;
    // Makes the context ready to be submitted again with another command.
    void Reset(const boost::shared_ptr<IMtaCommand>& command);

private:
    void ThrowStoredError() const;
    // Before a wait that may last: refuses it on the apartment's own thread while the command has not
    // run, and checks that the waiting thread holds no lock of the I/O stack.
    void CheckWait() const;

    bool m_finished = false;
    boost::shared_ptr<IMtaCommand> m_command;
    boost::shared_ptr<exc::exc_base_t> m_error;
    posix::posix_manual_reset_event_t m_finishedEvent{false};
    mutable boost::recursive_mutex m_mutex;
    boost::shared_ptr<const std::atomic<uint64_t>> m_apartmentThread;  // guarded by m_mutex
};

}  // namespace synch
