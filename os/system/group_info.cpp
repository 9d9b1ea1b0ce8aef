/*
 * Reads the system's group database into CGroupInfo values. The two lookup constructors share
 * LookUpGroup, which retries with a larger buffer, and then copy the filled entry through the
 * constructor that takes a group. GetUserGroups instead walks the whole database with the C
 * library's shared cursor and keeps the groups that list the user. Failures of these carry the id
 * or name that was asked for.
 */
#include "os/system/group_info.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "os/system/user_group_lookups.h"

namespace posix {

namespace {

constexpr std::size_t kFirstGroupBufferSize = 8192;
constexpr int kGroupAttempts = 10;

// Looks a group up with a buffer that doubles while the answer does not fit; false when there is no
// such group.
template <class Key, class Lookup>
bool LookUpGroup(Lookup lookup, const Key& key, const char* failure, group& entry,
                 std::vector<char>& buffer) {
    std::size_t size = kFirstGroupBufferSize;
    for (int attempt = 1;; ++attempt) {
        // The strings and the member list of entry point into buffer, so the caller has to keep it
        // alive until they are copied into a CGroupInfo.
        buffer.assign(size, 0);
        group* result = nullptr;
        const int error = lookup(key, &entry, buffer.data(), buffer.size(), &result);
        // The error is the return value, not errno. Zero with a null result means that the search
        // worked and found no group.
        if (error == 0) return result != nullptr;
        // ERANGE means that the buffer was too small. The tenth attempt uses 8192 * 2^9 = 4194304
        // bytes, and ERANGE there is reported like any other error.
        if (error != ERANGE || attempt == kGroupAttempts) throw errno_exc_t(failure, error);
        size *= 2;
    }
}

}  // namespace

// A null name becomes an empty string; the member list ends at a null pointer and may itself be
// null.
CGroupInfo::CGroupInfo(const group& entry) : m_gid(entry.gr_gid), m_name(entry.gr_name ? entry.gr_name : "") {
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
        m_members.insert(*member);
}

CGroupInfo::CGroupInfo(uint32_t gid) {
    try {
        group entry{};
        std::vector<char> buffer;
        if (!LookUpGroup(GetUserGroupLookups().getgrgid_r, static_cast<gid_t>(gid),
                         "Failed to get group by id.", entry, buffer)) {
            throw exc::runtime_exc_t("No group found with id: [%1]", gid);
        }
        *this = CGroupInfo(entry);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to create CGroupInfo for group id: [%1].", gid, e);
    }
}

CGroupInfo::CGroupInfo(const std::string& name) {
    try {
        group entry{};
        std::vector<char> buffer;
        if (!LookUpGroup(GetUserGroupLookups().getgrnam_r, name.c_str(), "Failed to get group by name.",
                         entry, buffer)) {
            throw exc::runtime_exc_t("No group found with name: [%1]", name);
        }
        *this = CGroupInfo(entry);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to create CGroupInfo for group name: [%1].", name, e);
    }
}

std::shared_ptr<CGroupInfo> CGroupInfo::GetCurrent() {
    return std::make_shared<CGroupInfo>(static_cast<uint32_t>(::getgid()));
}

void CGroupInfo::SetProcessGroup(uint32_t gid) {
    if (::setgid(gid) != 0) {
        // Saved first, since building the exception could change errno.
        const int error = errno;
        throw errno_exc_t("Failed to set group for current process.", error);
    }
}

std::vector<std::shared_ptr<CGroupInfo>> CGroupInfo::GetUserGroups(const std::string& userName) {
    logging::trace_t trace(logging::default_section,
                           FormatMessage("Getting user groups, user: [%1]", userName));
    try {
        std::vector<std::shared_ptr<CGroupInfo>> result;
        // Counts the entries seen, to tell a database that yields nothing from a user in no group.
        std::size_t read = 0;
        ::setgrent();
        try {
            while (const group* entry = ::getgrent()) {
                ++read;
                // getgrent may reuse its storage on the next call, so the entry is copied before
                // the walk goes on.
                auto info = std::make_shared<CGroupInfo>(*entry);
                if (info->GetMembers().count(userName) != 0) result.push_back(std::move(info));
            }
        } catch (...) {
            ::endgrent();
            throw;
        }
        // The database is closed on every path, so no later walk starts where this one ended.
        ::endgrent();
        if (read == 0)
            throw exc::runtime_exc_t(
                "Failed to enumerate system groups, check that you have enough permissions");
        if (result.empty()) {
            throw exc::runtime_exc_t(
                "Failed to find any groups for user '%1', check that you have enough permissions", userName);
        }
        trace.Leave();
        return result;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to get user groups for user '%1'.", userName, e);
    }
}

}  // namespace posix
