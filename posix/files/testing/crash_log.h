#pragma once

// What a crash can leave of the files a run writes (header only, for tests).
//
// CCrashRecorder is a system-call table that records, in the order they took effect, every change
// the file layer makes to the files below one folder: each write with its bytes, each ftruncate,
// each fsync, a creation, a removal, and the marks a test sets (say, "this flush returned"). The
// calls themselves are made for real, so the run goes on as it would.
//
// CCrashReplay rebuilds those files as they stood after any prefix of the record:
//  - as a kill (SIGKILL of the writer) leaves them: every change of the prefix is in the file, since
//    the kernel's page cache survives the process;
//  - as a power loss leaves them: every change up to each file's last fsync of the prefix is there;
//    of the changes after it, each 4 KiB page holds either its new or its durable bytes, chosen at
//    random with a fixed seed, and the length is either the durable or the new one.
//
// A file the run creates exists from its creating open on, in both kinds (a power loss that loses
// the directory entry as well is not modelled). A file seen first through an open with O_TRUNC is
// recorded from the bytes it held before that open.
//
// Threads: the recorder may be called from several threads; each recorded call is made and noted
// under one mutex, so the record's order is the order of the calls' effects. Reading the record
// (Replay, Marks) is for when the writers are done.

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "posix/files/sys_calls.h"

namespace posixtest {

using file_bytes_t = std::vector<uint8_t>;

// One recorded change. file indexes CCrashRecorder::Files().
struct crash_event_t {
    enum kind_t { kWrite, kTruncate, kSync, kCreate, kRemove, kMark };
    kind_t kind = kMark;
    size_t file = 0;
    uint64_t offset = 0;  // kWrite: where; kTruncate: the new length
    file_bytes_t bytes;   // kWrite
    std::string label;    // kMark
};

// The files below a folder as a crash left them: present ones by their path relative to the folder.
using crash_files_t = std::map<std::filesystem::path, file_bytes_t>;

class CCrashRecorder : public posix::CRealSysCalls {
public:
    // Records the files below folder (which must exist).
    explicit CCrashRecorder(const std::filesystem::path& folder)
        : m_folder(std::filesystem::weakly_canonical(folder)) {}

    // Notes a point of the run (a flush that returned, a write about to start); returns the number of
    // events before it, the cut point at which the mark holds.
    size_t Mark(const std::string& label) {
        std::lock_guard<std::mutex> lock(m_mutex);
        crash_event_t event;
        event.kind = crash_event_t::kMark;
        event.label = label;
        m_events.push_back(std::move(event));
        return m_events.size();
    }

