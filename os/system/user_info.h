#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace posix {

// One account of the user database: id, primary group, login name and home folder (empty when the
// database gives none). A plain value; the lookups are re-entrant and take no lock.
class CUserInfo {
public:
    explicit CUserInfo(const passwd& entry);
    // getpwuid_r / getpwnam_r with one 64 KiB buffer. "No user found with id: [<id>]" or "... with
    // name: [<name>]" when there is no such account; a failed lookup is posix::errno_exc_t with its
    // returned error ("Failed to get pwd by uuid." / "Failed to get pwd by name.").
    explicit CUserInfo(uint32_t uid);
    explicit CUserInfo(const std::string& name);

    uint32_t GetUid() const { return m_uid; }
    uint32_t GetGid() const { return m_gid; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetHome() const { return m_home; }

    // The effective user.
    static CUserInfo GetCurrent();
    static uint32_t GetRealUid();
    static uint32_t GetEffectiveUid();

    // No home folder, a name beginning with "_", "daemon", "nobody" or "root", or an id below 1000.
    bool IsSystemUser() const;

    // The ordinary users of the user database, in its order. Moves the C library's database cursor:
    // not while anything else walks the user database.
    static std::vector<CUserInfo> ListUserProfilesByApi();
    // The users named by the folders of the profiles folder ("/home"), in directory order; a folder
    // without an account is logged and skipped, links and hidden entries are not listed.
    static std::vector<CUserInfo> ListUserProfiles();

private:
    uint32_t m_uid = 0;
    uint32_t m_gid = 0;
    std::string m_name;
    std::string m_home;
};

}  // namespace posix
