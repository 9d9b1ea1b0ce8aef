#pragma once

// What stands at a path, to compare before and after an operation that must leave it alone
// (header only).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testsupport {

struct path_state_t {
    enum class kind_t { none, file, directory, link, other };
    kind_t kind = kind_t::none;
    uint32_t mode = 0;
    uint32_t type = 0;                 // the file-type bits (S_IFMT): which kind of other entry
    uint64_t node = 0;                 // a device node's number
    std::string content;               // a file's bytes, a link's target
    std::vector<std::string> entries;  // a directory's entries, sorted

    bool operator==(const path_state_t&) const = default;
};

// The entry itself (a final link is not followed).
inline path_state_t PathState(const std::string& path) {
    path_state_t state;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return state;
    state.mode = st.st_mode & 07777;
    state.type = st.st_mode & S_IFMT;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) state.node = st.st_rdev;
    if (S_ISREG(st.st_mode)) {
        state.kind = path_state_t::kind_t::file;
        state.content = ReadFile(path);
    } else if (S_ISDIR(st.st_mode)) {
        state.kind = path_state_t::kind_t::directory;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            state.entries.push_back(entry.path().filename().string());
        std::sort(state.entries.begin(), state.entries.end());
    } else if (S_ISLNK(st.st_mode)) {
        state.kind = path_state_t::kind_t::link;
        state.content = std::filesystem::read_symlink(path).string();
    } else {
        state.kind = path_state_t::kind_t::other;
    }
    return state;
}

inline void PrintTo(const path_state_t& state, std::ostream* out) {
    static const char* const kNames[] = {"nothing", "file", "directory", "link", "other"};
    *out << kNames[static_cast<int>(state.kind)];
    if (state.kind == path_state_t::kind_t::none) return;
    *out << " mode " << std::oct << state.mode << " type " << state.type << std::dec;
    if (state.node != 0) *out << " node " << state.node;
    if (state.kind == path_state_t::kind_t::file) *out << ", " << state.content.size() << " bytes";
    if (state.kind == path_state_t::kind_t::link) *out << " to " << state.content;
    if (state.kind == path_state_t::kind_t::directory) *out << ", " << state.entries.size() << " entries";
}

}  // namespace testsupport
