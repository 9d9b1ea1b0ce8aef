/*
 * Turns a key=value text file into a map and answers typed lookups from it. Load opens the path,
 * checks the status of the open descriptor and only then parses, so no line is taken from a file
 * that fails the check. The map is handed out after the last line parsed; one bad line fails the
 * whole load. The typed getters fetch the text through GetString and convert it at each call, so a
 * value that is no number shows up at lookup, not at load.
 */
#include "threads/config/lin_etcconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/text/number_text.h"
#include "core/text/parse.h"
#include "core/text/strings.h"
#include "logging/log_section.h"

namespace lin {
namespace {

constexpr const wchar_t* kBlanks = L" \t\r\n";
// fgets' buffer: a longer line arrives in several pieces, each counted as a line.
constexpr int kLineBuffer = 2048;

struct file_closer_t {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using file_ptr_t = std::unique_ptr<std::FILE, file_closer_t>;

}  // namespace

void CheckTrustedFile(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) throw exc::runtime_exc_t("Target path is not a regular file.");
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        throw exc::runtime_exc_t("Wrong file owner user [%1].", static_cast<uint32_t>(info.st_uid));
    // One of the two write bits is enough: 0666 & 0022 is 0022, so the file is refused. The
    // message prints the whole st_mode with its file type bits, hence "100666" and not "666".
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw exc::runtime_exc_t("Wrong file permissions [%1].", ToOctalString(info.st_mode));
}

boost::shared_ptr<lin_etcconfig_t> lin_etcconfig_t::Load(const std::string& path) {
    const logging::log_section_t log;
    // Non-blocking, so that a FIFO at the path is refused below instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, since building the exception may change errno.
        const int error = errno;
        // Only ENOENT counts as "no file". A path below a plain file gives ENOTDIR and throws.
        if (error == ENOENT) return {};
        throw posix::errno_exc_t("Unable to read configuration file", error);
    }
    // On success the FILE owns the descriptor and fclose closes it on every way out. On failure
    // the descriptor is still open and is closed by hand below.
    file_ptr_t file(::fdopen(fd, "r"));
    if (!file) {
        const int error = errno;
        ::close(fd);
        throw posix::errno_exc_t("Unable to read configuration file", error);
    }
    // The file read is the file checked: its status is that of the opened descriptor.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        throw posix::errno_exc_t("Unable to read configuration file", error);
    }
    // A directory opens as well; it is as unreadable as a file without permission.
    if (S_ISDIR(info.st_mode)) throw posix::errno_exc_t("Unable to read configuration file", EISDIR);
    try {
        CheckTrustedFile(info);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to validate file permissions for [%1].", path, e);
    }
    log.Info(FormatMessage("%1 was found.", path));

    auto config = boost::make_shared<lin_etcconfig_t>();
    try {
        char buffer[kLineBuffer];
        int lineNumber = 0;
        while (!std::feof(file.get())) {
            if (std::fgets(buffer, kLineBuffer, file.get()) == nullptr) {
                // feof turns true only after a read has met the end, so a file ending in a newline
                // gets here once more with nothing read; that is no error.
                if (!std::ferror(file.get())) break;
                const int error = errno;
                throw posix::errno_exc_t("Error reading file", error);
            }
            // Counted before blank and comment lines are skipped, so messages give the position in
            // the file.
            ++lineNumber;
            const std::wstring line = Trim(Utf8ToWide(buffer), kBlanks);
            if (line.empty() || line[0] == L'#') continue;
            const size_t separator = line.find(L'=');
            if (separator == std::wstring::npos)
                throw exc::runtime_exc_t("Incorrect string at line %1: '%2'", lineNumber, WideToUtf8(line));
            std::wstring key = ToLower(Trim(line.substr(0, separator), kBlanks));
            std::wstring value = Trim(line.substr(separator + 1), kBlanks);
            if (!config->m_options.emplace(std::move(key), std::move(value)).second)
                throw exc::runtime_exc_t("Option is duplicated at line %1: '%2'", lineNumber,
                                         WideToUtf8(line));
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse configuration file", e);
    }
    return config;
}

bool lin_etcconfig_t::GetString(const std::wstring& name, std::wstring& value) const {
    const auto found = m_options.find(ToLower(name));
    if (found == m_options.end()) return false;
    value = found->second;
    return true;
}

bool lin_etcconfig_t::GetInt16(const std::wstring& name, int16_t& value) const {
    std::wstring text;
    if (!GetString(name, text)) return false;
    const int32_t number = FromStringStream<int32_t>(text);
    // 70000 is 0x11170, its low 16 bits 0x1170 give 4464. 99999999999 is first clamped to
    // 2147483647, whose low bits 0xFFFF give -1.
    value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(number) & 0xFFFFu));
    return true;
}

bool lin_etcconfig_t::GetInt32(const std::wstring& name, int32_t& value) const {
    std::wstring text;
    if (!GetString(name, text)) return false;
    value = static_cast<int32_t>(FromStringStream<uint32_t>(text));
    return true;
}

bool lin_etcconfig_t::GetUInt64(const std::wstring& name, uint64_t& value) const {
    std::wstring text;
    if (!GetString(name, text)) return false;
    value = ParseInt<uint64_t>(text);
    return true;
}

bool lin_etcconfig_t::GetBool(const std::wstring& name, bool& value) const {
    std::wstring text;
    if (!GetString(name, text)) return false;
    text = ToLower(text);
    if (text == L"yes" || text == L"true" || text == L"on") {
        value = true;
    } else if (text == L"no" || text == L"false" || text == L"off") {
        value = false;
    } else {
        int32_t number = 0;
        // The key is known to exist, so the result needs no check. All 32 bits count: "65536" is
        // true, while "maybe" and an empty value read as 0 and give false.
        GetInt32(name, number);
        value = number != 0;
    }
    return true;
}

boost::shared_ptr<lin_etcconfig_t> ReadConfiguration(const std::string& path) {
    try {
        return lin_etcconfig_t::Load(path);
    } catch (const std::exception& e) {
        logging::default_section.Warning("Unable to read configuration", e);
        return {};
    }
}

}  // namespace lin
