#pragma once

#include <grp.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace posix {

// One group of the group database: id, name and the names in its member list (users whose primary
// group it is are not listed there). A plain value; the lookups are re-entrant and take no lock.
class CGroupInfo {
public:
    explicit CGroupInfo(const group& entry);
    // getgrgid_r / getgrnam_r, starting with an 8 KiB buffer and doubling it while the answer does
    // not fit, for at most 10 attempts (up to 4 MiB). "No group found with id: [<id>]" or "... with
    // name: [<name>]" when there is no such group; a failed lookup is posix::errno_exc_t with its
    // returned error ("Failed to get group by id." / "Failed to get group by name.").
    explicit CGroupInfo(uint32_t gid);
    explicit CGroupInfo(const std::string& name);

    uint32_t GetGid() const { return m_gid; }
    const std::string& GetName() const { return m_name; }
    const std::set<std::string>& GetMembers() const { return m_members; }

    // The process's real group.
    static std::shared_ptr<CGroupInfo> GetCurrent();
    // setgid; "Failed to set group for current process." on failure.
    static void SetProcessGroup(uint32_t gid);
    // Every group whose member list holds the name, in database order. Moves the C library's group
    // database cursor (and closes the database after): not while anything else walks it.
    static std::vector<std::shared_ptr<CGroupInfo>> GetUserGroups(const std::string& userName);

private:
    uint32_t m_gid = 0;
    std::string m_name;
    std::set<std::string> m_members;
};

}  // namespace posix
