#include "os/paths/free_space.h"

#include <strings.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <charconv>
#include <exception>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/number_text.h"
#include "logging/log_section.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_parts.h"
#include "posix/processes/command_runner.h"

namespace util {
namespace {

constexpr const char* kVmfsPrefix = "/vmfs/volumes/";
constexpr size_t kVmfsPrefixLength = 14;

std::mutex g_toolLock;  // guards g_toolPath
std::string g_toolPath = "/usr/sbin/vmkfstools";

uint64_t AvailableSpace(const std::string& folder) {
    return boost::filesystem::space(folder).available;
}

// Digits as the tool prints them; none reads as 0, too many as the largest count.
uint64_t ParseCount(const std::string& digits) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) return UINT64_MAX;
    return end == digits.data() ? 0 : value;
}

std::string LeadingDigits(const std::string& text, size_t from) {
    size_t end = from;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return text.substr(from, end - from);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// "^File system label \(if any\):\s*(\S.*)\s*$": the label is the rest of the line without its
// leading blanks, and must not be empty.
std::optional<std::string> MatchLabel(const std::string& line) {
    static const std::string kStart = "File system label (if any):";
    if (line.compare(0, kStart.size(), kStart) != 0) return std::nullopt;
    size_t first = kStart.size();
    while (first < line.size() && IsSpace(line[first]))
        ++first;
    if (first == line.size()) return std::nullopt;
    return line.substr(first);
}

// "Capacity ([0-9]*) .*, ([0-9]*) .*avail" searched in the line, with the regular expression's
// choices: the leftmost "Capacity ", then the last ", " that the rest of the pattern accepts.
std::optional<std::string> MatchAvailable(const std::string& line) {
    static const std::string kStart = "Capacity ";
    for (size_t at = line.find(kStart); at != std::string::npos; at = line.find(kStart, at + 1)) {
        const size_t size = at + kStart.size();
        const size_t afterSize = size + LeadingDigits(line, size).size();
        if (afterSize >= line.size() || line[afterSize] != ' ') continue;
        const size_t restStart = afterSize + 1;
        for (size_t comma = line.rfind(", "); comma != std::string::npos && comma >= restStart;
             comma = comma == 0 ? std::string::npos : line.rfind(", ", comma - 1)) {
            const std::string available = LeadingDigits(line, comma + 2);
            const size_t afterAvailable = comma + 2 + available.size();
            if (afterAvailable < line.size() && line[afterAvailable] == ' ' &&
                line.find("avail", afterAvailable + 1) != std::string::npos)
                return available;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string SetVmfsToolPath(const std::string& path) {
    std::lock_guard lock(g_toolLock);
    std::string previous = g_toolPath;
    g_toolPath = path;
    return previous;
}

std::string GetVmfsToolPath() {
    std::lock_guard lock(g_toolLock);
    return g_toolPath;
}

bool IsVmfsPath(const std::string& path, std::string& volumeRoot) {
    if (path.size() < kVmfsPrefixLength || ::strncasecmp(path.c_str(), kVmfsPrefix, kVmfsPrefixLength) != 0)
        return false;
    const size_t end = path.find_first_of("/\\", kVmfsPrefixLength);
    volumeRoot = end == std::string::npos ? path : path.substr(0, end);
    return true;
}

bool CheckVmfsFreeSpace(const std::string& volumeRoot, uint64_t requiredBytes) {
    const logging::ILogSection& log = logging::default_section;
    try {
        const std::string tool = GetVmfsToolPath();
        if (::access(tool.c_str(), X_OK) != 0) {
            log.Warning(tool + " doesn't exists");
            return false;
        }
        // The report decides, not the tool's exit code; what it says on standard error is logged.
        const posix::SProcessOutput output = posix::CollectProcessOutput(
            tool, posix::SChildProcessParams::ForStdStreams({"-P", volumeRoot}, log));
        if (!output.stderrText.empty()) log.Warning(output.stderrText);
        const std::string& report = output.stdoutText;

        std::optional<std::string> mountPoint;
        std::optional<uint64_t> available;
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);) {
            if (const auto label = MatchLabel(line)) mountPoint = kVmfsPrefix + *label;
            if (const auto count = MatchAvailable(line)) available = ParseCount(*count);
        }
        if (!mountPoint || !available) {
            log.Warning("vmkfstools command doesn't return necessary fields");
            return false;
        }
        if (*available < requiredBytes) {
            log.Warning(FormatMessage("Insufficient disk space on %1. Only %2 bytes available.", *mountPoint,
                                      std::to_string(*available)));
            return false;
        }
        log.Info(FormatMessage("available space:%1 bytes on %2", std::to_string(*available), *mountPoint));
        return true;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage(
            "Failed to retrieve the amount of free space available of the VMFS volume. Volume: [%1].",
            volumeRoot, e);
    }
}

void CheckFreeSpace(const std::string& folder, uint64_t requiredBytes) {
    const auto session = StartImpersonation();
    std::string volumeRoot;
    if (IsVmfsPath(folder, volumeRoot)) {
        if (!CheckVmfsFreeSpace(volumeRoot, requiredBytes))
            throw exc::runtime_exc_t("Insufficient disk space. VMFS volume [%1]. Requested space: [%2].",
                                     volumeRoot, ToGroupedString(requiredBytes));
        return;
    }
    const uint64_t available = AvailableSpace(folder);
    if (available < requiredBytes)
        throw exc::runtime_exc_t(
            "Insufficient disk space. Folder: [%1]. Requested space: [%2]. Available free space: [%3].",
            folder, ToGroupedString(requiredBytes), ToGroupedString(available));
}

uint64_t GetFreeSpace(const std::string& path) {
    const auto session = StartImpersonation();
    return AvailableSpace(GetFolderPath(path));
}

}  // namespace util
