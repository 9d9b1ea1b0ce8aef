/*
 * Obtains the kernel's release text, from uname or an installed source, and reads the version
 * numbers at its start. GetKernelVersion feeds GetUnameRelease into ParseKernelVersion and adds
 * its own message to the failures of either. IsKernelAsyncIoBroken compares the raw text and does
 * not parse it.
 */
#include "posix/system/kernel_version.h"

#include <sys/utsname.h>

#include <cerrno>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "core/text/parse.h"
#include "core/text/strings.h"

namespace lin {

namespace {

const std::string kBrokenAsyncIoRelease = "2.6.32-642.11.1.el6.Q_1.x86_64";

std::string UnameRelease() {
    utsname names{};
    if (::uname(&names) < 0) {
        const int error = errno;
        throw posix::errno_exc_t(error);
    }
    return names.release;
}

// Written only by SetUnameReleaseSource, which its contract keeps away from running readers.
uname_release_source_t g_releaseSource = nullptr;

}  // namespace

uname_release_source_t SetUnameReleaseSource(uname_release_source_t source) {
    const uname_release_source_t previous = g_releaseSource;
    g_releaseSource = source;
    return previous;
}

std::string GetUnameRelease() {
    try {
        return g_releaseSource ? g_releaseSource() : UnameRelease();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get uname release.", e);
    }
}

SKernelVersion ParseKernelVersion(const std::string& release) {
    try {
        std::vector<std::string> pieces;
        // Cutting at the dash first keeps dots in the build suffix out of the version: "6.2-9.1"
        // leaves "6.2" and patch stays 0, whereas splitting at dots alone would take 1 as the
        // patch.
        SplitString(release, "-", pieces, true);
        std::vector<std::string> parts;
        // No piece at all (an empty release) reads as one empty part, which has no number.
        SplitString(pieces.empty() ? std::string() : pieces.front(), ".", parts, true);
        // Ensures that parts[0] exists, so an empty text fails in ParseInt with its usual message.
        if (parts.empty()) parts.emplace_back();
        SKernelVersion version;
        version.major = ParseInt<int32_t>(parts[0]);
        if (parts.size() > 1) version.minor = ParseInt<int32_t>(parts[1]);
        if (parts.size() > 2) version.patch = ParseInt<int32_t>(parts[2]);
        return version;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse kernel version string: [%1].", release, e);
    }
}

SKernelVersion GetKernelVersion() {
    try {
        return ParseKernelVersion(GetUnameRelease());
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to determine kernel version.", e);
    }
}

std::string FormatKernelVersion(const SKernelVersion& version) {
    return FormatPlaceholders("%1.%2.%3", {std::to_string(version.major), std::to_string(version.minor),
                                           std::to_string(version.patch)});
}

bool IsKernelAsyncIoBroken() {
    // Compares the full text because other builds share the parsed version 2.6.32.
    return GetUnameRelease() == kBrokenAsyncIoRelease;
}

}  // namespace lin
