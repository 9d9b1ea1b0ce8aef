#include "disk/core/vddk_api_holder.h"

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "options/agent/agent_options.h"

namespace disklib::vddk::api {
namespace {

// The installed creator; guarded by vddkCreatorLock.
std::mutex vddkCreatorLock;
vddk_api_creator_t& VddkCreator() {
    static vddk_api_creator_t creator;
    return creator;
}

vddk_api_creator_t CurrentVddkCreator() {
    std::lock_guard<std::mutex> lock(vddkCreatorLock);
    return VddkCreator();
}

}  // namespace

vddk_api_creator_t SetVddkApiCreator(vddk_api_creator_t creator) {
    std::lock_guard<std::mutex> lock(vddkCreatorLock);
    std::swap(VddkCreator(), creator);
    return creator;
}

void CVddkApiHolder::SetVersion(uint32_t major, uint32_t minor) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_versionSet) throw exc::runtime_exc_t("VDDK API version is already set");
    m_version.Set(static_cast<int32_t>(major), static_cast<int32_t>(minor));
    m_versionSet = true;
}

vddk_api_ptr_t CVddkApiHolder::GetApi(bool vmc, bool fips) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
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
    vddk_api_ptr_t api =
        creator(static_cast<uint32_t>(m_version.major), static_cast<uint32_t>(m_version.minor), vmc, fips);
    if (!api) throw exc::runtime_exc_t("VDDK interface is not available");
    m_api = api;
    return api;
}

void CVddkApiHolder::Destroy() {
    vddk_api_ptr_t released;  // the interface may go here; outside the lock
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_destroyed) return;
    released.swap(m_api);
    m_destroyed = true;
}

bool CVddkApiHolder::IsDestroyed() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_destroyed;
}

}  // namespace disklib::vddk::api
