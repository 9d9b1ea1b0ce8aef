/*
 * Wraps a few system calls on paths, directories and log files; the functions that change
 * something turn a failure into an exception with the path and the errno value. GetParentPath
 * drives the recursion that builds missing directories from the top down. AgeFiles renames
 * numbered copies starting with the oldest, so that the target name of a rename is already free.
 */
#include "logging/files/file_services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/text/no_case.h"

// Until the local file-system layer offers these services, they are made here from the system
// calls; callers see only this header.
namespace logging::files {

std::string GetParentPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void CreateDirectories(const std::string& path, mode_t mode) {
    // These names end the recursion, because repeated GetParentPath calls come down to "/" or ".".
    if (path.empty() || path == "/" || path == ".") return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    CreateDirectories(GetParentPath(path), mode);
    if (::mkdir(path.c_str(), mode) == 0) {
        // When chmod fails, control falls through to the throw below, and the new directory stays
        // in place.
        if (::chmod(path.c_str(), mode) == 0) return;
    } else if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Someone else may have made the directory between the stat and the mkdir, which counts as
        // success.
        return;
    }
    // Copied first, since building the exception may change errno.
    const int error = errno;
    throw posix::errno_exc_t("Unable to create directory [%1].", path, error);
}

bool EntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return;
    const int error = errno;
    throw posix::errno_exc_t("Failed to remove file [%1].", path, error);
}

std::string JoinPath(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/' || base.back() == '\\') return base + name;
    return base + "/" + name;
}

namespace {

// Age 0 is the file itself. With the extension ".log", "agent.log" at age 2 becomes "agent.2.log";
// with ".gz" it becomes "agent.log.2".
std::string AgedName(const std::string& path, const std::string& extension, int age) {
    if (age == 0) return path;
    const std::string number = std::to_string(age);
    if (!extension.empty() && EndsWithNoCase(path, extension))
        return path.substr(0, path.size() - extension.size()) + "." + number + extension;
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && EqualsNoCase(path.substr(dot + 1), extension))
        return path.substr(0, dot) + "." + number + "." + path.substr(dot + 1);
    if (!path.empty() && path.back() == '.') return path + number;
    return path + "." + number;
}

}  // namespace

// For x.log with ".log" and count 3, x.3.log is removed, then x.2.log, x.1.log and x.log move up
// one number. The order matters, because rename silently replaces an existing target. A gap in the
// numbers is skipped, and count 0 just removes the file.
void AgeFiles(const std::string& path, const std::string& extension, int count) {
    try {
        for (int age = count; age >= 0; --age) {
            const std::string name = AgedName(path, extension, age);
            if (!EntryExists(name)) continue;
            if (age == count) {
                RemoveFile(name);
                continue;
            }
            const std::string older = AgedName(path, extension, age + 1);
            if (::rename(name.c_str(), older.c_str()) != 0) {
                const int error = errno;
                throw posix::errno_exc_t("Failed to rename file [%1] to [%2].", name, older, error);
            }
        }
    } catch (const std::exception& e) {
        // Copies already moved stay moved; nothing is rolled back when a later step fails.
        exc::RethrowWithTrace("Cannot age file. File path: [%1]. Extension: [%2]. Ages limit: [%3].", path,
                              extension, count, e);
    }
}

}  // namespace logging::files
