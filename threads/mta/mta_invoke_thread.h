#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "threads/mta/mta_awake_evt.h"
#include "threads/mta/mta_command.h"
#include "threads/mta/mta_commands_queue.h"
#include "threads/mta/mta_invoke_ctx.h"
#include "threads/mta/mta_lock.h"
#include "threads/synch/worker_thread.h"

namespace synch {

// A command apartment: one worker thread, the "MTA invoke thread", runs the submitted commands one
// at a time in submission order, each while holding the apartment lock. Callers submit from any
// thread, the worker itself included (a command that calls on its own apartment): there Invoke runs
// the inner command in place, inside the command that called it (after a Stop it fails as any later
// submission does), and a context queued
// with InvokeAsync cannot be waited for (the waits refuse) nor be queued into a full queue (the
// submission refuses), since only that thread would make room or run it. The owner alone stops and
// destroys it.
//
// Idle supervision: when no command arrives for 20 minutes the worker warns, and when none arrives
// within the maximum idle time either, it fails and ends, and every command submitted after that is
// completed at once with "Command is terminated.". In endless mode it waits in rounds of the maximum
// idle time for ever.
class CMtaInvokeThread {
public:
    CMtaInvokeThread(const boost::shared_ptr<CMtaLock>& lock, bool endlessWait);
    // The idle mode as a number: 0 is idle supervision, any other value endless waiting.
    CMtaInvokeThread(const boost::shared_ptr<CMtaLock>& lock, int32_t idleMode);
    // A queue of at most maxQueueElements contexts (0 is refused).
    CMtaInvokeThread(uint64_t maxQueueElements, const boost::shared_ptr<CMtaLock>& lock, bool endlessWait);
    ~CMtaInvokeThread();
    CMtaInvokeThread(const CMtaInvokeThread&) = delete;
    CMtaInvokeThread& operator=(const CMtaInvokeThread&) = delete;

    // Runs the command on the apartment and waits for it (60 hours at most); its exception is thrown
    // here with its own type.
    void Invoke(const boost::shared_ptr<IMtaCommand>& command);
    // Queues a context the caller keeps and waits on; waits only for room in a full queue.
    void InvokeAsync(const boost::shared_ptr<CMtaInvokeCtx>& context);
    void Post(const boost::shared_ptr<CMtaInvokeCtx>& context) { InvokeAsync(context); }
    // One wait of the worker's loop; false once the apartment is terminating.
    bool WaitForCommands();
    // Stops the worker: queued commands are completed with "Command is terminated.", the one running
    // finishes, and the worker is waited for. Failures are logged. Idempotent; the destructor calls it.
    void Stop();

private:
    struct body_t;
    bool OnWorker() const;

    boost::shared_ptr<CMtaLock> m_lock;
    // The worker's thread id once it runs (0 before); shared with the worker's body.
    boost::shared_ptr<std::atomic<uint64_t>> m_workerId;
    boost::shared_ptr<CMtaCommandsQueue> m_queue;
    bool m_endlessWait;
    boost::shared_ptr<CMtaAwakeEvt> m_awake;
    boost::shared_ptr<thread_t> m_thread;
};

}  // namespace synch
