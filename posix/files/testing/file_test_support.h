#pragma once

// Helpers shared by the tests of the POSIX file layer (header only, not part of the library).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "posix/files/file_layer_options.h"
#include "posix/files/file_perf_events.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/sys_calls.h"
#include "posix/files_access_check.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace posixtest {

// The kernel's "restart the call" errno that NFS returns, and NFS's file-system type.
constexpr int kRestart = posix::NfsRetry::kErrorRestartSys;
constexpr int64_t kNfs = posix::NfsRetry::kNfsSuperMagic;

// What one scripted call does: fail with an errno, or make the real call with its byte count
// capped (-1: not capped; 0 on a write makes the real write of 0 bytes, which returns 0).
struct step_t {
    int error = 0;
    ssize_t cap = -1;

    static step_t Fail(int error) { return {error, -1}; }
    static step_t Cap(ssize_t cap) { return {0, cap}; }
    static step_t Pass() { return {0, -1}; }
};

// The real calls, disturbed by scripts: each listed call takes the next step of its script, and
// makes the real call once the script is used up. statfs and fstatfs report fsType when it is
// set (after their scripted failures). Sleeps are recorded, not slept. Counts every call.
// One test thread at a time.
class CFaultSysCalls : public posix::CRealSysCalls {
public:
    std::deque<step_t> openSteps, readSteps, writeSteps, lseekSteps, statSteps, fstatSteps, statfsSteps,
        fstatfsSteps, ioctlSteps, closeSteps, ftruncateSteps, unlinkSteps, renameSteps, fsyncSteps;
    std::optional<int64_t> fsType;
    std::vector<int> sleeps;
    std::vector<int> openFlags;      // the flags of every open
    std::vector<int> closedFds;      // every descriptor passed to close
    std::vector<size_t> writeSizes;  // the size asked of every write
    bool fakeClose = false;          // record closes without closing anything
    bool failedCloseReleases =
        false;  // a scripted close failure closes the descriptor all the same, as Linux's does
    std::map<std::string, int> calls;

    int open(const char* path, int flags, mode_t mode) override {
        ++calls["open"];
        openFlags.push_back(flags);
        if (int e = Take(openSteps)) return Fail(e);
        return posix::CRealSysCalls::open(path, flags, mode);
    }
    int close(int fd) override {
        ++calls["close"];
        closedFds.push_back(fd);
        if (int e = Take(closeSteps)) {
            if (failedCloseReleases) posix::CRealSysCalls::close(fd);
            return Fail(e);
        }
        return fakeClose ? 0 : posix::CRealSysCalls::close(fd);
    }
    ssize_t read(int fd, void* buf, size_t size) override {
        ++calls["read"];
        const step_t step = TakeStep(readSteps);
        if (step.error != 0) return Fail(step.error);
        return posix::CRealSysCalls::read(fd, buf, Capped(size, step.cap));
    }
    // Positioned reads follow the read script too.
    ssize_t pread(int fd, void* buf, size_t size, off_t offset) override {
        ++calls["pread"];
        const step_t step = TakeStep(readSteps);
        if (step.error != 0) return Fail(step.error);
        return posix::CRealSysCalls::pread(fd, buf, Capped(size, step.cap), offset);
    }
    ssize_t write(int fd, const void* buf, size_t size) override {
        ++calls["write"];
        writeSizes.push_back(size);
        const step_t step = TakeStep(writeSteps);
        if (step.error != 0) return Fail(step.error);
        return posix::CRealSysCalls::write(fd, buf, Capped(size, step.cap));
    }
    // Positioned writes follow the write script too.
    ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) override {
        ++calls["pwrite"];
        writeSizes.push_back(size);
        const step_t step = TakeStep(writeSteps);
        if (step.error != 0) return Fail(step.error);
        return posix::CRealSysCalls::pwrite(fd, buf, Capped(size, step.cap), offset);
    }
    off_t lseek(int fd, off_t offset, int whence) override {
        ++calls["lseek"];
        if (int e = Take(lseekSteps)) return Fail(e);
        return posix::CRealSysCalls::lseek(fd, offset, whence);
    }
    int fsync(int fd) override {
        ++calls["fsync"];
        if (int e = Take(fsyncSteps)) return Fail(e);
        return posix::CRealSysCalls::fsync(fd);
    }
    int ftruncate(int fd, off_t length) override {
        ++calls["ftruncate"];
        if (int e = Take(ftruncateSteps)) return Fail(e);
        return posix::CRealSysCalls::ftruncate(fd, length);
    }
    int unlink(const char* path) override {
        ++calls["unlink"];
        if (int e = Take(unlinkSteps)) return Fail(e);
        return posix::CRealSysCalls::unlink(path);
    }
    int renameNoReplace(const char* from, const char* to) override {
        ++calls["rename"];
        if (int e = Take(renameSteps)) return Fail(e);
        return posix::CRealSysCalls::renameNoReplace(from, to);
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        ++calls["ioctl"];
        if (int e = Take(ioctlSteps)) return Fail(e);
        return posix::CRealSysCalls::ioctl(fd, request, arg);
    }
    int stat(const char* path, struct stat* st) override {
        ++calls["stat"];
        if (int e = Take(statSteps)) return Fail(e);
        return posix::CRealSysCalls::stat(path, st);
    }
    int fstat(int fd, struct stat* st) override {
        ++calls["fstat"];
        if (int e = Take(fstatSteps)) return Fail(e);
        return posix::CRealSysCalls::fstat(fd, st);
    }
    int statfs(const char* path, struct statfs* buf) override {
        ++calls["statfs"];
        if (int e = Take(statfsSteps)) return Fail(e);
        const int rc = posix::CRealSysCalls::statfs(path, buf);
        if (rc == 0 && fsType) buf->f_type = *fsType;
        return rc;
    }
    int fstatfs(int fd, struct statfs* buf) override {
        ++calls["fstatfs"];
        if (int e = Take(fstatfsSteps)) return Fail(e);
        const int rc = posix::CRealSysCalls::fstatfs(fd, buf);
        if (rc == 0 && fsType) buf->f_type = *fsType;
        return rc;
    }
    void sleepMs(int32_t milliseconds) override { sleeps.push_back(milliseconds); }

    int Count(const std::string& name) const {
        const auto it = calls.find(name);
        return it == calls.end() ? 0 : it->second;
    }

