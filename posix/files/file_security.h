#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace posix {

// A file's owner, group and permission bits (st_mode & 07777), read from a path, applied to a
// path, and carried in a 27-byte binary form: "NIX", then uid, gid and mode each as an unsigned
// 64-bit little-endian number. A plain value; held through boost::shared_ptr.
struct posix_file_security {
    static constexpr size_t kSerializedSize = 27;

    posix_file_security(int32_t uid, int32_t gid, int32_t mode) : uid(uid), gid(gid), mode(mode) {}

    // Follows symbolic links: the security of the file a link leads to.
    static boost::shared_ptr<posix_file_security> FromPath(const std::string& path);
    static boost::shared_ptr<posix_file_security> Deserialize(const std::vector<char>& data);

    // The owner and group of the entry itself (lchown), then the mode. A symbolic link keeps its
    // target untouched: links have no mode of their own, so only their owner is changed. When the
    // mode cannot be set after the owner was, the owner stays changed.
    void Apply(const std::string& path) const;
    std::vector<char> Serialize() const;

    int32_t uid;
    int32_t gid;
    int32_t mode;
};

}  // namespace posix
