#include "os/proc/file_lock_owners.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <iterator>
#include <optional>
#include <sstream>

#include "core/text/strings.h"
#include "core/util/read_file_text.h"
#include "os/paths/path_text.h"
#include "os/proc/proc_root.h"

namespace posix::proc {

namespace {

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF". Blocked waiters
// ("1: -> FLOCK ...") have one field more and are not holders.
constexpr size_t kLockFields = 8;

// The holder's pid when the line is a flock or POSIX lock on the file. Numbers that do not parse
// throw.
std::optional<int> ParseHolder(const std::string& line, uint64_t device, uint64_t inode) {
    std::vector<std::string> fields;
    SplitString(line, " \t", fields);
    if (fields.size() != kLockFields) return std::nullopt;
    if (fields[1] != "FLOCK" && fields[1] != "POSIX") return std::nullopt;
    std::vector<std::string> file;
    SplitString(fields[5], ":", file, true);
    if (file.size() != 3) return std::nullopt;
    const uint64_t lineDevice = makedev(std::stoi(file[0], nullptr, 16), std::stoi(file[1], nullptr, 16));
    if (lineDevice != device || std::stoul(file[2], nullptr, 10) != inode) return std::nullopt;
    return std::stoi(fields[4], nullptr, 10);
}

// Whether the text occurs in the line followed by a blank, a tab or the line's end.
bool EndsAField(const std::string& line, const std::string& text) {
    for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) {
        const size_t after = at + text.size();
        if (after == line.size() || line[after] == ' ' || line[after] == '\t') return true;
    }
    return false;
}

}  // namespace

std::vector<process_info_ptr_t> ReadFileLockOwners(std::istream& locks, uint64_t device, uint64_t inode) {
    std::vector<process_info_ptr_t> owners;
    // Busy machines hold thousands of locks: lines of other inodes are passed over unsplit.
    const std::string inodeEnd = ":" + std::to_string(inode);
    // The kernel hands the file out a page per read and resumes by position, so a lock taken or
    // dropped meanwhile can make a line come twice, under another ordinal: the ordinal is the
    // line's place at its reading. A lock is told by the rest of its line, which two locks of one
    // holder on one file share only as two equal shared flocks through two opens.
    std::vector<std::string> seen;
    std::string line;
    while (std::getline(locks, line)) {
        if (!EndsAField(line, inodeEnd)) continue;
        const size_t colon = line.find(':');
        const std::string lock = colon == std::string::npos ? line : line.substr(colon + 1);
        if (std::find(seen.begin(), seen.end(), lock) != seen.end()) continue;
        seen.push_back(lock);
        try {
            const std::optional<int> pid = ParseHolder(line, device, inode);
            if (!pid) continue;
            process_info_ptr_t info = GetProcessInfo(*pid);
            owners.push_back(info ? info : boost::make_shared<SProcessInfo>(SProcessInfo{*pid, {}, {}}));
        } catch (const std::exception&) {
            // a line that does not read as a lock is not one of the file's holders
        }
    }
    return owners;
}

std::vector<process_info_ptr_t> GetFileLockOwners(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // A page read after a lock before ours went away resumes past ours, so one reading can miss a
    // lock held all along; a second reading is taken with it, and a lock read in both is one lock.
    std::string text;
    for (int reading = 0; reading < 2; ++reading) {
        std::string once;
        if (!util::ReadFileText(util::PathCombine(GetProcRoot(), "locks"), once)) return {};
        text += once;
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    std::istringstream lines(text);
    return ReadFileLockOwners(lines, st.st_dev, st.st_ino);
}

}  // namespace posix::proc
