#pragma once

// File-system functions by path. Wide forms convert the path to UTF-8 and run the narrow form.
// Functions that touch a path first pass it to the process's files-access policy, which refuses
// by throwing. Boost's filesystem_error passes out of the functions built on Boost.Filesystem
// unchanged; the others throw posix::errno_exc_t or exc::runtime_exc_t. Stateless; any thread.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "os/fileinfo/file_info.h"
#include "posix/files/posix_file.h"

namespace util {

// The size and kind of an entry from lstat. isOther is only ever set, never cleared: pass a
// zeroed record.
struct file_short_stat_t {
    uint64_t size = 0;
    bool isFile = false;
    bool isDirectory = false;
    bool isSymlink = false;
    bool isOther = false;
    bool isCharDevice = false;
    bool isBlockDevice = false;
    bool isFifo = false;
    bool isSocket = false;
};

// Marks where a platform that acts for another user would switch identity; nothing happens here.
class stub_impersonation_session_t {};
boost::shared_ptr<stub_impersonation_session_t> StartImpersonation();

// stat (links followed) or lstat succeeds; false on ENOENT.
bool fs_object_exists(const std::string& path);
bool fs_object_exists(const std::wstring& path);
bool fs_link_exists(const std::string& path);
// boost::filesystem::status (links followed) finds an entry.
bool fs_exists(const std::string& path);
bool fs_exists(const std::wstring& path);
bool ParentFolderExists(const std::string& path);
bool ParentFolderExists(const std::wstring& path);
// Fills the record from lstat; false (record untouched) when the path does not exist.
bool fs_short_stat(const std::string& path, file_short_stat_t* _stat);
bool fs_short_stat(const std::wstring& path, file_short_stat_t* _stat);
// The record of an existing path, with its extended attributes; false when it does not exist.
bool fs_get_file_info(const std::string& path, CFileInfo& info);
// Applies the record to an existing path; false when it does not exist.
bool fs_apply_file_meta(const std::string& path, const CFileInfo& info);
uint64_t fs_file_size(const std::string& path);
// The low 32 bits of the path's device number.
uint32_t GetDeviceId(const std::string& path);
uint32_t GetDeviceId(const std::wstring& path);
bool IsSameDevice(const std::string& a, const std::string& b);
bool IsSameDevice(const std::wstring& a, const std::wstring& b);
// TMPDIR, or "/tmp" when it is unset or empty, with a trailing "/".
std::wstring GetTempDirectory();
bool IsNtfsBootSector(const std::vector<uint8_t>& bytes);
uint64_t GetBootSectorOemId(const std::vector<uint8_t>& bytes);

// A file, a link (not its target) or an empty directory; a missing path is no error.
void fs_remove(const std::string& path);
void fs_remove(const std::wstring& path);
// A file or a link (not its target), never anything else: a directory at the path refuses with
// EISDIR ("Is a directory", the path named), and a device node, a FIFO or a socket with a text that
// names the path and what stands there, so that removing an older file to create a new one in its
// place takes nothing that is not a file (a regular file in place of the null device, say). A
// missing path is no error. The entry is checked once moved aside, so an entry another user renames
// over the path meanwhile is checked in its turn and put back when it is no file (what remains is
// said at posix::RemoveCheckedEntry).
void fs_remove_file(const std::string& path);
// Throws what fs_remove_file would refuse to remove, without removing anything: for a caller that
// must know before it lets go of the file (a log that keeps writing to it).
void CheckRemovableFile(const std::string& path);
// Unlinks an existing entry.
void RemoveSymlink(const std::string& path);
bool CreateSymlink(const std::string& linkPath, const std::string& targetPath);
void fs_file_rename(const std::string& from, const std::string& to);
void fs_file_rename(const std::wstring& from, const std::wstring& to);
// Refuses an existing destination unless overwrite, which removes it first (a directory there
// refuses the copy). A copy that fails leaves no destination (posix::CopyToNewFile).
void fs_copy_file(const std::string& from, const std::string& to, bool overwrite);
void fs_copy_file(const std::wstring& from, const std::wstring& to, bool overwrite);

// Creates the file (mode 0666 before the umask) when it is missing; existing content stays.
void CreateEmptyFile(const std::string& path);
void CreateEmptyFile(const std::wstring& path);
// Opens the file for reading and writing, creating it when it is missing.
posix::posix_file_ptr_t OpenOrCreateFile(const std::wstring& path);

// Owner, group and mode of the file (links followed) in their 27-byte form; empty, with an error
// in the log, when they cannot be read.
std::vector<uint8_t> GetFileSecurity(const std::string& path);
// Applies such a form to the path; false, with an error in the log, when that fails.
bool SetFileSecurity(const std::string& path, const std::vector<uint8_t>& blob);

// The name of the copy of the given age: app.log.gz, ".log.gz", 2 gives app.2.log.gz.
std::string GetAgedFileName(const std::string& path, const std::string& extension, int age);
// Moves every numbered copy one age up (the path itself becomes age 1) and removes the copy that
// would pass the limit.
void AgeFiles(const std::string& path, const std::string& extension, int agesLimit);

}  // namespace util
