#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace posix::proc {

// One mapping of a process's memory, as a line of /proc/<pid>/maps describes it.
struct SMapsEntry {
    static constexpr uint32_t kReadable = 1;
    static constexpr uint32_t kWritable = 2;
    static constexpr uint32_t kExecutable = 4;
    static constexpr uint32_t kShared = 8;

    uint64_t start = 0;   // first address
    uint64_t end = 0;     // address after the last byte
    uint64_t offset = 0;  // offset in the mapped file
    uint64_t device = 0;  // makedev of the line's hexadecimal major and minor numbers
    uint64_t inode = 0;
    uint32_t permissions = 0;  // the k* bits above
    std::string path;          // the rest of the line: a file, a pseudo name such as "[stack]", or empty

    bool operator==(const SMapsEntry&) const = default;
};

// The mappings of the calling process, in the order of /proc/self/maps; empty when the file
// cannot be opened.
std::vector<SMapsEntry> ReadSelfMaps();

// The entries of a maps text; a line that does not have the shape of a maps line is skipped.
std::vector<SMapsEntry> ReadMaps(std::istream& lines);

}  // namespace posix::proc
