#include "disk/core/async_write_callback.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <mutex>
#include <utility>

#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"
#include "threads/synch/stack_lock.h"

namespace disklib::async {

namespace {

synch::stack_mutex_t& HookMutex() {
    static synch::stack_mutex_t mutex{"device write's test hook"};
    return mutex;
}

std::function<void()>& Hook() {
    static std::function<void()> hook;
    return hook;
}

// Whether a hook is installed: a telling without one takes no lock.
std::atomic<bool> g_hooked{false};

void RunToldHook() noexcept {
    if (!g_hooked.load()) return;
    try {
        std::function<void()> hook;
        {
            const std::lock_guard<synch::stack_mutex_t> lock(HookMutex());
            hook = Hook();
        }
        if (hook) hook();
    } catch (...) {
        // A test's observer; the telling goes on without it.
    }
}

}  // namespace

CAsyncWriteCallback::CAsyncWriteCallback(const buffers::CAnyBufferHolder::ptr_t& buffer,
                                         const boost::shared_ptr<std::atomic<bool>>& anyFinished)
    : m_done(boost::make_shared<posix::posix_manual_reset_event_t>(false)),
      m_buffer(buffer),
      m_anyFinished(anyFinished) {}

void CAsyncWriteCallback::Complete() {
    Told();
}

void CAsyncWriteCallback::Failed(const std::exception& e) {
    m_failure = exc::ToExcBase(e);
    Told();
}

void CAsyncWriteCallback::Told() {
    m_done->Set();
    RunToldHook();
    m_anyFinished->store(true);
}

void CAsyncWriteCallback::SetToldHookForTesting(std::function<void()> hook) {
    std::function<void()> previous;  // goes after the lock
    const std::lock_guard<synch::stack_mutex_t> lock(HookMutex());
    g_hooked = static_cast<bool>(hook);
    previous = std::exchange(Hook(), std::move(hook));
}

bool CAsyncWriteCallback::IsDone() const {
    return m_done->IsSet();
}

bool CAsyncWriteCallback::HasFailed() const {
    return IsDone() && m_failure;
}

boost::shared_ptr<exc::exc_base_t> CAsyncWriteCallback::GetExc() const {
    if (!HasFailed())
        throw exc::runtime_exc_t("CAsyncWriteCallback::GetExc trying to get exception without exception");
    return m_failure;
}

void CAsyncWriteCallback::Reset(const buffers::CAnyBufferHolder::ptr_t& buffer) {
    m_done->Reset();
    m_failure.reset();
    m_buffer = buffer;
}

}  // namespace disklib::async
