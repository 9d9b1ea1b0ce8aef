#include "disk/core/vddk_api_holder.h"

#include <exception>
#include <mutex>
#include <thread>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "options/agent/agent_options.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/stack_lock.h"

namespace disklib::vddk::api {
namespace {

// The installed creator; guarded by VddkCreatorLock(), held over a copy or a swap (a replaced creator
// goes after it).
synch::stack_mutex_t& VddkCreatorLock() {
    static synch::stack_mutex_t lock{"VDDK interface creator"};
    return lock;
}
vddk_api_creator_t& VddkCreator() {
    static vddk_api_creator_t creator;
    return creator;
}

vddk_api_creator_t CurrentVddkCreator() {
    const std::lock_guard<synch::stack_mutex_t> lock(VddkCreatorLock());
    return VddkCreator();
}

}  // namespace

vddk_api_creator_t SetVddkApiCreator(vddk_api_creator_t creator) {
    const std::lock_guard<synch::stack_mutex_t> lock(VddkCreatorLock());
    std::swap(VddkCreator(), creator);
    return creator;
}

void CVddkApiHolder::SetVersion(uint32_t major, uint32_t minor) {
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
    if (m_versionSet) throw exc::runtime_exc_t("VDDK API version is already set");
    m_version.Set(static_cast<int32_t>(major), static_cast<int32_t>(minor));
    m_versionSet = true;
}

vddk_api_ptr_t CVddkApiHolder::GetApi(bool vmc, bool fips) {
    // Another caller's build may be under way, and the build waits for the library's thread.
    synch::CheckNoLockHeld("another caller's build of the VDDK interface");
    std::unique_lock<synch::stack_recursive_mutex_t> lock(m_lock);
    // One caller builds the interface, without the lock: the creation starts the library's thread and
    // waits for its first command. The others wait for that build to end, letting the lock go.
    while (m_building && !m_destroyed) {
        if (m_builder == std::this_thread::get_id())
            throw exc::runtime_exc_t("VDDK interface is asked for while it is being built");
        m_built.wait(lock);
    }
    if (m_destroyed) throw exc::runtime_exc_t("VDDK instance was destroyed");
    if (m_api) return m_api;
    if (!m_versionSet) {
        const uint32_t configured = CAgentOptions::Instance().GetVddkVersion();
        const uint32_t major = configured >> 16;
        const uint32_t minor = configured & 0xFFFF;
        logging::dsk_section.Warning(FormatMessage(
            "VDDK API version is not specified. Using default configuration: %1.%2", major, minor));
        SetVersion(major, minor);
    }
    const vddk_api_creator_t creator = CurrentVddkCreator();
    if (!creator) throw exc::runtime_exc_t("VDDK interface is not available");
    const SVddkApiVersion version = m_version;
    m_building = true;
    m_builder = std::this_thread::get_id();
    lock.unlock();
    vddk_api_ptr_t api;
    std::exception_ptr failure;
    try {
        api = creator(static_cast<uint32_t>(version.major), static_cast<uint32_t>(version.minor), vmc, fips);
        if (!api) throw exc::runtime_exc_t("VDDK interface is not available");
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    m_building = false;
    m_builder = std::thread::id();
    const bool destroyed = m_destroyed;
    if (!failure && !destroyed) m_api = api;
    lock.unlock();
    m_built.notify_all();
    if (failure) std::rethrow_exception(failure);
    // Destroyed while it was built: the new interface goes here, outside the lock.
    if (destroyed) throw exc::runtime_exc_t("VDDK instance was destroyed");
    return api;
}

void CVddkApiHolder::Destroy() {
    vddk_api_ptr_t released;  // the interface may go here; outside the lock
    {
        std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
        if (m_destroyed) return;
        released.swap(m_api);
        m_destroyed = true;
    }
    m_built.notify_all();
}

bool CVddkApiHolder::IsDestroyed() const {
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
    return m_destroyed;
}

}  // namespace disklib::vddk::api
