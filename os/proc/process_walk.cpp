#include "os/proc/process_walk.h"

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <charconv>

#include "core/exc/rethrow.h"
#include "logging/log_section.h"
#include "os/paths/path_text.h"
#include "os/proc/proc_root.h"

namespace posix::proc {

namespace {

// Only decimal names are process ids: a name such as "fb" is some other entry.
bool ParseProcessId(const std::string& name, int& pid) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return false;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    return error == std::errc() && end == name.data() + name.size();
}

bool HasEnded(const std::string& processDirectory) {
    struct stat st {};
    return ::lstat(processDirectory.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

void ForEachProcess(const std::function<void(int pid, const std::string& processDirectory)>& visit) {
    const std::string root = GetProcRoot();
    try {
        for (boost::filesystem::directory_iterator entry(root), end; entry != end; ++entry) {
            int pid = 0;
            if (!ParseProcessId(entry->path().filename().string(), pid)) continue;
            boost::system::error_code error;
            if (!boost::filesystem::is_directory(entry->status(error))) continue;
            const std::string directory = util::PathCombine(root, entry->path().filename().string());
            try {
                visit(pid, directory);
            } catch (const std::exception& e) {
                if (!HasEnded(directory))
                    logging::default_section.ErrorFmt("Failed to read process information at %1", directory,
                                                      e);
            }
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to iterate /proc. File system error: " + std::string(e.what()), e);
    }
}

}  // namespace posix::proc
