#pragma once

#include "core/text/str.h"

namespace security {

// The policy that decides whether the process may touch a path. It runs under the process
// context's lock and must not call back into the context's locked operations.
class IFilesAccessPermissions {
public:
    // Returns when the path may be used; a policy that refuses throws, and the exception travels
    // to whoever asked for the file operation.
    virtual void CheckAccess(const util::str_t& path) = 0;
    virtual ~IFilesAccessPermissions() = default;
};

// Allows every path.
class CUnrestrictedFilesAccessPermissions : public IFilesAccessPermissions {
public:
    void CheckAccess(const util::str_t& /*path*/) override {}
};

}  // namespace security
