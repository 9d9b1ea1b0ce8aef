/*
 * Turns numeric user and group ids into names and remembers each answer, including the answer that
 * there is none. Both getters take the same lock, choose the test lookup or the system one, and
 * leave the rest to a shared helper that works on their own map.
 */
#include "fs/lindir/name_cache.h"

#include <map>
#include <mutex>

#include "fs/log/fs_log_section.h"
#include "os/system/group_info.h"
#include "os/system/user_info.h"
#include "threads/synch/stack_lock.h"

namespace fslib::lindir {

namespace {

// An entry with valid false is a remembered failure, not a lookup still to be done.
struct cached_name_t {
    std::string name;
    bool valid = false;
};

// One mutex for both maps; the system lookup runs under it, so each id is asked once.
struct name_caches_t {
    synch::stack_mutex_t lock{"user and group name caches"};
    std::map<uint32_t, cached_name_t> users;   // guarded by lock
    std::map<uint32_t, cached_name_t> groups;  // guarded by lock
    name_lookup_t userLookup;                  // guarded by lock
    name_lookup_t groupLookup;                 // guarded by lock
};

// Built on first use; the language makes that initialization thread-safe.
name_caches_t& NameCaches() {
    static name_caches_t caches;
    return caches;
}

// The caller must hold the lock, as the map is changed here.
std::string CachedName(std::map<uint32_t, cached_name_t>& cache, const name_lookup_t& lookup, uint32_t id,
                       const std::string& itemPath, const char* warning) {
    // The blank entry goes in before the lookup, so when that throws, the id stays in the map as
    // nameless and later calls return an empty string without a second warning.
    const auto [it, added] = cache.try_emplace(id);
    if (!added) return it->second.valid ? it->second.name : std::string();
    try {
        it->second.name = lookup(id);
        it->second.valid = true;
        return it->second.name;
    } catch (const std::exception& e) {
        fs_section.WarningFmt(warning, itemPath, e);
        return {};
    }
}

}  // namespace

// Neither getter applies this test, so callers have to ask first. Both bounds belong to the range;
// 65534 lies outside it.
bool IsSpecialId(uint32_t id) {
    return id >= 0xEF00 && id <= 0xFFEF;
}

std::string GetUserNameCached(uint32_t uid, const std::string& itemPath) {
    name_caches_t& caches = NameCaches();
    const std::lock_guard<synch::stack_mutex_t> guard(caches.lock);
    static const name_lookup_t systemLookup = [](uint32_t id) { return posix::CUserInfo(id).GetName(); };
    return CachedName(caches.users, caches.userLookup ? caches.userLookup : systemLookup, uid, itemPath,
                      "Unable to get the user name for the item [%1].");
}

std::string GetGroupNameCached(uint32_t gid, const std::string& itemPath) {
    name_caches_t& caches = NameCaches();
    const std::lock_guard<synch::stack_mutex_t> guard(caches.lock);
    static const name_lookup_t systemLookup = [](uint32_t id) { return posix::CGroupInfo(id).GetName(); };
    return CachedName(caches.groups, caches.groupLookup ? caches.groupLookup : systemLookup, gid, itemPath,
                      "Unable to get the group name for the item [%1].");
}

void SetNameLookupsForTests(name_lookup_t userLookup, name_lookup_t groupLookup) {
    name_caches_t& caches = NameCaches();
    const std::lock_guard<synch::stack_mutex_t> guard(caches.lock);
    // Names already cached would otherwise hide the new lookups.
    caches.users.clear();
    caches.groups.clear();
    caches.userLookup = std::move(userLookup);
    caches.groupLookup = std::move(groupLookup);
}

}  // namespace fslib::lindir
