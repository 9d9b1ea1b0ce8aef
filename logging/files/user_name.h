#pragma once

#include <sys/types.h>

#include <string>

namespace util {

// The name of the effective (geteuid) or the real (getuid) user from the password database.
// Failures: posix::errno_exc_t "Unable to call getpwuid for uid [<id>]" when there is no entry,
// exc::runtime_exc_t "Error empty user name for uid [<id>]" when the entry has no name.
std::string GetUserName(bool effective);
std::string GetEffectiveUserName();
std::string GetRealUserName();
// The same for any user id.
std::string GetUserNameOf(uid_t uid);

}  // namespace util
