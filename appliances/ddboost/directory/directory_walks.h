#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "appliances/ddboost/info/ddboost_info_records.h"
#include "appliances/ddboost/path/ddboost_path.h"
#include "core/guid/guid.h"

// Walks of one directory of a storage unit through a directory handle, over the connection the
// library context gives for the path and connection id. "." and ".." are never listed; names with
// bytes unusable on the appliance are logged and skipped while DDBoostSkipInvalidSymbolsEnable is
// on. Failures carry the walk's trace line; items already appended stay. Any thread.
namespace ddboost {

// Appends the entry names in the library's order.
void EnumerateDirectoryNames(const CDDBoostPath::ptr_t& path, std::vector<std::string>& names,
                             const guid::guid_t& connectionId);
// Reads at most maxCount entries from the offset (skipped ones count) and appends the items'
// information (entries gone meanwhile are left out); returns the offset to continue from.
uint64_t EnumerateDirectory(const CDDBoostPath::ptr_t& path, uint64_t offset, uint64_t maxCount,
                            std::vector<CFsItemInfo::ptr_t>& items, const guid::guid_t& connectionId);
bool IsDirectoryEmpty(const CDDBoostPath::ptr_t& path, const guid::guid_t& connectionId);
// The sizes of all files below the directory; each sub-directory is measured over a connection of
// its own, closed when it is done.
int64_t GetDirectorySize(const CDDBoostPath::ptr_t& path, const guid::guid_t& connectionId);
// True, with the warning "File name [<name>] contained invalid symbol [<c>], hexadecimal value:
// [<0xhh>]" for the first such byte, when the name holds a byte unusable on the appliance.
bool IsContainInvalidSymbol(const std::string& name);
// "0x" and the byte's value as two lower-case hexadecimal digits.
std::string CharToHexString(char character);

}  // namespace ddboost
