#pragma once

#include <cstdint>
#include <string>

// The running kernel's release and version. No shared state beyond the test seam; any thread.
namespace lin {

struct SKernelVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;

    bool operator==(const SKernelVersion&) const = default;
};

// The release field of uname ("6.1.0-18-amd64"). Failures carry the trace "Failed to get uname
// release." (a failed uname is a posix::errno_exc_t).
std::string GetUnameRelease();

// The three numbers before the first "-": "5.14.0-362.el9.x86_64" gives 5, 14, 0 and "6.2" gives
// 6, 2, 0 (a missing number is 0). Each number is the leading decimal number of its part; a part
// without one fails, with the trace "Failed to parse kernel version string: [<release>].". An
// empty release, or one that begins with "-", fails the same way.
SKernelVersion ParseKernelVersion(const std::string& release);

// The running kernel's version; failures get the message "Failed to determine kernel version.".
SKernelVersion GetKernelVersion();

// "<major>.<minor>.<patch>".
std::string FormatKernelVersion(const SKernelVersion& version);

// True only when the running kernel's release is exactly "2.6.32-642.11.1.el6.Q_1.x86_64", whose
// native asynchronous I/O is broken. The failures of GetUnameRelease pass on.
bool IsKernelAsyncIoBroken();

// Where GetUnameRelease takes its text from: uname unless a test installed a source of its own
// (nullptr puts uname back). Returns the previous source; install it before the threads that ask
// start.
using uname_release_source_t = std::string (*)();
uname_release_source_t SetUnameReleaseSource(uname_release_source_t source);

}  // namespace lin
