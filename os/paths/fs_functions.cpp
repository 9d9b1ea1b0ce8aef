/*
 * Wraps file-system work by path: a typical function passes the path to the files-access policy,
 * holds a stub session for its scope, and then calls the stat family, Boost.Filesystem or the
 * posix layer. Failures leave as exceptions, except in the two security functions, which log them
 * and tell the caller through the result. Replacing code shares one removal: fs_copy_file and
 * AgeFiles both go through fs_remove_file, so neither takes away a directory or a device node. The
 * rest are small readers of device numbers, boot sectors and the temporary folder.
 */
#include "os/paths/fs_functions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "core/util/little_endian.h"
#include "logging/log_section.h"
#include "os/paths/path_text.h"
#include "posix/files/copy_to_new_file.h"
#include "posix/files/entry_kind.h"
#include "posix/files/file_security.h"
#include "posix/files/new_file.h"
#include "posix/files/nfs_retry.h"
#include "posix/files_access_check.h"

namespace util {

namespace {

// A refusal leaves as an exception, so a call placed first in a function keeps the system calls
// after it from running.
void CheckAccess(const std::string& path) {
    security::CheckFilesAccess(str_t(path));
}

// The caller's choice of stat or lstat decides what a dangling link is: absent through stat,
// present through lstat. Only ENOENT means absent. Any other failure throws, ENOTDIR for a path
// below a regular file for example, so that a path that could not be examined is not taken for a
// missing one.
bool StatExists(const std::string& path, int (*statCall)(const char*, struct stat*)) {
    CheckAccess(path);
    struct stat st {};
    if (statCall(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    throw posix::errno_exc_t("Failed to get file system object info: '" + path + "'", errno);
}

}  // namespace

// Callers keep the result in a local until they return, so the work that follows falls within the
// session's lifetime.
boost::shared_ptr<stub_impersonation_session_t> StartImpersonation() {
    return boost::make_shared<stub_impersonation_session_t>();
}

bool fs_object_exists(const std::string& path) {
    return StatExists(path, ::stat);
}
bool fs_object_exists(const std::wstring& path) {
    return fs_object_exists(WideToUtf8(path));
}
bool fs_link_exists(const std::string& path) {
    return StatExists(path, ::lstat);
}

// Boost reports ENOTDIR as not found, so a path below a regular file is false here while
// fs_object_exists throws for it. Other failures, such as a folder that may not be searched, leave
// status as a filesystem_error.
bool fs_exists(const std::string& path) {
    CheckAccess(path);
    const auto session = StartImpersonation();
    const boost::filesystem::file_type type = boost::filesystem::status(path).type();
    return type != boost::filesystem::status_error && type != boost::filesystem::file_not_found;
}
bool fs_exists(const std::wstring& path) {
    return fs_exists(WideToUtf8(path));
}

bool ParentFolderExists(const std::string& path) {
    CheckAccess(path);
    // A bare name such as "no-slash" gives false at once, whatever the working folder holds.
    if (path.find('/') == std::string::npos) return false;
    return fs_exists(GetDirectoryPart(path));
}
bool ParentFolderExists(const std::wstring& path) {
    return ParentFolderExists(WideToUtf8(path));
}

// lstat describes a link itself, so a link to "file" has isSymlink set and size 4, the length of
// its target text.
bool fs_short_stat(const std::string& path, file_short_stat_t* _stat) {
    CheckAccess(path);
    if (_stat == nullptr) {
        throw exc::runtime_exc_t(
            "util::fs_short_stat(): Incorrect parameter <file_short_stat_t* _stat == nullptr> was given");
    }
    const auto session = StartImpersonation();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        throw posix::errno_exc_t(FormatMessage("Failed to perform [stat] operation on the file '%1'", path),
                                 errno);
    }
    // The types are whole values, not single flags, and must be compared with ==. On Linux a
    // socket's 0140000 contains the bits of both a regular file (0100000) and a directory
    // (0040000), so testing bits would confuse them.
    const mode_t type = st.st_mode & S_IFMT;
    _stat->size = static_cast<uint64_t>(st.st_size);
    _stat->isFile = type == S_IFREG;
    _stat->isDirectory = type == S_IFDIR;
    _stat->isSymlink = type == S_IFLNK;
    _stat->isCharDevice = type == S_IFCHR;
    _stat->isBlockDevice = type == S_IFBLK;
    _stat->isFifo = type == S_IFIFO;
    _stat->isSocket = type == S_IFSOCK;
    // Devices, FIFOs and sockets get this flag besides their own: a FIFO ends with both isFifo and
    // isOther.
    if (!_stat->isFile && !_stat->isDirectory && !_stat->isSymlink) _stat->isOther = true;
    return true;
}
bool fs_short_stat(const std::wstring& path, file_short_stat_t* _stat) {
    return fs_short_stat(WideToUtf8(path), _stat);
}

bool fs_get_file_info(const std::string& path, CFileInfo& info) {
    CheckAccess(path);
    const auto session = StartImpersonation();
    // Returns before info is assigned, so the caller's record stays as it was. Links are followed,
    // so a dangling link counts as missing.
    if (!fs_exists(path)) return false;
    info = CFileInfo::FromPath(path, true);
    return true;
}

bool fs_apply_file_meta(const std::string& path, const CFileInfo& info) {
    CheckAccess(path);
    const auto session = StartImpersonation();
    if (!fs_exists(path)) return false;
    // Exceptions from here pass to the caller; false is kept for a missing path alone.
    info.ApplyMetadata(path);
    return true;
}

// Links are followed. A missing path or a directory throws filesystem_error instead of giving 0.
uint64_t fs_file_size(const std::string& path) {
    CheckAccess(path);
    const auto session = StartImpersonation();
    return boost::filesystem::file_size(path);
}

uint32_t GetDeviceId(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw posix::errno_exc_t("Problem with getting statistics on file: '" + path + "'", errno);
    }
    return static_cast<uint32_t>(st.st_dev);
}
uint32_t GetDeviceId(const std::wstring& path) {
    return GetDeviceId(WideToUtf8(path));
}
// Both paths must exist: a missing one throws from GetDeviceId and does not count as a different
// device.
bool IsSameDevice(const std::string& a, const std::string& b) {
    return GetDeviceId(a) == GetDeviceId(b);
}
bool IsSameDevice(const std::wstring& a, const std::wstring& b) {
    return GetDeviceId(a) == GetDeviceId(b);
}

std::wstring GetTempDirectory() {
    const char* value = std::getenv("TMPDIR");
    // The test for an empty value also guards the next line, since back() on an empty string is
    // undefined.
    std::string folder = (value != nullptr && *value != '\0') ? value : "/tmp";
    if (folder.back() != '/') folder.push_back('/');
    return Utf8ToWide(folder);
}

namespace {
// In a boot sector the eight-byte OEM id follows a three-byte jump instruction.
constexpr std::size_t kOemIdOffset = 3;
// 3 + 8 = 11 bytes are the least that hold the whole id, which keeps both readers below within the
// buffer.
constexpr std::size_t kMinBootSectorBytes = 11;
}  // namespace

// The id is padded with four spaces to eight bytes, and the padding must match as well.
bool IsNtfsBootSector(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= kMinBootSectorBytes &&
           std::memcmp(bytes.data() + kOemIdOffset, "NTFS    ", 8) == 0;
}

// The first character lands in the lowest byte: "NTFS" and four spaces read as 0x202020205346544E,
// with 'N' as 0x4E. A buffer too short for the id gives 0.
uint64_t GetBootSectorOemId(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kMinBootSectorBytes) return 0;
    return util::ReadLittleEndian64(bytes.data() + kOemIdOffset);
}

