#include "os/system/user_info.h"

#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <set>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "os/paths/path_utils.h"
#include "os/system/user_group_lookups.h"

namespace posix {

namespace {

constexpr std::size_t kUserBufferSize = 65536;
const std::set<std::string> kSystemAccounts = {"daemon", "nobody", "root"};
constexpr const char* kClass = "CUserInfo";

// One lookup with one buffer: no retry, not even when the buffer is too small.
template <class Key, class Lookup>
passwd LookUp(Lookup lookup, const Key& key, std::vector<char>& buffer, const char* failure, bool& found) {
    passwd entry{};
    passwd* result = nullptr;
    const int error = lookup(key, &entry, buffer.data(), buffer.size(), &result);
    if (error != 0) throw errno_exc_t(failure, error);
    found = result != nullptr;
    return entry;
}

}  // namespace

CUserInfo::CUserInfo(const passwd& entry)
    : m_uid(entry.pw_uid),
      m_gid(entry.pw_gid),
      m_name(entry.pw_name ? entry.pw_name : ""),
      m_home(entry.pw_dir ? entry.pw_dir : "") {}

CUserInfo::CUserInfo(uint32_t uid) {
    try {
        std::vector<char> buffer(kUserBufferSize);
        bool found = false;
        const passwd entry = LookUp(GetUserGroupLookups().getpwuid_r, static_cast<uid_t>(uid), buffer,
                                    "Failed to get pwd by uuid.", found);
        if (!found) throw exc::runtime_exc_t("No user found with id: [%1]", uid);
        *this = CUserInfo(entry);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable create CUserInfo for user id: [%1].", uid, e);
    }
}

CUserInfo::CUserInfo(const std::string& name) {
    try {
        std::vector<char> buffer(kUserBufferSize);
        bool found = false;
        const passwd entry = LookUp(GetUserGroupLookups().getpwnam_r, name.c_str(), buffer,
                                    "Failed to get pwd by name.", found);
        if (!found) throw exc::runtime_exc_t("No user found with name: [%1]", name);
        *this = CUserInfo(entry);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable create CUserInfo for user name: [%1].", name, e);
    }
}

CUserInfo CUserInfo::GetCurrent() {
    return CUserInfo(static_cast<uint32_t>(::geteuid()));
}

uint32_t CUserInfo::GetRealUid() {
    return ::getuid();
}

uint32_t CUserInfo::GetEffectiveUid() {
    return ::geteuid();
}

bool CUserInfo::IsSystemUser() const {
    if (m_home.empty()) return true;
    if (!m_name.empty() && m_name[0] == '_') return true;
    if (kSystemAccounts.count(m_name) != 0) return true;
    return m_uid < 1000u;
}

std::vector<CUserInfo> CUserInfo::ListUserProfilesByApi() {
    logging::trace_t trace(logging::default_section, "List user profiles using api calls.");
    try {
        std::vector<CUserInfo> result;
        std::size_t read = 0;
        ::setpwent();
        while (const passwd* entry = ::getpwent()) {
            ++read;
            try {
                const CUserInfo user(*entry);
                if (!user.IsSystemUser()) result.push_back(user);
            } catch (const std::exception& e) {
                logging::default_section.ErrorFmt("%1: Failed to get information about user [%2].", kClass,
                                                  entry->pw_name ? entry->pw_name : "<unnamed>", e);
            }
        }
        if (read == 0)
            throw exc::runtime_exc_t("Failed to enumerate users, check that you have enough permissions");
        ::endpwent();
        trace.Ok();
        return result;
    } catch (const std::exception& e) {
        ::endpwent();
        exc::RethrowWithTrace("%1: Failed to list user profiles.", kClass, e);
    }
}

std::vector<CUserInfo> CUserInfo::ListUserProfiles() {
    namespace fs = boost::filesystem;
    logging::trace_t trace(logging::default_section, "List user profiles.");
    try {
        std::vector<CUserInfo> result;
        for (fs::directory_iterator it(GetUserGroupLookups().profilesFolder), end; it != end;) {
            const std::string name = it->path().filename().string();
            const std::string path = it->path().string();
            if (!name.empty() && name[0] != '.' && CPathUtils::IsDirectory(path)) {
                logging::default_section.Message(FormatMessage("User: [%1].", path));
                try {
                    result.emplace_back(name);
                } catch (const std::exception& e) {
                    logging::default_section.ErrorFmt("%1: Failed to get information about user [%2].",
                                                      kClass, name, e);
                }
            }
            boost::system::error_code ec;
            it.increment(ec);
            if (ec) {
                if (ec.value() != ENOENT && ec.value() != EACCES)
                    throw fs::filesystem_error("directory iteration", ec);
                logging::default_section.Warning(fs::filesystem_error("directory iteration", ec));
                break;
            }
        }
        trace.Ok();
        return result;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to list user profiles.", kClass, e);
    }
}

}  // namespace posix
