/*
 * Turns a user id into a name by asking the password database through getpwuid_r; the shorter
 * calls pick the effective or the real id and end up in GetUserNameOf.
 */
#include "logging/files/user_name.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"

namespace util {

std::string GetUserNameOf(uid_t uid) {
    // getpwuid_r rather than getpwuid: the latter's result is shared by every thread.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    // From 1024 bytes the buffer doubles at most ten times, to 1 MiB; ERANGE at that size ends the
    // loop and is thrown below.
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // A missing entry is reported as a null found with a return value of 0, so the pointer
    // decides, not error.
    if (found == nullptr)
        throw posix::errno_exc_t(FormatMessage("Unable to call getpwuid for uid [%1]", uid), error);
    if (found->pw_name == nullptr || *found->pw_name == '\0')
        throw exc::runtime_exc_t(FormatMessage("Error empty user name for uid [%1]", uid));
    return found->pw_name;
}

std::string GetUserName(bool effective) {
    return GetUserNameOf(effective ? ::geteuid() : ::getuid());
}

std::string GetEffectiveUserName() {
    return GetUserName(true);
}

std::string GetRealUserName() {
    return GetUserName(false);
}

}  // namespace util
