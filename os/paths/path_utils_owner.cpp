// CPathUtils: owner change by user and group names.

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "os/paths/path_utils.h"
#include "os/system/group_info.h"
#include "os/system/user_info.h"

void CPathUtils::ChownByName(const std::string& path, const std::string& userName,
                             const std::string& groupName) {
    try {
        if (userName.empty()) throw exc::runtime_exc_t("User name is empty.");
        if (groupName.empty()) throw exc::runtime_exc_t("Group name is empty.");
        const posix::CGroupInfo group(groupName);
        const posix::CUserInfo user(userName);
        Chown(path, user.GetUid(), group.GetGid());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to change owner on [%2] and group on [%3] for file [%4].",
                              CPathUtils::kClassName, userName, groupName, path, e);
    }
}
