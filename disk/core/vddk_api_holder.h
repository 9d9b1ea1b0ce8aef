#pragma once

#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "threads/synch/stack_lock.h"

namespace disklib::vddk {

// A version of the hypervisor's disk library interface (VDDK).
struct SVddkApiVersion {
    int32_t major = 0;
    int32_t minor = 0;
    // Stores both values and nothing else.
    void Set(int32_t newMajor, int32_t newMinor) {
        major = newMajor;
        minor = newMinor;
    }
};

}  // namespace disklib::vddk

namespace disklib::vddk::api {

// The hypervisor's disk library as the rest of the process sees it (disk/vddk/vddk_api.h, a layer
// above). This layer only keeps the one instance and never calls it, so the type stays incomplete here.
class IVddkApi;
using vddk_api_ptr_t = boost::shared_ptr<IVddkApi>;

// Builds the library interface for a version; the two flags choose the library's configuration
// file (managed-cloud configuration, FIPS mode).
using vddk_api_creator_t = std::function<vddk_api_ptr_t(uint32_t major, uint32_t minor, bool vmc, bool fips)>;
// Installs the creator (empty: none) and returns the one before. The hypervisor layer installs the
// real one at start-up; without one, GetApi fails with "VDDK interface is not available".
vddk_api_creator_t SetVddkApiCreator(vddk_api_creator_t creator);

// Keeps the process's one library interface: empty, then versioned (SetVersion, or the first GetApi
// with the configured VddkVersion), then live (the interface exists), then destroyed for good.
//
// Any thread: m_lock guards every member. The creator runs without it (it starts the library's
// thread and waits for it); while one caller builds, the others wait for that build to end, so two
// first callers never build two interfaces. The creator must not ask the holder for the interface
// it is building ("VDDK interface is asked for while it is being built").
class CVddkApiHolder {
public:
    CVddkApiHolder() = default;
    CVddkApiHolder(const CVddkApiHolder&) = delete;
    CVddkApiHolder& operator=(const CVddkApiHolder&) = delete;

    // exc::runtime_exc_t "VDDK API version is already set" once a version exists (also after Destroy).
    void SetVersion(uint32_t major, uint32_t minor);
    // "VDDK instance was destroyed" after Destroy; the live interface (flags ignored); otherwise,
    // without a version, the configured one with the warning "VDDK API version is not specified.
    // Using default configuration: <major>.<minor>" on "dsk", then a new interface. A failed creation
    // keeps nothing, and the next call tries again.
    vddk_api_ptr_t GetApi(bool vmc, bool fips);
    // Drops the holder's reference and refuses every later GetApi; a second call does nothing.
    void Destroy();
    bool IsDestroyed() const;

private:
    mutable synch::stack_recursive_mutex_t m_lock{"VDDK API holder"};
    std::condition_variable_any m_built;  // told when a build ends
    bool m_building = false;
    std::thread::id m_builder;  // the thread that builds, while one does
    bool m_destroyed = false;
    vddk_api_ptr_t m_api;
    bool m_versionSet = false;
    SVddkApiVersion m_version;
};

}  // namespace disklib::vddk::api
