#include "os/system/own_module_path.h"

#include <dlfcn.h>
#include <limits.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "os/paths/path_text.h"
#include "os/proc/self_maps.h"
#include "os/system/executable_path.h"

namespace util {

namespace {

char* SystemRealPath(const char* path, char* resolved) {
    return ::realpath(path, resolved);
}

std::atomic<RealPathFn> g_realPath{&SystemRealPath};

}  // namespace

RealPathFn SetOwnModuleRealPath(RealPathFn resolve) noexcept {
    const RealPathFn previous = g_realPath.exchange(resolve ? resolve : &SystemRealPath);
    return previous == &SystemRealPath ? nullptr : previous;
}

std::string GetOwnModulePath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&GetOwnModulePath), &info) == 0) {
        throw posix::errno_exc_t("Failed to get current binary path", errno);
    }
    const std::string loaderName = info.dli_fname ? info.dli_fname : "";
    if (loaderName.empty()) throw exc::runtime_exc_t("Retrieved empty module path");

    char resolved[PATH_MAX] = {};
    static_assert(PATH_MAX == 4096);
    if (g_realPath.load()(loaderName.c_str(), resolved) != nullptr) return resolved;

    std::string wanted = GetFileNamePart(loaderName);
    if (wanted.empty()) wanted = loaderName;
    for (const posix::proc::SMapsEntry& mapping : posix::proc::ReadSelfMaps()) {
        if (EndsWithNoCase(mapping.path, wanted)) return mapping.path;
    }
    if (loaderName.front() == '/') return loaderName;
    return lin::GetExecutablePath();
}

}  // namespace util
