#include "os/system/user_group_lookups.h"

#include <mutex>

namespace posix {

namespace {

// Guards g_lookups.
std::mutex g_lookupsMutex;
SUserGroupLookups g_lookups;

SUserGroupLookups Exchange(const SUserGroupLookups& lookups) {
    const std::lock_guard<std::mutex> lock(g_lookupsMutex);
    SUserGroupLookups previous = g_lookups;
    g_lookups = lookups;
    return previous;
}

}  // namespace

SUserGroupLookups GetUserGroupLookups() {
    const std::lock_guard<std::mutex> lock(g_lookupsMutex);
    return g_lookups;
}

CScopedUserGroupLookups::CScopedUserGroupLookups(const SUserGroupLookups& lookups)
    : m_previous(Exchange(lookups)) {}

CScopedUserGroupLookups::~CScopedUserGroupLookups() {
    Exchange(m_previous);
}

}  // namespace posix