private:
    static step_t TakeStep(std::deque<step_t>& steps) {
        if (steps.empty()) return step_t::Pass();
        const step_t step = steps.front();
        steps.pop_front();
        return step;
    }
    static int Take(std::deque<step_t>& steps) { return TakeStep(steps).error; }
    static int Fail(int error) {
        errno = error;
        return -1;
    }
    static size_t Capped(size_t size, ssize_t cap) {
        return cap < 0 ? size : std::min(size, static_cast<size_t>(cap));
    }
};

// Retry options for one scope.
class CScopedFileLayerOptions {
public:
    explicit CScopedFileLayerOptions(const posix::SFileLayerOptions& options) {
        s_options = options;
        m_previous = posix::SetFileLayerOptionsSource(&Source);
    }
    ~CScopedFileLayerOptions() { posix::SetFileLayerOptionsSource(m_previous); }
    CScopedFileLayerOptions(const CScopedFileLayerOptions&) = delete;
    CScopedFileLayerOptions& operator=(const CScopedFileLayerOptions&) = delete;

private:
    static posix::SFileLayerOptions Source() { return s_options; }
    static inline posix::SFileLayerOptions s_options;
    posix::file_layer_options_source_t m_previous;
};

inline posix::SFileLayerOptions Options(int32_t restartRetries, int32_t writeRetries,
                                        uint32_t flushCounter = 1000) {
    posix::SFileLayerOptions options;
    options.retryCountOnErrorRestartSys = restartRetries;
    options.writeRetryCount = writeRetries;
    options.maxRwFlushCntr = flushCounter;
    return options;
}

// One recorded performance event; numbers and texts as text, in order.
struct event_t {
    int id;
    std::vector<std::string> args;
};

// Records every event while installed; the enabled events are given (all when empty).
class CRecordingPerfSink : public posix::IFilePerfSink {
public:
    explicit CRecordingPerfSink(std::vector<int> enabled = {}) : m_enabled(std::move(enabled)) {
        m_previous = posix::SetFilePerfSink(this);
    }
    ~CRecordingPerfSink() override { posix::SetFilePerfSink(m_previous); }

