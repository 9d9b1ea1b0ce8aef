#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace io {
class binary_stream_tt;
}

namespace nfs {

// How a path reaches an NFS export; the schemes "nfs://" (link form), "nfs3://", "nfs41://" and
// "nfs://" (host form).
enum ENfsType : uint8_t {
    NfsViLink = 0,
    Nfs3 = 1,
    Nfs41 = 2,
    NfsHostPath = 3,
};

// As a message argument: the name text, a blank and the value in parentheses ("nfs3 (1)").
std::string FormatArgument(ENfsType type);

class CNfsViPath;
using nfs_vi_path_ptr_t = boost::shared_ptr<CNfsViPath>;

// A file on an NFS export: the server, the exported folder (mount, normalised, beginning with
// "/"), the file or folder below it (disk, normalised, no leading "/", empty for the mount itself)
// and the kind of access. Paths are outside input: ".." never climbs above the mount or the root,
// and a host in brackets (an IPv6 literal) is kept without them. Made only through the checks
// of the constructor; immutable but for SetType. One thread at a time.
class CNfsViPath {
public:
    // exc::COrselInternalError for a malformed bracketed host, a relative or empty mount, an empty
    // host or ".." above the root.
    CNfsViPath(const std::string& host, const std::string& mount, const std::string& disk, ENfsType type);
    CNfsViPath(const std::string& host, const std::string& mount, ENfsType type);

    static nfs_vi_path_ptr_t Create(const std::string& host, const std::string& mount,
                                    const std::string& disk, ENfsType type);
    static nfs_vi_path_ptr_t CreateHostRoot(const std::string& host, ENfsType type);
    // "nfs://<nfs host=.. mount=.. disk=../>" (scheme letter case ignored); type NfsViLink.
    static nfs_vi_path_ptr_t FromViPath(const std::string& path);
    // "<scheme><host>:/<mount>/<disk>": the first component is the mount.
    static nfs_vi_path_ptr_t FromHostPath(const std::string& path);
    // "<scheme><host>:/<mount>": the whole path is the mount.
    static nfs_vi_path_ptr_t FromHostMountPath(const std::string& path);
    // Host, mount and disk as binary-stream strings; type NfsViLink.
    static nfs_vi_path_ptr_t Deserialize(io::binary_stream_tt& stream);
    void Serialize(io::binary_stream_tt& stream) const;
    nfs_vi_path_ptr_t Clone() const;

    nfs_vi_path_ptr_t GetRoot() const;
    nfs_vi_path_ptr_t GetChild(const std::string& name) const;
    // The folder that holds the disk, and the disk's name; fails for the mount itself.
    nfs_vi_path_ptr_t GetParent(std::string* name = nullptr) const;
    // GetParent and the disk name, or a copy and an empty name for the mount itself.
    std::pair<nfs_vi_path_ptr_t, std::string> SplitParent() const;

    std::string GetHost() const { return m_host; }
    const std::string& GetMount() const { return m_mount; }
    const std::string& GetDisk() const { return m_disk; }
    const std::string& GetDiskName() const { return m_diskName; }
    std::string GetDiskPath() const;
    ENfsType GetType() const { return m_type; }
    void SetType(ENfsType type) { m_type = type; }
    bool IsRoot() const { return m_disk.empty(); }
    std::string GetScheme() const { return GetSchemeForType(m_type); }

    // The link form for NfsViLink, else "<scheme><host>:<mount>/<disk>".
    std::string ToPath(ENfsType type) const;
    std::string ToPath() const { return ToPath(m_type); }
    std::string ToString() const;

    // "nfs", "nfs3", "nfs41", "nfs", or "Unknown: [<two hex digits>]".
    static std::string GetTypeName(ENfsType type);
    std::string GetTypeName() const { return GetTypeName(m_type); }
    static bool IsNfsViPath(const std::string& path);
    static bool IsNfs3Path(const std::string& path);
    static bool IsNfs41Path(const std::string& path);
    // For the types 0 to 2 ("Unsupported nfs type: <n>" otherwise).
    static bool IsPathOfType(const std::string& path, ENfsType type);
    // NfsViLink, Nfs3 or Nfs41 by scheme ("Incorrect nfs prefix in path: [<path>]" otherwise).
    static ENfsType GetPathType(const std::string& path);
    static std::string GetSchemeForType(ENfsType type);
    // The path's components without empty ones and ".", ".." taking back the last one; joined by
    // "/", with a leading "/" when asked.
    static std::string NormalizePath(const std::string& path, bool withLeadingSeparator);

private:
    std::string m_host;
    std::string m_mount;
    std::string m_disk;
    std::string m_diskName;
    ENfsType m_type;
};

}  // namespace nfs
