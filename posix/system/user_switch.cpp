#include "posix/system/user_switch.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/exc/errno_exc.h"

namespace lin {

namespace {

constexpr size_t kFirstEntryBuffer = 1024;
constexpr size_t kLargestEntryBuffer = 1 << 20;

}  // namespace

SUserIdentity ResolveUser(const std::string& userName) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(kFirstEntryBuffer);
    int error;
    while ((error = ::getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kLargestEntryBuffer)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        throw posix::errno_exc_t("Failed to get uid by user name '%1'. User not found or an error happened",
                                 userName, error);

    SUserIdentity identity;
    identity.name = entry.pw_name;
    identity.uid = entry.pw_uid;
    identity.gid = entry.pw_gid;
    identity.hasHome = entry.pw_dir != nullptr && entry.pw_dir[0] != '\0';
    if (identity.hasHome) identity.home = entry.pw_dir;
    int count = 1;
    identity.groups.resize(count);
    while (::getgrouplist(identity.name.c_str(), identity.gid, identity.groups.data(), &count) < 0) {
        // count now holds the number of groups; a list that grows meanwhile is asked for again
        identity.groups.resize(std::max<size_t>(count, identity.groups.size() * 2));
        count = static_cast<int>(identity.groups.size());
    }
    identity.groups.resize(count);
    return identity;
}

const char* GetUserSwitchStepText(EUserSwitchStep step) noexcept {
    switch (step) {
        case EUserSwitchStep::kNone:
            return "";
        case EUserSwitchStep::kSetGroups:
            return "Failed to set supplementary groups id";
        case EUserSwitchStep::kSetGid:
            return "Failed to set new effective and read group ids";
        case EUserSwitchStep::kSetUid:
            return "Failed to set new effective and read user ids";
        case EUserSwitchStep::kGidRegained:
            return "Setting gid has failed";
        case EUserSwitchStep::kUidRegained:
            return "Setting uid has failed";
    }
    return "";
}

SUserSwitchResult ApplyUser(const SUserIdentity& identity) noexcept {
    const auto failed = [](EUserSwitchStep step) { return SUserSwitchResult{step, errno}; };
    const gid_t oldGid = ::getegid();
    const uid_t oldUid = ::geteuid();
    if (oldUid == 0) {
        const gid_t* groups = identity.groups.empty() ? &identity.gid : identity.groups.data();
        const size_t count = identity.groups.empty() ? 1 : identity.groups.size();
        if (::setgroups(count, groups) == -1) return failed(EUserSwitchStep::kSetGroups);
    }
    const bool gidChanged = identity.gid != oldGid;
    if (gidChanged && ::setresgid(identity.gid, identity.gid, identity.gid) == -1)
        return failed(EUserSwitchStep::kSetGid);
    const bool uidChanged = identity.uid != oldUid;
    if (uidChanged && ::setresuid(identity.uid, identity.uid, identity.uid) == -1)
        return failed(EUserSwitchStep::kSetUid);
    // The switch holds only when the old ids are out of reach (a user id 0 can take any group).
    if (gidChanged && (::setegid(oldGid) != -1 || ::getegid() != identity.gid))
        return failed(EUserSwitchStep::kGidRegained);
    if (uidChanged && (::seteuid(oldUid) != -1 || ::geteuid() != identity.uid))
        return failed(EUserSwitchStep::kUidRegained);
    return {};
}

void SwitchToUser(const std::string& userName) {
    const SUserIdentity identity = ResolveUser(userName);
    const SUserSwitchResult result = ApplyUser(identity);
    if (result.failedStep != EUserSwitchStep::kNone)
        throw posix::errno_exc_t(GetUserSwitchStepText(result.failedStep), result.error);
    if (identity.hasHome ? ::setenv("HOME", identity.home.c_str(), 1) == -1 : ::unsetenv("HOME") == -1) {
        const int error = errno;
        throw posix::errno_exc_t("Failed to set HOME environment variable", error);
    }
}

}  // namespace lin