void fs_remove(const std::string& path) {
    CheckAccess(path);
    const auto session = StartImpersonation();
    // remove tells a missing path by returning false, which is dropped here; a directory with
    // entries throws.
    boost::filesystem::remove(path);
}
void fs_remove(const std::wstring& path) {
    fs_remove(WideToUtf8(path));
}

namespace {

constexpr char kRemoveFailed[] = "Failed to remove the file [%1].";

// What stands at path is a file or a link, or nothing.
void RefuseNotAFile(const std::string& path) {
    struct stat st {};
    // Only an entry known to be something else gets past this line: a failed lstat refuses
    // nothing, whatever its errno. Because lstat does not follow links, a link to a directory
    // passes as a link.
    if (posix::NfsRetry::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return;
    // A directory is refused with an errno of its own, so callers can recognise EISDIR; the other
    // kinds have no fitting errno and get a text that names the kind.
    if (S_ISDIR(st.st_mode)) throw posix::errno_exc_t(kRemoveFailed, path, EISDIR);
    exc::runtime_exc_t refusal(posix::NotRegularFileText(st.st_mode, path));
    refusal.AddMessage(FormatMessage(kRemoveFailed, path));
    throw refusal;
}

}  // namespace

// The answer holds only for the moment of the look. fs_remove_file does not build on it and checks
// the entry again itself.
void CheckRemovableFile(const std::string& path) {
    CheckAccess(path);
    const auto session = StartImpersonation();
    RefuseNotAFile(path);
}

void fs_remove_file(const std::string& path) {
    CheckAccess(path);
    const auto session = StartImpersonation();
    // What is removed is what was checked: an entry renamed over the path between a look and an
    // unlink by name would go unchecked.
    posix::RemoveOlderEntry(path);
}

void RemoveSymlink(const std::string& path) {
    // The lstat form finds a dangling link too, and it runs the access check on behalf of this
    // function.
    if (!fs_link_exists(path)) {
        throw exc::runtime_exc_t("Failed to remove symlink: Symlink does not found by path '" + path + "'");
    }
    if (::unlink(path.c_str()) != 0) throw exc::runtime_exc_t("Failed to remove symlink");
}

// The target is stored as text: it need not exist, and a relative one is later resolved from the
// link's own folder. The result is true or an exception, also when something already stands at
// linkPath.
bool CreateSymlink(const std::string& linkPath, const std::string& targetPath) {
    CheckAccess(linkPath);
    CheckAccess(targetPath);
    if (::symlink(targetPath.c_str(), linkPath.c_str()) != 0) {
        throw posix::errno_exc_t("Failed to create symbolic link.", errno);
    }
    return true;
}

// A file already at the new name is replaced without a question. A move to another file system
// fails, as rename does not copy.
void fs_file_rename(const std::string& from, const std::string& to) {
    CheckAccess(from);
    CheckAccess(to);
    const auto session = StartImpersonation();
    boost::filesystem::rename(from, to);
}
void fs_file_rename(const std::wstring& from, const std::wstring& to) {
    fs_file_rename(WideToUtf8(from), WideToUtf8(to));
}

void fs_copy_file(const std::string& from, const std::string& to, bool overwrite) {
    CheckAccess(from);
    CheckAccess(to);
    const auto session = StartImpersonation();
    // A symbolic link at to, a dangling one too, is an entry of its own: removed itself, never
    // written through.
    struct stat entry {};
    const bool linked = ::lstat(to.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    // status follows links, so a dangling link would look absent without the first half. The
    // result also decides whether the copy below receives a removal step at all.
    const bool exists = linked || boost::filesystem::exists(boost::filesystem::status(to));
    if (exists && !overwrite) {
        exc::runtime_exc_t refusal("Destination file already exists");
        if (linked) refusal.AddMessage(posix::LinkAtTargetText(to));
        throw refusal;
    }
    if (linked)
        logging::default_section.Message(posix::LinkAtTargetText(to) + " The link itself is replaced.");
    // The older file goes only once the source is open and known to be another file, so that a
    // copy that cannot start (no source, the source itself at to) loses nothing; a copy that fails
    // once the target is made leaves no half copy behind.
    posix::CopyToNewFile(str_t(from), str_t(to), posix::new_file_mode_t::kCreateNew,
                         exists ? std::function<void()>([&] { fs_remove_file(to); }) : nullptr);
}
void fs_copy_file(const std::wstring& from, const std::wstring& to, bool overwrite) {
    fs_copy_file(WideToUtf8(from), WideToUtf8(to), overwrite);
}

void CreateEmptyFile(const std::string& path) {
    CheckAccess(path);
    posix::posix_file_t::CreateFile(path, 0, false);
}
void CreateEmptyFile(const std::wstring& path) {
    CreateEmptyFile(WideToUtf8(path));
}

posix::posix_file_ptr_t OpenOrCreateFile(const std::wstring& path) {
    return posix::posix_file_t::CreateOrOpenFile(WideToUtf8(path));
}

std::vector<uint8_t> GetFileSecurity(const std::string& path) {
    const auto session = StartImpersonation();
    std::vector<uint8_t> blob;
    // The blob is assigned only after Serialize has succeeded, so a failure leaves it empty, never
    // half filled.
    try {
        const std::vector<char> bytes = posix::posix_file_security::FromPath(path)->Serialize();
        blob.assign(bytes.begin(), bytes.end());
    } catch (const std::exception& e) {
        logging::default_section.Error(FormatMessage("Failed to get file security: %1", path), e);
    }
    return blob;
}

bool SetFileSecurity(const std::string& path, const std::vector<uint8_t>& blob) {
    const auto session = StartImpersonation();
    try {
        // Deserialize finishes before Apply is called, so a blob it rejects never reaches the
        // path.
        posix::posix_file_security::Deserialize(std::vector<char>(blob.begin(), blob.end()))->Apply(path);
        return true;
    } catch (const std::exception& e) {
        logging::default_section.Error(FormatMessage("Failed to set file security: %1", path), e);
        return false;
    }
}

std::string GetAgedFileName(const std::string& path, const std::string& extension, int age) {
    if (age == 0) return path;
    const std::string number = std::to_string(age);
    // The match ignores letter case, and the new name takes the extension as the caller spelled
    // it: "APP.LOG.GZ" with ".log.gz" and age 1 becomes "APP.1.log.gz".
    if (EndsWithNoCase(path, extension)) {
        return path.substr(0, path.size() - extension.size()) + "." + number + extension;
    }
    // A trailing dot already separates the number: "app." with age 3 gives "app.3", not "app..3".
    if (!path.empty() && path.back() == '.') return path + number;
    return path + "." + number;
}

void AgeFiles(const std::string& path, const std::string& extension, int agesLimit) {
    try {
        // Runs from the oldest copy down so that each rename finds its target name vacated. With a
        // limit of 2, copy 2 is removed, 1 becomes 2 and the path becomes 1; the other direction
        // would overwrite copy 1 with the current file. A limit of 0 just removes the path, and a
        // negative one does nothing.
        for (int age = agesLimit; age >= 0; --age) {
            const std::string name = GetAgedFileName(path, extension, age);
            // Gaps are allowed: a missing age is skipped and the younger copies still move up by
            // one.
            if (!fs_exists(name)) continue;
            if (age == agesLimit) {
                // The oldest copy makes room for the next one: a directory there is not one.
                fs_remove_file(name);
            } else {
                fs_file_rename(name, GetAgedFileName(path, extension, age + 1));
            }
        }
    } catch (const std::exception& e) {
        // Renames done before the failure are not undone.
        exc::RethrowWithTrace("Cannot age file. File path: [%1]. Extension: [%2]. Ages limit: [%3].", path,
                              extension, agesLimit, e);
    }
}

}  // namespace util
