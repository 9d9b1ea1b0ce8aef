#include "threads/mta/mta_commands_queue.h"

#include <boost/thread/lock_guard.hpp>
#include <exception>

#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/long_wait.h"

namespace synch {

namespace {

constexpr int32_t kFullQueueRecheckMs = 1'200'000;  // 20 minutes

using queue_guard_t = boost::lock_guard<boost::recursive_mutex>;

uint64_t CheckedMaxElements(uint64_t maxElements) {
    if (maxElements == 0) throw exc::runtime_exc_t("MTA Queue is configured to have 0 maximum elements");
    return maxElements;
}

}  // namespace

CMtaCommandsQueue::CMtaCommandsQueue(const boost::shared_ptr<CMtaAwakeEvt>& awake)
    : CMtaCommandsQueue(awake, kDefaultMaxElements) {}

CMtaCommandsQueue::CMtaCommandsQueue(const boost::shared_ptr<CMtaAwakeEvt>& awake, uint64_t maxElements)
    : m_awake(awake), m_maxElements(CheckedMaxElements(maxElements)) {}

CMtaCommandsQueue::~CMtaCommandsQueue() {
    try {
        if (!m_contexts.empty()) Terminate();
    } catch (const std::exception& e) {
        logging::default_section.Error(e);
    }
}

bool CMtaCommandsQueue::TryPush(const boost::shared_ptr<CMtaInvokeCtx>& context) {
    const queue_guard_t guard(m_mutex);
    if (m_terminated) {
        context->Terminate();
        return true;
    }
    if (m_count >= m_maxElements) return false;
    m_contexts.push_back(context);
    ++m_count;
    m_awake->SignalCommand();
    if (m_count >= m_maxElements) m_notFull.Reset();
    return true;
}

void CMtaCommandsQueue::Push(const boost::shared_ptr<CMtaInvokeCtx>& context) {
    // Checked on every push, not only on one that finds the queue full: the apartment's thread frees
    // the room, and it may be running a command that needs what the caller holds.
    CheckNoLockHeld("room in an apartment's command queue");
    // Pop and Terminate set the not-full event under the mutex that TryPush holds, so room made
    // between a refused TryPush and this wait ends the wait at once.
    while (!TryPush(context))
        m_notFull.Wait(LongWaitMs(kFullQueueRecheckMs));
}

boost::shared_ptr<CMtaInvokeCtx> CMtaCommandsQueue::Pop() {
    const queue_guard_t guard(m_mutex);
    if (m_contexts.empty()) {
        m_awake->ResetCommand();
        return {};
    }
    boost::shared_ptr<CMtaInvokeCtx> context = std::move(m_contexts.front());
    m_contexts.pop_front();
    --m_count;
    m_notFull.Set();
    if (m_contexts.empty()) m_awake->ResetCommand();
    return context;
}

void CMtaCommandsQueue::Terminate() {
    const queue_guard_t guard(m_mutex);
    m_terminated = true;
    m_notFull.Set();
    // Nothing runs them any more: complete each one and let it go.
    while (!m_contexts.empty()) {
        const boost::shared_ptr<CMtaInvokeCtx> context = std::move(m_contexts.front());
        m_contexts.pop_front();
        --m_count;
        context->Terminate();
    }
}

}  // namespace synch