    bool IsEnabled(int eventId) override {
        return m_enabled.empty() || std::find(m_enabled.begin(), m_enabled.end(), eventId) != m_enabled.end();
    }
    void Event(int eventId, std::span<const posix::SPerfEventArg> args) noexcept override {
        if (!IsEnabled(eventId)) return;
        event_t event{eventId, {}};
        for (const posix::SPerfEventArg& arg : args) {
            switch (arg.kind) {
                case posix::SPerfEventArg::kind_t::int32:
                    event.args.push_back(std::to_string(arg.int32Value));
                    break;
                case posix::SPerfEventArg::kind_t::uint64:
                    event.args.push_back(std::to_string(arg.uint64Value));
                    break;
                case posix::SPerfEventArg::kind_t::text:
                    event.args.emplace_back(arg.text);
                    break;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    void Flush() noexcept override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_flushes;
    }

    std::vector<event_t> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (const event_t& event : Events())
            ids.push_back(event.id);
        return ids;
    }
    int Flushes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_flushes;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    std::vector<int> m_enabled;
    posix::IFilePerfSink* m_previous;
    mutable std::mutex m_mutex;
    std::vector<event_t> m_events;  // guarded by m_mutex
    int m_flushes = 0;              // guarded by m_mutex
};

// The two file systems every real-file test runs on: the work file system (the temporary folder,
// TMPDIR or /tmp) and tmpfs in /dev/shm.
struct file_system_t {
    std::string name;
    std::string base;  // empty: the default temporary folder
};

inline std::vector<file_system_t> TestFileSystems() {
    return {{"WorkFs", ""}, {"DevShm", "/dev/shm"}};
}

inline std::string FileSystemName(const file_system_t& fs) {
    return fs.name;
}

// How GoogleTest shows the parameter in test names and messages.
inline void PrintTo(const file_system_t& fs, std::ostream* out) {
    *out << fs.name;
}

// A private folder on the chosen file system; Skip says why there is none (an empty text when
// there is one).
class CFsTempDir {
public:
    explicit CFsTempDir(const file_system_t& fs) {
        if (!fs.base.empty()) {
            struct stat st {};
            if (::stat(fs.base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                ::access(fs.base.c_str(), W_OK) != 0) {
                m_skipReason = fs.base + " is not a writable directory on this machine";
                return;
            }
        }
        m_dir = std::make_unique<testsupport::TempDir>("zu_posix", fs.base);
    }

    const std::string& SkipReason() const { return m_skipReason; }
    std::string operator/(const std::string& name) const { return *m_dir / name; }
    const std::filesystem::path& Path() const { return m_dir->Path(); }
    std::string WriteFile(const std::string& name, const std::string& content) const {
        return m_dir->WriteFile(name, content);
    }

private:
    std::string m_skipReason;
    std::unique_ptr<testsupport::TempDir> m_dir;
};

// A test run once on each file system of TestFileSystems, skipped with the reason where the
// machine lacks one.
class CFileSystemTest : public ::testing::TestWithParam<file_system_t> {
protected:
    void SetUp() override {
        if (!m_dir.SkipReason().empty()) GTEST_SKIP() << m_dir.SkipReason();
    }

    CFsTempDir m_dir{GetParam()};
};

// Runs body and returns the errno of the posix::errno_exc_t it throws (0 when it throws none),
// after checking that the exception's text holds the given text.
template <class Body>
int ErrnoOf(Body body, const std::string& text) {
    try {
        body();
    } catch (const posix::errno_exc_t& e) {
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        return e.GetErrno();
    }
    return 0;
}

// A field of stat(1) for the path ("%s" size, "%a" mode in octal, "%u" owner, ...).
inline std::string StatOf(const std::string& format, const std::string& path) {
    const testsupport::CommandResult result = testsupport::RunCommand({"stat", "-c", format, path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.substr(0, result.out.find('\n'));
}

// Sets the process umask for one scope.
class CScopedUmask {
public:
    explicit CScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~CScopedUmask() { ::umask(m_previous); }
    CScopedUmask(const CScopedUmask&) = delete;
    CScopedUmask& operator=(const CScopedUmask&) = delete;

private:
    mode_t m_previous;
};

// While it lives, the files-access policy refuses the listed paths (as given) with "Access to [%1] is
// refused by the policy.", and lets every other path pass. One at a time per process.
class CScopedRefusal {
public:
    explicit CScopedRefusal(std::set<std::string> paths) {
        Refused() = std::move(paths);
        m_previous = security::SetFilesAccessCheck(&Check);
    }
    ~CScopedRefusal() {
        security::SetFilesAccessCheck(m_previous);
        Refused().clear();
    }
    CScopedRefusal(const CScopedRefusal&) = delete;
    CScopedRefusal& operator=(const CScopedRefusal&) = delete;

private:
    static std::set<std::string>& Refused() {
        static std::set<std::string> paths;
        return paths;
    }
    static void Check(const util::str_t& path) {
        if (Refused().count(path.GetUtf8String()) != 0)
            throw exc::runtime_exc_t("Access to [%1] is refused by the policy.", path.GetUtf8String());
    }

    security::files_access_check_t m_previous;
};

}  // namespace posixtest