    // The events so far, and the files they name (relative to the folder).
    const std::vector<crash_event_t>& Events() const { return m_events; }
    const std::vector<std::filesystem::path>& Files() const { return m_files; }
    // Each file's bytes when it was first seen; nullopt for a file the run created.
    const std::vector<std::optional<file_bytes_t>>& Bases() const { return m_bases; }
    // The number of events, the last cut point.
    size_t Size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }
    // The cut points (event counts) after each mark with this label, in order.
    std::vector<size_t> CutsAfter(const std::string& label) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<size_t> cuts;
        for (size_t i = 0; i < m_events.size(); ++i)
            if (m_events[i].kind == crash_event_t::kMark && m_events[i].label == label) cuts.push_back(i + 1);
        return cuts;
    }
    // Calls the recorder refused because it could not record their effect (a clone of ranges).
    size_t Refused() const { return m_refused; }

    int open(const char* path, int flags, mode_t mode) override {
        return Opened(AT_FDCWD, path, flags, mode, false);
    }
    int openat(int dirFd, const char* path, int flags, mode_t mode) override {
        return Opened(dirFd, path, flags, mode, true);
    }
    int close(int fd) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int rc = posix::CRealSysCalls::close(fd);
        // Linux releases the descriptor even when close reports an error.
        m_fds.erase(fd);
        return rc;
    }
    ssize_t write(int fd, const void* buf, size_t size) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_fds.find(fd);
        if (it == m_fds.end()) return posix::CRealSysCalls::write(fd, buf, size);
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        const ssize_t n = posix::CRealSysCalls::write(fd, buf, size);
        if (n > 0 && at >= 0) NoteWrite(it->second, static_cast<uint64_t>(at), buf, static_cast<size_t>(n));
        return n;
    }
    ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const ssize_t n = posix::CRealSysCalls::pwrite(fd, buf, size, offset);
        const auto it = m_fds.find(fd);
        if (n > 0 && it != m_fds.end())
            NoteWrite(it->second, static_cast<uint64_t>(offset), buf, static_cast<size_t>(n));
        return n;
    }
    int ftruncate(int fd, off_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int rc = posix::CRealSysCalls::ftruncate(fd, length);
        const auto it = m_fds.find(fd);
        if (rc == 0 && it != m_fds.end()) NoteTruncate(it->second, static_cast<uint64_t>(length));
        return rc;
    }
    int fsync(int fd) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int rc = posix::CRealSysCalls::fsync(fd);
        const auto it = m_fds.find(fd);
        if (rc == 0 && it != m_fds.end()) {
            crash_event_t event;
            event.kind = crash_event_t::kSync;
            event.file = it->second;
            m_events.push_back(std::move(event));
        }
        return rc;
    }
    int fallocate(int fd, int mode, off_t offset, off_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_fds.find(fd);
        struct stat before {};
        const bool known = it != m_fds.end() && ::fstat(fd, &before) == 0;
        const int rc = posix::CRealSysCalls::fallocate(fd, mode, offset, length);
        if (rc != 0 || !known) return rc;
        const uint64_t begin = static_cast<uint64_t>(offset);
        const uint64_t end = begin + static_cast<uint64_t>(length);
        const auto size = static_cast<uint64_t>(before.st_size);
        if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) != 0 && begin < size) {
            // The range reads as zeros from now on (within the length, or past it without KEEP_SIZE).
            const uint64_t stop = (mode & FALLOC_FL_KEEP_SIZE) != 0 ? std::min(end, size) : end;
            const file_bytes_t zeros(stop - begin, 0);
            NoteWrite(it->second, begin, zeros.data(), zeros.size());
        }
        if ((mode & FALLOC_FL_KEEP_SIZE) == 0 && end > size) NoteTruncate(it->second, end);
        return rc;
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        // A clone of ranges changes bytes the record would not see: refused, so the caller copies.
        if ((request == FICLONE || request == FICLONERANGE) && Recorded(fd)) {
            ++m_refused;
            errno = EOPNOTSUPP;
            return -1;
        }
        return posix::CRealSysCalls::ioctl(fd, request, arg);
    }
    int unlink(const char* path) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::optional<std::filesystem::path> relative = InFolder(AbsoluteOf(AT_FDCWD, path));
        // A file first seen at its removal had bytes before it.
        std::optional<file_bytes_t> before;
        if (relative) before = ReadWhole(AT_FDCWD, path);
        const int rc = posix::CRealSysCalls::unlink(path);
        if (rc == 0 && relative) {
            crash_event_t event;
            event.kind = crash_event_t::kRemove;
            event.file = FileIndex(*relative, before);
            m_events.push_back(std::move(event));
        }
        return rc;
    }

