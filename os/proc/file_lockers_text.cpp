/*
 * Turns the list from a lock reader into message text, with one function that lets the reader's
 * exceptions through and one that swallows them.
 */
#include "os/proc/file_lockers_text.h"

namespace util {

std::string GetFileLockersText(const std::string& path, lock_owners_reader_t reader) {
    const std::vector<posix::proc::process_info_ptr_t> lockers = reader(path);
    if (lockers.empty()) return {};
    std::string text = "Locked by processes:\n";
    // The pointers are dereferenced unchecked, so a reader must not return empty ones.
    for (const posix::proc::process_info_ptr_t& locker : lockers) {
        text += "  [PID = " + std::to_string(locker->pid);
        if (!locker->executable.empty()) text += ": " + locker->executable;
        text += "]\n";
    }
    return text;
}

std::string ToStringNoThrow(const std::string& path, lock_owners_reader_t reader) {
    try {
        return GetFileLockersText(path, reader);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace util
