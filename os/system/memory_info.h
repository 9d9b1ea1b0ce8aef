#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The kernel's memory counters from /proc/meminfo. Every call reads the file anew; any thread.
namespace meminfo {

// Bytes; a counter the file did not give is 0.
struct SMemoryInfo {
    uint64_t total = 0;      // "MemTotal"
    uint64_t free = 0;       // "MemFree"
    uint64_t available = 0;  // "MemAvailable" (kernels before 3.14 have none)

    uint64_t GetTotal() const { return total; }
    uint64_t GetFree() const { return free; }
    uint64_t GetAvailable() const { return available; }
};

// The counters of "/proc/meminfo". Never throws: a failure is one warning in the "cli" section
// ("Failed to get information about memory" and the reason), and the record keeps what was read
// before it.
SMemoryInfo GetSystemMemoryInfo();
// The same from another file of that form (tests give fixtures).
SMemoryInfo ReadMemoryInfo(const std::string& path);
// GetSystemMemoryInfo().GetAvailable() in whole MiB.
uint64_t GetAvailableMemoryMb();

// Makes the buffer pool of the io layer read its available memory from here (its growth decision).
// Done once when this file is linked in; calling it again does no harm. Any thread.
void InstallBufferPoolMemoryProbe() noexcept;

// The "key: value" lines of a /proc-style file in file order, both sides trimmed of blanks, tabs
// and line ends; a line without ":" is skipped, a second ":" stays in the value, duplicate keys
// stay. Failures carry the trace "Failed to parse Linux ProcFs style file. Filepath: [<path>]"
// after the read's "Failed to read whole content of the file. Filepath: [<path>]".
std::vector<std::pair<std::string, std::string>> ParseProcFsStyleFile(const std::string& path);

// A strictly decimal unsigned 64-bit number: digits only, no sign, blank or prefix. Fails with the
// system's text of EINVAL (no leading digit) or ERANGE (above 18446744073709551615) as an
// exc::runtime_exc_t carrying that code, or with "Only part of the string is parsed as a number.
// ParsedNumber: [<value>], String: [<text>]"; each failure gets the trace "Failed to parse string
// as integer. String: [<text>]".
uint64_t StringToUInt64(const std::string& text);

}  // namespace meminfo