private:
    bool Recorded(int fd) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fds.count(fd) != 0;
    }

    static std::filesystem::path DescriptorPath(int fd) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        return error ? std::filesystem::path() : target;
    }

    std::filesystem::path AbsoluteOf(int dirFd, const char* path) const {
        std::filesystem::path given(path);
        std::filesystem::path absolute;
        if (given.is_absolute())
            absolute = given;
        else if (dirFd == AT_FDCWD)
            absolute = std::filesystem::current_path() / given;
        else
            absolute = DescriptorPath(dirFd) / given;
        std::error_code error;
        const auto parent = std::filesystem::weakly_canonical(absolute.parent_path(), error);
        return error ? absolute.lexically_normal() : parent / absolute.filename();
    }

    std::optional<std::filesystem::path> InFolder(const std::filesystem::path& absolute) const {
        const std::filesystem::path relative = absolute.lexically_relative(m_folder);
        if (relative.empty() || *relative.begin() == "..") return std::nullopt;
        return relative;
    }

    // The bytes of a regular file before an open; nullopt when nothing stands there (ENOENT).
    // Anything else that stands there (a folder, a device) reads as no bytes: the open decides.
    static std::optional<file_bytes_t> ReadWhole(int dirFd, const char* path) {
        const int fd = ::openat(dirFd, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return errno == ENOENT ? std::nullopt : std::optional<file_bytes_t>(file_bytes_t());
        struct stat st {};
        file_bytes_t bytes;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            bytes.resize(static_cast<size_t>(st.st_size));
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n =
                    ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            bytes.resize(done);
        }
        ::close(fd);
        return bytes;
    }

    size_t FileIndex(const std::filesystem::path& relative, std::optional<file_bytes_t> base) {
        const auto found = std::find(m_files.begin(), m_files.end(), relative);
        if (found != m_files.end()) return static_cast<size_t>(found - m_files.begin());
        m_files.push_back(relative);
        m_bases.push_back(std::move(base));
        return m_files.size() - 1;
    }

    int Opened(int dirFd, const char* path, int flags, mode_t mode, bool at) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::optional<std::filesystem::path> relative = InFolder(AbsoluteOf(dirFd, path));
        if (!relative)
            return at ? posix::CRealSysCalls::openat(dirFd, path, flags, mode)
                      : posix::CRealSysCalls::open(path, flags, mode);
        // The bytes before this open: the base of a file seen first, and what a creation replaces.
        std::optional<file_bytes_t> before = ReadWhole(dirFd, path);
        const int fd = at ? posix::CRealSysCalls::openat(dirFd, path, flags, mode)
                          : posix::CRealSysCalls::open(path, flags, mode);
        if (fd < 0) return fd;
        // Folders and devices below the folder are not files of the record.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fd;
        const bool writable = (flags & O_ACCMODE) != O_RDONLY;
        const size_t file = FileIndex(*relative, before);
        m_fds[fd] = file;
        if (!before.has_value()) {
            crash_event_t event;
            event.kind = crash_event_t::kCreate;
            event.file = file;
            m_events.push_back(std::move(event));
        } else if ((flags & O_TRUNC) != 0 && writable && !before->empty()) {
            NoteTruncate(file, 0);
        }
        return fd;
    }

    void NoteWrite(size_t file, uint64_t offset, const void* buf, size_t size) {
        crash_event_t event;
        event.kind = crash_event_t::kWrite;
        event.file = file;
        event.offset = offset;
        const auto* bytes = static_cast<const uint8_t*>(buf);
        event.bytes.assign(bytes, bytes + size);
        m_events.push_back(std::move(event));
    }

    void NoteTruncate(size_t file, uint64_t length) {
        crash_event_t event;
        event.kind = crash_event_t::kTruncate;
        event.file = file;
        event.offset = length;
        m_events.push_back(std::move(event));
    }

    const std::filesystem::path m_folder;
    mutable std::mutex m_mutex;
    std::vector<crash_event_t> m_events;
    std::vector<std::filesystem::path> m_files;
    std::vector<std::optional<file_bytes_t>> m_bases;
    std::map<int, size_t> m_fds;
    size_t m_refused = 0;
};

// Rebuilds the recorded files at a cut point (a number of events: 0 is before the first, Size()
// after the last).
class CCrashReplay {
public:
    static constexpr uint64_t kPage = 4096;

    explicit CCrashReplay(const CCrashRecorder& recorder)
        : m_events(recorder.Events()), m_files(recorder.Files()), m_bases(recorder.Bases()) {}

    size_t Size() const { return m_events.size(); }
    const std::vector<crash_event_t>& Events() const { return m_events; }

