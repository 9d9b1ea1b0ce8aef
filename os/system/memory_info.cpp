/*
 * Reads total, free and available memory from /proc/meminfo and offers the available amount in MiB
 * to the I/O buffer pool. The text is read whole, split into key and value pairs, and the three
 * wanted values are converted from kB to bytes. Parsing failures travel up as exceptions that gain
 * traces on the way, until ReadMemoryInfo logs them as a warning and returns what it has. The
 * probe is installed while the program's static objects are initialized.
 */
#include "os/system/memory_info.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/strings.h"
#include "io/buffers/bufs_pool.h"
#include "logging/log_section.h"
#include "posix/files/posix_file.h"

namespace meminfo {

namespace {

const std::string kMemInfoPath = "/proc/meminfo";
constexpr size_t kReadChunk = 4096;
constexpr uint64_t kMebibyteShift = 20;

std::string ReadWholeFile(const std::string& path) {
    const posix::posix_file_ptr_t file = posix::posix_file_t::OpenFile4Read(path, false);
    std::string content;
    size_t used = 0;
    // Files under /proc report a size of 0, so the length is found by reading until a chunk is not
    // filled. Content of exactly 4096 bytes fills the first chunk and needs a second read.
    for (;;) {
        content.resize(used + kReadChunk);
        const size_t read = file->Read(content.data() + used, kReadChunk);
        used += read;
        if (read != kReadChunk) break;
    }
    content.resize(used);
    return content;
}

[[noreturn]] void ThrowCode(int code) {
    throw exc::runtime_exc_t(std::generic_category().message(code), code);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseProcFsStyleFile(const std::string& path) {
    try {
        std::string content;
        try {
            content = ReadWholeFile(path);
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to read whole content of the file. Filepath: [{}]", path, e);
        }
        try {
            std::vector<std::pair<std::string, std::string>> pairs;
            size_t start = 0;
            for (;;) {
                const size_t end = content.find('\n', start);
                // "MemTotal:  16384 kB" gives the pair "MemTotal" and "16384 kB". Only the first
                // colon splits, and a line without one is skipped.
                const std::string_view line =
                    std::string_view(content).substr(start, end == std::string::npos ? end : end - start);
                const size_t colon = line.find(':');
                if (colon != std::string_view::npos)
                    pairs.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
                if (end == std::string::npos) break;
                start = end + 1;
            }
            return pairs;
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to convert the file to a key-value vector. ContentSize: [{}]",
                                  content.size(), e);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse Linux ProcFs style file. Filepath: [{}]", path, e);
    }
}

uint64_t StringToUInt64(const std::string& text) {
    try {
        // Checked up front, so a sign or a leading space is EINVAL rather than a partly parsed
        // number.
        if (text.empty() || text[0] < '0' || text[0] > '9') ThrowCode(EINVAL);
        constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
        uint64_t value = 0;
        size_t at = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
            // Tested before the value can wrap: 1844674407370955161 may still take a 5, giving the
            // maximum 18446744073709551615, while a 6 is ERANGE.
            if (value > kMax / 10 || value * 10 > kMax - digit) ThrowCode(ERANGE);
            value = value * 10 + digit;
        }
        if (at != text.size())
            throw exc::runtime_exc_t(
                "Only part of the string is parsed as a number. ParsedNumber: [{}], String: [{}]", value,
                text);
        return value;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse string as integer. String: [{}]", text, e);
    }
}

SMemoryInfo ReadMemoryInfo(const std::string& path) {
    SMemoryInfo info;
    try {
        for (const auto& [key, rawValue] : ParseProcFsStyleFile(path)) {
            uint64_t* field = key == "MemTotal"       ? &info.total
                              : key == "MemFree"      ? &info.free
                              : key == "MemAvailable" ? &info.available
                                                      : nullptr;
            // "16384 kB" becomes 16384, and the shift by 10 makes it 16777216 bytes.
            if (field != nullptr) *field = StringToUInt64(ReplaceAll(rawValue, " kB", "")) << 10;
        }
    } catch (const std::exception& e) {
        // Fields set before the failure keep their values; the rest stay at their defaults.
        logging::cli_section.Warning("Failed to get information about memory", e);
    }
    return info;
}

SMemoryInfo GetSystemMemoryInfo() {
    return ReadMemoryInfo(kMemInfoPath);
}

uint64_t GetAvailableMemoryMb() {
    return GetSystemMemoryInfo().GetAvailable() >> kMebibyteShift;
}

void InstallBufferPoolMemoryProbe() noexcept {
    io::block::SetAvailableMemoryProbe(&GetAvailableMemoryMb);
}

namespace {
// The comma expression installs the probe and yields true. kMemInfoPath stands earlier in this
// file, so it is already constructed when this runs.
[[maybe_unused]] const bool g_bufferPoolProbeInstalled = (InstallBufferPoolMemoryProbe(), true);
}  // namespace

}  // namespace meminfo
