#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fslib::lindir {

// True for the ids 61184 to 65519 (0xEF00 to 0xFFEF), whose names are never looked up.
bool IsSpecialId(uint32_t id);

// The owner and group names of directory entries, each id looked up once for the life of the
// process: a failed lookup warns once ("Unable to get the user name for the item [<path>]." with its
// reason) and the id stays nameless from then on. Any thread: one mutex, held across the lookup.
std::string GetUserNameCached(uint32_t uid, const std::string& itemPath);
std::string GetGroupNameCached(uint32_t gid, const std::string& itemPath);

// The lookups behind the caches (by default the user and group database); each throws when the id
// has no name. Setting them empties both caches. For tests.
using name_lookup_t = std::function<std::string(uint32_t)>;
void SetNameLookupsForTests(name_lookup_t userLookup, name_lookup_t groupLookup);

}  // namespace fslib::lindir