    // The files as a kill after the first cut events leaves them.
    crash_files_t Kill(size_t cut) const {
        const std::vector<std::optional<file_bytes_t>> states = Apply(cut);
        return Named(states);
    }

    // The files as a power loss after the first cut events leaves them; the same seed and cut give
    // the same files.
    crash_files_t PowerLoss(size_t cut, uint64_t seed) const {
        cut = std::min(cut, m_events.size());
        std::vector<size_t> durable(m_files.size(), 0);
        for (size_t i = 0; i < cut; ++i)
            if (m_events[i].kind == crash_event_t::kSync) durable[m_events[i].file] = i + 1;
        const std::vector<std::optional<file_bytes_t>> fresh = Apply(cut);
        std::vector<std::optional<file_bytes_t>> result(m_files.size());
        std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ULL + cut);
        for (size_t f = 0; f < m_files.size(); ++f) {
            // A file created and never synced still exists (see above): it starts empty.
            std::optional<file_bytes_t> old = Apply(durable[f])[f];
            if (!fresh[f]) continue;
            if (!old) old.emplace();
            const file_bytes_t& now = *fresh[f];
            const size_t length = now.size() == old->size() || random() % 2 == 0 ? now.size() : old->size();
            file_bytes_t mixed(length, 0);
            const size_t pages = (length + kPage - 1) / kPage;
            for (size_t p = 0; p < pages; ++p) {
                const size_t begin = p * kPage;
                const size_t end = std::min<size_t>(begin + kPage, length);
                const bool keep = random() % 2 == 0;
                const file_bytes_t& from = keep ? now : *old;
                if (begin < from.size())
                    std::copy(from.begin() + begin, from.begin() + std::min(end, from.size()),
                              mixed.begin() + begin);
            }
            result[f] = std::move(mixed);
        }
        return Named(result);
    }

    // Writes the files into folder (made when missing) under their relative paths, replacing what
    // stands there.
    static void WriteTo(const std::filesystem::path& folder, const crash_files_t& files) {
        for (const auto& [relative, bytes] : files) {
            const std::filesystem::path target = folder / relative;
            std::filesystem::create_directories(target.parent_path());
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            if (!out) throw std::runtime_error("crash replay: cannot write " + target.string());
        }
    }

private:
    std::vector<std::optional<file_bytes_t>> Apply(size_t cut) const {
        std::vector<std::optional<file_bytes_t>> states = m_bases;
        cut = std::min(cut, m_events.size());
        for (size_t i = 0; i < cut; ++i) {
            const crash_event_t& event = m_events[i];
            switch (event.kind) {
                case crash_event_t::kCreate:
                    states[event.file].emplace();
                    break;
                case crash_event_t::kRemove:
                    states[event.file].reset();
                    break;
                case crash_event_t::kTruncate:
                    if (states[event.file]) states[event.file]->resize(static_cast<size_t>(event.offset), 0);
                    break;
                case crash_event_t::kWrite: {
                    if (!states[event.file]) break;
                    file_bytes_t& bytes = *states[event.file];
                    const size_t end = static_cast<size_t>(event.offset) + event.bytes.size();
                    if (bytes.size() < end) bytes.resize(end, 0);
                    std::copy(event.bytes.begin(), event.bytes.end(),
                              bytes.begin() + static_cast<ptrdiff_t>(event.offset));
                    break;
                }
                case crash_event_t::kSync:
                case crash_event_t::kMark:
                    break;
            }
        }
        return states;
    }

    crash_files_t Named(const std::vector<std::optional<file_bytes_t>>& states) const {
        crash_files_t files;
        for (size_t f = 0; f < m_files.size(); ++f)
            if (states[f]) files.emplace(m_files[f], *states[f]);
        return files;
    }

    std::vector<crash_event_t> m_events;
    std::vector<std::filesystem::path> m_files;
    std::vector<std::optional<file_bytes_t>> m_bases;
};

}  // namespace posixtest
