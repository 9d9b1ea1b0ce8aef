#pragma once

#include <sys/time.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/time/date_time.h"
#include "os/fileinfo/file_attributes.h"
#include "os/fileinfo/file_type.h"
#include "os/fileinfo/posix_acl_value.h"
#include "os/fileinfo/posix_xattrs.h"

namespace io {
class binary_stream_tt;
}

// The metadata of a file record. Every field but the three times carries its own presence flag;
// a time that is not set is simply not valid (0). Mode holds the permission bits as the decimal
// number whose digits are their octal digits (04755 is held as 4755).
struct FileMeta {
    util::flagged_t<CFileAttributes> Attributes;
    util::CUnixTime CreationTime;
    util::CUnixTime LastWriteTime;
    util::CUnixTime LastAccessTime;
    util::flagged_t<uint64_t> Uid;
    util::flagged_t<uint64_t> Gid;
    util::flagged_t<uint32_t> Mode;
    util::flagged_t<PosixXattrs> Xattrs;
    // Carried only: stored, copied and transferred, never filled or read here.
    std::vector<uint8_t> SecurityDescriptor;
    CPosixAclValue Acl;

    FileMeta() = default;
    explicit FileMeta(io::binary_stream_tt& stream);

    // All three times are valid.
    bool IsValid() const;
    // Drops the ACL and the security descriptor, marks owner, group, mode and xattrs absent.
    void ResetSecurity();

    void Serialize(io::binary_stream_tt& stream) const;
    void DeSerialize(io::binary_stream_tt& stream);
};

namespace util {

// One file-system entry: type, hard-link count, name (the last path component), size and metadata.
// A plain value.
class CFileInfo {
public:
    util::flagged_t<int32_t> FileType{ftUnknown};
    util::flagged_t<uint32_t> LinkCount;
    util::flagged_t<std::string> Name;
    util::flagged_t<int64_t> Size;
    ::FileMeta FileMeta;

    CFileInfo() = default;
    explicit CFileInfo(io::binary_stream_tt& stream);

    // The record of a local path, from lstat (a final symbolic link is described itself). The
    // extended attributes are read only when asked; failing to read them is logged, not thrown.
    static CFileInfo FromPath(const std::string& path, bool collectXattrs);

    bool IsValid() const { return FileType.present && FileMeta.IsValid(); }
    bool IsRegularFile() const { return FileType.value == ftRegularFile; }
    bool IsDirectory() const { return FileType.value == ftDirectory; }
    bool IsSymLink() const { return FileType.value == ftSymLink; }
    // "Name: [..], FileType: [..], Size: .." with "undefined" for absent fields.
    std::string ToString() const;

    void Serialize(io::binary_stream_tt& stream) const;
    void DeSerialize(io::binary_stream_tt& stream);

    // Owner, group and permission bits, where present. Links themselves are changed, not their targets.
    void ApplySecurity(const std::string& path) const;
    // Times, security and extended attributes; needs valid times.
    void ApplyMetadata(const std::string& path) const;

    // The permission bits of a decimal-coded mode; refuses digits 8 and 9 and values above 7777.
    static uint32_t ModeToBits(uint32_t decimalCodedMode);
    static uint32_t BitsToMode(uint32_t bits);

    // The time-setting call of ApplyMetadata, replaceable by tests (returns -1 with errno), and a
    // hook that tests set to act between the look at a path and the change of its owner and mode.
    struct STimeCalls {
        int (*lutimes)(const char* path, const struct timeval times[2]);
        void (*modeChecked)(const char* path) = nullptr;
    };
    static STimeCalls& TimeCalls();
};

// FromPath with the extended attributes.
CFileInfo GetFileInfo(const std::string& path);

using file_info_list_t = std::list<CFileInfo>;

}  // namespace util
