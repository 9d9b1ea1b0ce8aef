#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Giving the calling process the identity of a named user. Identity is process-wide state: a
// caller with several threads must keep the others away from identities and the user database
// meanwhile.
namespace lin {

// What switching to a user needs, read from the user database beforehand.
struct SUserIdentity {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // getgrouplist: the supplementary groups, the user's group included
    bool hasHome = false;       // the entry names a home directory (an empty field names none)
    std::string home;
};

// Reads the user's entry (getpwnam_r) and group list (getgrouplist). May allocate and throw:
// posix::errno_exc_t "Failed to get uid by user name '<name>'. User not found or an error
// happened" with the lookup's error (0 when the database has no such user).
SUserIdentity ResolveUser(const std::string& userName);

// The step of ApplyUser that failed.
enum class EUserSwitchStep {
    kNone,
    kSetGroups,    // "Failed to set supplementary groups id"
    kSetGid,       // "Failed to set new effective and read group ids"
    kSetUid,       // "Failed to set new effective and read user ids"
    kGidRegained,  // "Setting gid has failed": the old group can still be taken back
    kUidRegained,  // "Setting uid has failed"
};
struct SUserSwitchResult {
    EUserSwitchStep failedStep = EUserSwitchStep::kNone;
    int error = 0;  // errno at the failure
};

// The failure text of a step ("" for kNone).
const char* GetUserSwitchStepText(EUserSwitchStep step) noexcept;

// Takes on the identity: the supplementary groups when the process is root, then group and user
// ids (real, effective and saved) where they differ, then proves that the old ids cannot be taken
// back. It neither allocates nor throws, and touches neither the user database nor the
// environment, so a child may run it between fork and exec; such a child passes HOME to the
// program it executes. Steps that ran stay done after a failure.
SUserSwitchResult ApplyUser(const SUserIdentity& identity) noexcept;

// ResolveUser, ApplyUser, then HOME set to the user's home directory (removed when the user has
// none). Every failure is a posix::errno_exc_t with the step's text and errno; a failed setenv
// gives "Failed to set HOME environment variable".
void SwitchToUser(const std::string& userName);

}  // namespace lin
