#include "os/system/device_number.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"
#include "core/text/strings.h"

namespace {

constexpr const char* kClassName = "SDeviceNumber";

struct stat StatOrThrow(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        throw posix::errno_exc_t(error);
    }
    return st;
}

}  // namespace

SDeviceNumber SDeviceNumber::FromDevT(dev_t value) {
    const uint64_t v = value;
    return {static_cast<int32_t>(((v >> 8) & 0xFFF) | ((v >> 32) & 0xFFFFF000)),
            static_cast<int32_t>((v & 0xFF) | ((v >> 12) & 0xFFFFFF00))};
}

SDeviceNumber SDeviceNumber::FromString(const std::string& text) {
    try {
        std::vector<std::string> pieces;
        SplitString(text, ":", pieces);
        if (pieces.size() != 2) throw exc::runtime_exc_t("Bad format.");
        return {ParseInt<int32_t>(pieces[0]), ParseInt<int32_t>(pieces[1])};
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to convert from string [%2].", kClassName, text, e);
    }
}

SDeviceNumber SDeviceNumber::FromFileName(const std::string& path) {
    try {
        return FromDevT(StatOrThrow(path).st_dev);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to get device by file name [%2].", kClassName, path, e);
    }
}

SDeviceNumber SDeviceNumber::FromDeviceName(const std::string& path) {
    try {
        return FromDevT(StatOrThrow(path).st_rdev);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to get device by name [%2].", kClassName, path, e);
    }
}

std::string SDeviceNumber::ToString() const {
    return std::to_string(major) + ":" + std::to_string(minor);
}

namespace mountutils {

dev_t MakeDevNumber(const SDeviceNumber& number) {
    const uint64_t major = static_cast<uint32_t>(number.major);
    const uint64_t minor = static_cast<uint32_t>(number.minor);
    return ((major & 0xFFF) << 8) | ((major & 0xFFFFF000) << 32) | (minor & 0xFF) |
           ((minor & 0xFFFFFF00) << 12);
}

}  // namespace mountutils
