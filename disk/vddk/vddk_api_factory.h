#pragma once

#include <cstdint>
#include <string>

#include "disk/core/vddk_api_holder.h"
#include "disk/vddk/vddk_api.h"

class CAgentOptions;

namespace disklib::vddk::api {

// Where and how one stack of a library version is built.
struct SVddkStackPlan {
    // "<executable's folder>/vddk_<major>_<minor>".
    std::string libDir;
    // "<libDir>/lib64/libvixDiskLib.so".
    std::string module;
    // The configuration file the hooked layer copies: VddkConfigPath when set, else by the flags in
    // libDir (none for versions up to 6.x without flags).
    std::string config;
    // The library stays silent (VDDK log level 0).
    bool quiet = false;
    int32_t timeoutSec = 0;
};

// Builds the process's stack of the virtual disk library for one version, outermost first: the
// apartment (one command thread), the hooked layer, the version's binding. Immutable; any thread.
class CVddkApiFactory {
public:
    CVddkApiFactory(uint32_t major, uint32_t minor) : m_major(major), m_minor(minor) {}

    // exc::runtime_exc_t "Unsupported VDDK version: <major>.<minor>" for a version without a
    // binding (nothing is loaded); the library's and the apartment's failures otherwise.
    IVddkApi::ptr_t CreateVddkApi(bool vmc, bool fips) const;
    IVddkApi::ptr_t CreateVddkApi(bool vmc, bool fips, const CAgentOptions& options) const;

    SVddkStackPlan Plan(bool vmc, bool fips, const CAgentOptions& options) const;

private:
    uint32_t m_major;
    uint32_t m_minor;
};

// Makes the disk library context's holder build its interface through CVddkApiFactory (for the
// holder's version and flags); returns the creator installed before. Called once at start-up by
// whoever uses the library; any thread.
vddk_api_creator_t InstallVddkApiCreator();

}  // namespace disklib::vddk::api
