#include "disk/core/async_write_callback_container.h"

#include <boost/make_shared.hpp>
#include <string>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "threads/synch/held_locks.h"

namespace disklib::async {

CAsyncWriteCallbackContainer::CAsyncWriteCallbackContainer(wait_function_t wait)
    : m_anyFinished(boost::make_shared<std::atomic<bool>>(false)),
      m_wait(wait ? std::move(wait) : wait_function_t(posix::WaitForMultipleEvents)) {}

CAsyncWriteCallback::ptr_t CAsyncWriteCallbackContainer::GetCallback(
    const buffers::CAnyBufferHolder::ptr_t& buffer) {
    CAsyncWriteCallback::ptr_t callback;
    if (m_free.empty()) {
        callback = boost::make_shared<CAsyncWriteCallback>(buffer, m_anyFinished);
        ++m_created;
    } else {
        callback = m_free.front();
        m_free.pop_front();
        callback->Reset(buffer);
    }
    m_active.push_back(callback);
    return callback;
}

void CAsyncWriteCallbackContainer::ProcessCompleted() {
    if (m_anyFinished->load()) ProcessCompletedAfterWait();
}

void CAsyncWriteCallbackContainer::ProcessCompletedAfterWait() {
    // Cleared before the walk: a write that ends during the walk raises the flag again, and the
    // next run walks again.
    m_anyFinished->store(false);
    std::string failures;
    for (auto it = m_active.begin(); it != m_active.end();) {
        if (!(*it)->IsDone()) {
            ++it;
            continue;
        }
        if ((*it)->HasFailed()) failures += FormatMessage("%1\n", (*it)->GetExc()->what());
        auto next = std::next(it);
        m_free.splice(m_free.end(), m_active, it);
        it = next;
    }
    if (failures.empty()) return;
    failures.pop_back();
    throw exc::runtime_exc_t(failures);
}

bool CAsyncWriteCallbackContainer::WaitSlice(
    const std::vector<posix::posix_manual_reset_event_t::ptr_t>& events) const {
    bool timedOut = false;
    const int index = m_wait(events, kWaitSliceMs, &timedOut);
    if (timedOut) {
        logging::stg_section.Warning(
            "CAsyncWriteCallbackContainer::WaitForAllRequestsCompletion timeout occured, waiting further");
        return false;
    }
    if (index < 0) throw exc::runtime_exc_t("WaitForMultipleObjects failed");
    return true;
}

void CAsyncWriteCallbackContainer::WaitForAllRequestsCompletion() {
    synch::CheckNoLockHeld("the writes in flight");
    try {
        while (!m_active.empty())
            if (WaitSlice(GetActiveEvents())) ProcessCompletedAfterWait();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CAsyncWriteCallbackContainer::WaitForAllRequestsCompletion failed", e);
    }
}

std::vector<posix::posix_manual_reset_event_t::ptr_t> CAsyncWriteCallbackContainer::GetActiveEvents() const {
    std::vector<posix::posix_manual_reset_event_t::ptr_t> events;
    events.reserve(m_active.size());
    for (const CAsyncWriteCallback::ptr_t& callback : m_active)
        events.push_back(callback->GetDoneEvent());
    return events;
}

void CAsyncWriteCallbackContainer::WaitForEvents(
    std::vector<posix::posix_manual_reset_event_t::ptr_t> events) const {
    try {
        for (;;) {
            std::erase_if(events, [](const auto& event) { return event->IsSet(); });
            if (events.empty()) return;
            WaitSlice(events);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CAsyncWriteCallbackContainer::WaitForEvents failed", e);
    }
}

void CAsyncWriteCallbackContainer::WaitAll() {
    WaitForAllRequestsCompletion();
    ProcessCompleted();
}

}  // namespace disklib::async
