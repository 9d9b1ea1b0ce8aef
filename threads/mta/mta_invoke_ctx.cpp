/*
 * Carries one command from the thread that submits it to the apartment thread that runs it, and
 * brings the outcome back. Execute or Terminate stores an error, or none, and sets the finished
 * event; the waiting calls block on that event and rethrow what was stored. Before blocking they
 * refuse waits that could deadlock. The mutex guards the fields but is released before the command
 * runs and before a wait, and Reset prepares the same object for another command.
 */
#include "threads/mta/mta_invoke_ctx.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <exception>

#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"
#include "threads/synch/current_thread.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/long_wait.h"

namespace synch {

namespace {

constexpr int32_t kCommandTimeoutMs = 216'000'000;  // 60 hours

using mta_guard_t = boost::lock_guard<boost::recursive_mutex>;

// The command's name for a message; a name that cannot be had must not keep the context from
// completing.
std::string NameForMessage(IMtaCommand& command) {
    try {
        return command.GetName();
    } catch (const std::exception&) {
        return "<unnamed command>";
    }
}

}  // namespace

CMtaInvokeCtx::CMtaInvokeCtx(const boost::shared_ptr<IMtaCommand>& command) : m_command(command) {}

std::string CMtaInvokeCtx::CommandName() const {
    boost::shared_ptr<IMtaCommand> command;
    {
        const mta_guard_t guard(m_mutex);
        // The local pointer keeps the command alive after the lock is released, so GetName runs
        // without the mutex even if Reset swaps the command meanwhile.
        command = m_command;
    }
    return command ? command->GetName() : std::string();
}

void CMtaInvokeCtx::Execute() {
    boost::shared_ptr<IMtaCommand> command;
    {
        const mta_guard_t guard(m_mutex);
        command = m_command;
    }
    // Stays empty when the command succeeds; an empty error is how the waiting side recognises
    // success.
    boost::shared_ptr<exc::exc_base_t> error;
    try {
        if (!command) throw exc::runtime_exc_t("CMtaInvokeCtx: Failed to execute: no command given.");
        command->Execute();
    } catch (const std::exception& e) {
        error = exc::ToExcBase(e);
        logging::default_section.ErrorFmt("Command '%1' has failed.", command ? NameForMessage(*command) : "",
                                          e);
    } catch (...) {
        // A cancelled thread unwinds with a foreign exception that has to go on to the thread's end.
        if (!std::current_exception()) throw;
        // Anything else must still reach the submitter, who would otherwise wait for days.
        const exc::runtime_exc_t unknown("Unknown exception (not derived from std::exception).");
        error = unknown.Clone();
        logging::default_section.ErrorFmt("Command '%1' has failed.", NameForMessage(*command), unknown);
    }
    Complete(error);
}

// The error and the flag are stored before the event is set, so a waiter that wakes finds the
// outcome in place.
void CMtaInvokeCtx::Complete(const boost::shared_ptr<exc::exc_base_t>& error) {
    const mta_guard_t guard(m_mutex);
    m_error = error;
    m_finished = true;
    m_finishedEvent.Set();
}

void CMtaInvokeCtx::Terminate() {
    Complete(boost::make_shared<exc::runtime_exc_t>("Command is terminated."));
}

void CMtaInvokeCtx::ThrowStoredError() const {
    boost::shared_ptr<exc::exc_base_t> error;
    {
        const mta_guard_t guard(m_mutex);
        error = m_error;
    }
    if (error) error->Throw();
}

// Shares the atomic itself, not its present value, so CheckWait reads the thread id current at the
// time of the wait.
void CMtaInvokeCtx::SetApartmentThread(boost::shared_ptr<const std::atomic<uint64_t>> threadId) {
    const mta_guard_t guard(m_mutex);
    m_apartmentThread = std::move(threadId);
}

void CMtaInvokeCtx::CheckWait() const {
    boost::shared_ptr<const std::atomic<uint64_t>> thread;
    {
        const mta_guard_t guard(m_mutex);
        // A finished context can't block its waiter, so neither deadlock check applies.
        if (m_finished) return;
        thread = m_apartmentThread;
    }
    // 0 stands for no known apartment thread, and the self-wait test is then skipped.
    const uint64_t apartment = thread ? thread->load() : 0;
    if (apartment != 0 && apartment == GetCurrentThreadId())
        throw exc::runtime_exc_t(
            "CMtaInvokeCtx: Failed to wait for command '%1': it is queued on the apartment whose thread "
            "waits, which would wait for itself.",
            CommandName());
    CheckNoLockHeld("a command on an apartment");
}

// Returns false if the command isn't finished in time, and throws its stored error if it failed.
// Wait(0) and Wait(-5) only look and skip the deadlock checks; Wait(-1) and Wait(100) may block
// and make them first.
bool CMtaInvokeCtx::Wait(int32_t ms) {
    // The events accept nothing below -1; such a request only looks, as a zero does.
    if (ms != 0 && ms >= -1) CheckWait();
    if (!m_finishedEvent.Wait(ms < -1 ? 0 : ms)) return false;
    ThrowStoredError();
    return true;
}

void CMtaInvokeCtx::WaitForCompletion() {
    CheckWait();
    if (!m_finishedEvent.Wait(LongWaitMs(kCommandTimeoutMs)))
        throw exc::runtime_exc_t("Timed out for command '%1'.", CommandName());
    ThrowStoredError();
}

bool CMtaInvokeCtx::IsFinished() const {
    const mta_guard_t guard(m_mutex);
    return m_finished;
}

// Never waits: it throws while the command is in progress, and returns quietly only after a
// success.
void CMtaInvokeCtx::CheckResult() const {
    const mta_guard_t guard(m_mutex);
    if (!m_finished)
        throw exc::runtime_exc_t(
            "Unable to check whether command processed successfully, because it is in progress. Command "
            "'%1'.",
            m_command ? m_command->GetName() : std::string());
    // The copy has the type exc_base_t, so a handler for a derived type doesn't match it, unlike
    // ThrowStoredError, which leaves the throwing to the stored object.
    if (m_error) throw exc::exc_base_t(*m_error);
}

// All fields change under one lock, so IsFinished and CheckResult can't pair the new command with
// the old result. The apartment thread set earlier is kept.
void CMtaInvokeCtx::Reset(const boost::shared_ptr<IMtaCommand>& command) {
    const mta_guard_t guard(m_mutex);
    m_finishedEvent.Reset();
    m_finished = false;
    m_error.reset();
    m_command = command;
}

}  // namespace synch
