#include "os/proc/self_maps.h"

#include <sys/sysmacros.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "core/util/read_file_text.h"
#include "os/paths/path_text.h"
#include "os/proc/proc_root.h"

namespace posix::proc {

namespace {

bool ParseMapsLine(const std::string& line, SMapsEntry& entry) {
    unsigned long start = 0;
    unsigned long end = 0;
    char permissions[4] = {};
    uintmax_t offset = 0;
    unsigned int major = 0;
    unsigned int minor = 0;
    uintmax_t inode = 0;
    int pathAt = -1;
    const int fields = std::sscanf(line.c_str(), "%lx-%lx %4c %jx %x:%x %ju %n", &start, &end, permissions,
                                   &offset, &major, &minor, &inode, &pathAt);
    if (fields != 7) return false;
    entry.start = start;
    entry.end = end;
    entry.offset = offset;
    entry.device = makedev(major, minor);
    entry.inode = inode;
    entry.permissions = (permissions[0] == 'r' ? SMapsEntry::kReadable : 0u) |
                        (permissions[1] == 'w' ? SMapsEntry::kWritable : 0u) |
                        (permissions[2] == 'x' ? SMapsEntry::kExecutable : 0u) |
                        (permissions[3] == 's' ? SMapsEntry::kShared : 0u);
    // %n is only stored when the scan got that far; an anonymous mapping ends at its inode.
    if (pathAt > 0 && static_cast<size_t>(pathAt) < line.size()) entry.path = line.substr(pathAt);
    return true;
}

}  // namespace

std::vector<SMapsEntry> ReadMaps(std::istream& lines) {
    std::vector<SMapsEntry> entries;
    std::string line;
    while (std::getline(lines, line)) {
        SMapsEntry entry;
        if (ParseMapsLine(line, entry)) entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<SMapsEntry> ReadSelfMaps() {
    std::string text;
    if (!util::ReadFileText(util::PathCombine(GetProcRoot(), "self/maps"), text)) return {};
    std::istringstream file(text);
    return ReadMaps(file);
}

}  // namespace posix::proc
