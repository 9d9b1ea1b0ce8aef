#pragma once

#include <string>

namespace lin {

// The six texts of uname, in the order of its record. A value; any thread.
struct SUnameInfo {
    // Calls uname; posix::errno_exc_t "Unable to get OS info: <errno>." with the call's errno.
    SUnameInfo();

    std::string systemName;
    std::string nodeName;
    std::string release;
    std::string version;
    std::string machine;
    std::string domainName;
};

// Fills info from uname and returns true; false, with info as it was, when the query fails.
bool TryGetUnameInfo(SUnameInfo& info);

}  // namespace lin
