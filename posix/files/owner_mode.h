#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// Owner, group and permission bits of files by narrow (UTF-8) path. Every failure is a
// posix::errno_exc_t naming the path, with the errno of the call.
namespace posix {

// stat through the NFS retry; follows symbolic links. "stat64(<path>) has failed."
void Stat(const std::string& path, struct stat& st);
int32_t GetOwnerUid(const std::string& path);
int32_t GetOwnerGid(const std::string& path);
// The permission bits with set-user-id, set-group-id and sticky: st_mode & 07777.
int32_t GetMode(const std::string& path);

// The entry itself (lstat): whether it is a symbolic link, and its own owner and group.
void GetLinkOwner(const std::string& path, bool& isSymlink, int32_t& uid, int32_t& gid);
// The file type bits of the entry itself (st_mode & S_IFMT), plus 1 when it is a symbolic link.
int32_t GetLinkType(const std::string& path);

// lchown: a final symbolic link is changed itself, not its target. "chown(<path>) has failed."
void SetOwner(const std::string& path, int32_t uid, int32_t gid);
// Changes the mode of the entry itself and never follows a final symbolic link: on a link it
// fails (EOPNOTSUPP, links have no mode of their own on Linux), so a planted link cannot make the
// caller change another file. "chmod(<path>) has failed."
void SetMode(const std::string& path, int32_t mode);

// ftruncate through the NFS retry. "ftruncate64() has failed."
void SetFileSize(int fd, uint64_t size);

}  // namespace posix
