#include "os/paths/directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <stdexcept>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "logging/log_section.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_text.h"
#include "os/paths/remove_tree.h"
#include "posix/files_access_check.h"

namespace fs = boost::filesystem;

namespace util {

const std::wstring g_createDirectorySeparators = L"\\/";

namespace {

void CheckPathAccess(const std::string& path) {
    security::CheckFilesAccess(str_t(path));
}

bool StartsWithAny(const std::wstring& path, std::initializer_list<const wchar_t*> prefixes) {
    for (const wchar_t* prefix : prefixes) {
        if (StartsWithNoCase(path, std::wstring(prefix))) return true;
    }
    return false;
}

// The next separator after position g, or npos.
std::size_t NextSeparator(const std::wstring& path, const std::wstring& separators, std::size_t g) {
    return g == std::wstring::npos ? g : path.find_first_of(separators, g + 1);
}

// The directory as a real directory, not a link; Boost's not-found and not-a-directory texts name
// the path as `shown`.
template <class Shown>
fs::path RequireDirectory(const std::string& path, const Shown& shown) {
    const fs::path absolute = fs::system_complete(path);
    boost::system::error_code ec;
    const fs::file_status status = fs::status(absolute, ec);
    if (status.type() == fs::status_error || status.type() == fs::file_not_found) {
        throw exc::runtime_exc_t("Path [%1] not found", shown(absolute));
    }
    if (!fs::is_directory(status)) throw exc::runtime_exc_t("[%1] is not a directory", shown(absolute));
    return absolute;
}

// The emptied folder itself, by rmdir: only an empty directory goes so, and an entry renamed over
// its name once it was emptied (a file, a link) stays, failing the removal. Gone already is no
// failure.
void RemoveEmptiedFolder(const fs::path& directory) {
    if (::rmdir(directory.c_str()) == 0) return;
    const int error = errno;  // before any other call of the throw may change it
    if (error == ENOENT) return;
    throw posix::errno_exc_t(FormatMessage("Failed to remove the folder [%1].", directory.string()), error);
}

// Both walks go through descriptors (remove_tree.h): a link inside the tree is removed as a link
// and whatever it points to is left alone, also when it is swapped in while the walk runs.
void RemoveTreeStrict(const fs::path& directory) {
    RemoveTreeContents(directory.string(), [](const std::string& entry, const std::exception& e) {
        exc::RethrowWithMessage("Failed to remove [%1]", entry, e);
    });
    RemoveEmptiedFolder(directory);
}

void WarnNotRemoved(const std::string& entry, const std::exception& e) {
    logging::default_section.Warning(FormatMessage("Failed to remove [%1]", entry), e);
}

void RemoveTreeTolerant(const fs::path& directory) {
    RemoveTreeContents(directory.string(), &WarnNotRemoved);
}

}  // namespace

void CreateDirectoryRecursive(const std::wstring& path, bool skipRoot, const std::wstring& separators) {
    CheckPathAccess(WideToUtf8(path));
    const auto session = StartImpersonation();
    std::size_t g = path.find_first_of(separators);
    if (skipRoot && StartsWithAny(path, {L"\\\\", L"//"})) {
        // Past the server and the share of a UNC path, and past "UNC" or the drive of a long path.
        g = NextSeparator(path, separators, path.find_first_of(separators, 2));
        if (StartsWithAny(path, {L"\\\\?\\UNC\\", L"//?/UNC/"})) {
            g = NextSeparator(path, separators, NextSeparator(path, separators, g));
        } else if (StartsWithAny(path, {L"\\\\?\\", L"//?/"})) {
            g = NextSeparator(path, separators, g);
        }
    }
    std::vector<std::wstring> candidates;
    for (; g != std::wstring::npos; g = path.find_first_of(separators, g + 1))
        candidates.push_back(path.substr(0, g + 1));
    std::size_t missingFrom = candidates.size();
    while (missingFrom > 0 && !fs_object_exists(candidates[missingFrom - 1]))
        --missingFrom;
    for (std::size_t i = missingFrom; i < candidates.size(); ++i) {
        const std::string candidate = WideToUtf8(candidates[i]);
        if (::mkdir(candidate.c_str(), 0755) != 0 && errno != EEXIST && errno != EISDIR) {
            throw posix::errno_exc_t("Failed to create directory '" + candidate + "'", errno);
        }
    }
}

void CreateDirectoryRecursive(const std::string& path, bool skipRoot, const std::string& separators) {
    CreateDirectoryRecursive(Utf8ToWide(path), skipRoot, Utf8ToWide(separators));
}
void CreateDirectoryRecursive(const std::wstring& path) {
    CreateDirectoryRecursive(path, true, g_createDirectorySeparators);
}
void CreateDirectoryRecursive(const std::string& path) {
    CreateDirectoryRecursive(Utf8ToWide(path));
}

void CreateDirectory(const std::string& path) {
    if (path.empty()) throw exc::runtime_exc_t("Empty path specified for create directory procedure");
    if (path.back() == '/' || path.back() == '\\') {
        CreateDirectoryRecursive(path);
    } else {
        CreateDirectoryRecursive(path + g_pathSeparator);
    }
}
void CreateDirectory(const std::wstring& path) {
    CreateDirectory(WideToUtf8(path));
}

void EnsureParentDirectory(const std::wstring& path) {
    CheckPathAccess(WideToUtf8(path));
    const std::wstring directory = GetDirectoryPart(path);
    if (!fs_exists(directory)) CreateDirectoryRecursive(directory + L"/");
}
void EnsureParentDirectory(const std::string& path) {
    EnsureParentDirectory(Utf8ToWide(path));
}

void RemoveDirectoryRecursive(const std::string& path) {
    const auto session = StartImpersonation();
    CheckPathAccess(path);
    RemoveTreeStrict(RequireDirectory(path, [](const fs::path& absolute) { return absolute; }));
}
void RemoveDirectoryRecursive(const std::wstring& path) {
    RemoveDirectoryRecursive(str_t(path));
}
void RemoveDirectoryRecursive(const str_t& path) {
    RemoveDirectoryRecursive(path.GetUtf8String());
}

void RemoveDirectoryTree(const std::string& path, bool keepRoot, bool skipAccessCheck) {
    const auto session = StartImpersonation();
    if (!skipAccessCheck) CheckPathAccess(path);
    const fs::path absolute = RequireDirectory(path, [&](const fs::path&) { return path; });
    RemoveTreeTolerant(absolute);
    if (keepRoot) return;
    try {
        RemoveEmptiedFolder(absolute);
    } catch (const std::exception& e) {
        WarnNotRemoved(absolute.string(), e);
    }
}
void RemoveDirectoryTree(const std::wstring& path, bool keepRoot, bool skipAccessCheck) {
    RemoveDirectoryTree(str_t(path), keepRoot, skipAccessCheck);
}
void RemoveDirectoryTree(const str_t& path, bool keepRoot, bool skipAccessCheck) {
    RemoveDirectoryTree(path.GetUtf8String(), keepRoot, skipAccessCheck);
}

bool IsDirectoryEmpty(const std::string& path) {
    const auto session = StartImpersonation();
    const fs::path absolute = RequireDirectory(path, [&](const fs::path&) { return path; });
    return fs::directory_iterator(absolute) == fs::directory_iterator();
}
bool IsDirectoryEmpty(const std::wstring& path) {
    return IsDirectoryEmpty(str_t(path));
}
bool IsDirectoryEmpty(const str_t& path) {
    return IsDirectoryEmpty(path.GetUtf8String());
}

std::vector<std::wstring> fs_get_filenames_list(const std::wstring& directory,
                                                const std::wstring& extension) {
    const auto session = StartImpersonation();
    std::vector<std::wstring> names;
    try {
        const fs::path folder(directory);
        if (!fs::is_directory(fs::status(folder))) return names;
        const std::wstring suffix = L"." + extension;
        for (fs::directory_iterator it(folder), end; it != end; ++it) {
            if (!fs::is_regular_file(fs::status(it->path()))) continue;
            std::wstring name = it->path().filename().wstring();
            if (EndsWithNoCase(name, suffix)) names.push_back(std::move(name));
        }
    } catch (const fs::filesystem_error& e) {
        throw exc::runtime_exc_t("fs_get_filenames_list: filesystem error - %1", std::string(e.what()));
    }
    return names;
}
std::vector<std::wstring> fs_get_filenames_list(const std::string& directory, const std::string& extension) {
    return fs_get_filenames_list(Utf8ToWide(directory), Utf8ToWide(extension));
}

std::list<CFileInfo> GetFilesFromDir(const std::string& /*directory*/) {
    const auto session = StartImpersonation();
    throw std::logic_error("linux addFilesFromDir not implemented");
}

}  // namespace util
