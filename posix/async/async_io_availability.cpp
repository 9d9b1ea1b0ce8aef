/*
 * Decides whether asynchronous I/O may be used, for the process and for a path, and makes the
 * engine. IsAsyncIoEnabled keeps its first kernel answer but reads the option on each call, and
 * IsFileAsyncIoSupported asks it before looking at the file system. CreateAsyncEngine goes by the
 * kernel check alone, so the option cannot bring an engine to a refused kernel.
 */
#include "posix/async/async_io_availability.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"
#include "posix/async/linux_async_engine.h"
#include "posix/files/file_layer_options.h"
#include "posix/system/fs_stat.h"
#include "posix/system/fs_types.h"
#include "posix/system/kernel_version.h"

namespace io::async {

namespace {

// Asks the kernel check; std::nullopt when the check itself failed (logged).
std::optional<bool> KernelAsyncIoBroken() noexcept {
    try {
        if (!lin::IsKernelAsyncIoBroken()) return false;
        logging::default_section.Warning("Async IO is disabled on current system by default.");
        return true;
    } catch (const std::exception& e) {
        logging::default_section.Error("At IsAsyncIoDisabledByDefault()", e);
        return std::nullopt;
    }
}

}  // namespace

bool IsAsyncIoDisabledByDefault() noexcept {
    return KernelAsyncIoBroken().value_or(false);
}

bool IsAsyncIoAvailableByDefault() noexcept {
    return !KernelAsyncIoBroken().value_or(false);
}

bool IsAsyncIoEnabled() {
    static std::once_flag once;
    static bool disabledByDefault = false;
    // Comes before the option is read, so the first call may log the kernel warning even when the
    // option then decides.
    std::call_once(once, [] { disabledByDefault = IsAsyncIoDisabledByDefault(); });
    const std::optional<bool> legacy = posix::GetFileLayerOptions().dataMoverLegacyIOMode;
    if (legacy) return !*legacy;
    return !disabledByDefault;
}

bool IsFileAsyncIoSupported(const std::string& path) noexcept {
    try {
        // Asked first, so that a disabled process makes no file system query.
        if (!IsAsyncIoEnabled()) return false;
        const uint64_t type = lin::GetFsType(path);
        if (lin::IsLocalFsType(type)) return true;
        const std::vector<int64_t> listed = posix::GetFileLayerOptions().asyncReadAdditionalFileSystems;
        return std::any_of(listed.begin(), listed.end(), [type](int64_t number) {
            // Negative entries are dropped before the cast, which would turn -1 into 2^64 - 1 and
            // might match a type by accident.
            return number >= 0 && static_cast<uint64_t>(number) == type;
        });
    } catch (const std::exception& e) {
        logging::default_section.Error("IsFileAsyncIoSupported failed.", e);
        return false;
    }
}

std::unique_ptr<IAsyncEngine> CreateAsyncEngine(uint32_t queueDepth) {
    if (IsAsyncIoDisabledByDefault())
        throw exc::runtime_exc_t("Cannot create async IO engine: not supported");
    return std::make_unique<posix::CLinuxAsyncEngine>(queueDepth);
}

}  // namespace io::async
