#pragma once

#include <string>
#include <vector>

#include "os/fileinfo/posix_xattrs.h"

// The extended-attribute calls of one path. followLink true acts on the target of a final
// symbolic link, false on the link itself. A file system or file without extended attributes
// (EOPNOTSUPP, ENODATA) reads as having none. Listing and reading go through the NFS-tolerant
// calls of the POSIX layer (and so through its system-call table). Stateless; any thread.
class CXAttrUtil {
public:
    static PosixXattrs List(const std::string& path, bool followLink);
    static std::vector<char> GetValue(const std::string& path, const std::string& name, bool followLink);
    // Creates or replaces the attribute.
    static void SetValue(const std::string& path, const std::string& name, const std::vector<char>& value,
                         bool followLink);
    static void Remove(const std::string& path, const std::string& name, bool followLink);
};
