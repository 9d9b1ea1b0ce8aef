#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "os/fileinfo/posix_xattrs.h"

// The extended-attribute calls of one path. followLink true acts on the target of a final
// symbolic link, false on the link itself. A file system or file without extended attributes
// (EOPNOTSUPP, ENODATA) reads as having none. Stateless; any thread.
class CXAttrUtil {
public:
    static PosixXattrs List(const std::string& path, bool followLink);
    static std::vector<char> GetValue(const std::string& path, const std::string& name, bool followLink);
    // Creates or replaces the attribute.
    static void SetValue(const std::string& path, const std::string& name, const std::vector<char>& value,
                         bool followLink);
    static void Remove(const std::string& path, const std::string& name, bool followLink);

    // The listing and reading calls, replaceable by tests (they return -1 with errno on failure).
    struct SReadCalls {
        ssize_t (*list)(const char* path, char* list, size_t size);
        ssize_t (*llist)(const char* path, char* list, size_t size);
        ssize_t (*get)(const char* path, const char* name, void* value, size_t size);
        ssize_t (*lget)(const char* path, const char* name, void* value, size_t size);
    };
    static SReadCalls& ReadCalls();
};
