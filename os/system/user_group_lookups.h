#pragma once

#include <grp.h>
#include <pwd.h>

#include <cstddef>
#include <string>

namespace posix {

// The re-entrant lookups of the user and group databases that CUserInfo and CGroupInfo call, and the
// folder that holds the user profiles ("/home"). Tests replace them to reach answers the machine
// does not give (a buffer too small, a fixture folder); production code leaves them alone.
struct SUserGroupLookups {
    int (*getpwuid_r)(uid_t, passwd*, char*, std::size_t, passwd**) = ::getpwuid_r;
    int (*getpwnam_r)(const char*, passwd*, char*, std::size_t, passwd**) = ::getpwnam_r;
    int (*getgrgid_r)(gid_t, group*, char*, std::size_t, group**) = ::getgrgid_r;
    int (*getgrnam_r)(const char*, group*, char*, std::size_t, group**) = ::getgrnam_r;
    std::string profilesFolder = "/home";
};

// The lookups in use (a copy: read under a lock, so a test may swap them while nothing else runs).
SUserGroupLookups GetUserGroupLookups();

// Installs lookups for one scope and puts the previous ones back.
class CScopedUserGroupLookups {
public:
    explicit CScopedUserGroupLookups(const SUserGroupLookups& lookups);
    ~CScopedUserGroupLookups();
    CScopedUserGroupLookups(const CScopedUserGroupLookups&) = delete;
    CScopedUserGroupLookups& operator=(const CScopedUserGroupLookups&) = delete;

private:
    SUserGroupLookups m_previous;
};

}  // namespace posix
