/*
 * Tests the mount utilities by swapping out what they act through: system calls go to a scripted
 * recorder, the mount and umount programs to a recording lambda, and the mount table to a file in
 * a temporary folder. The fixture installs these replacements before each of its tests and puts
 * the previous ones back afterwards, because they are shared by the whole process. A test loads a
 * script of errno values or a failure to throw, calls the utilities, then compares the recorded
 * calls, the log lines and the chain of error texts. File system images are real, so the type
 * lookup runs against actual on-disk data. One test really mounts an image, inside a mount
 * namespace of a child process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "os/mount/mount_calls.h"
#include "os/mount/mount_utils.h"
#include "tests/support/failure_lines.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/manual_tick_clock.h"

namespace {

using mountutils::CMountPointInfo;
using testsupport::FailureLines;

// The mount system calls of a test: each call takes the next errno of the script (0 or an empty
// script: success) and is recorded.
class CScriptedMountCalls : public mountutils::IMountSysCalls {
public:
    // One recorded call of either kind. The flags are unsigned long for both, so mount and umount2
    // calls compare with the same kind of list.
    struct SCall {
        std::string target;
        unsigned long flags = 0;  // mount flags, or umount2 flags
        std::string fsType;       // mount only
        bool hasData = false;
        std::string data;
    };

    // Source and target are joined with a space into one string, so a test checks both at once,
    // for example "/tmp/ext4.img /mnt/x".
    int Mount(const char* source, const char* target, const char* fsType, unsigned long flags,
              const void* data) override {
        // Null data and empty data are kept apart by hasData. The null check is also needed
        // because a std::string must not be built from a null pointer.
        mounts.push_back({std::string(source) + " " + target, flags, fsType, data != nullptr,
                          data ? static_cast<const char*>(data) : ""});
        return Answer();
    }
    // Recorded before the answer is taken, so calls that fail show up in the list too.
    int Umount2(const char* target, int flags) override {
        unmounts.push_back({target, static_cast<unsigned long>(flags), "", false, ""});
        return Answer();
    }
    // The flags alone, in call order: enough to check which unmount steps ran and in what
    // sequence.
    std::vector<unsigned long> UnmountFlags() const {
        std::vector<unsigned long> flags;
        for (const SCall& call : unmounts)
            flags.push_back(call.flags);
        return flags;
    }

    // Shared by Mount and Umount2 and used up from the front. Entries a test leaves over would
    // answer later calls.
    std::deque<int> script;
    std::vector<SCall> mounts;
    std::vector<SCall> unmounts;

private:
    // Follows the system call convention, since the code under test reads errno after a nonzero
    // result. With the script {EBUSY, 0} the first call returns -1 with errno EBUSY, and the
    // second and all later ones return 0. Success leaves errno as it was.
    int Answer() {
        int error = 0;
        if (!script.empty()) {
            error = script.front();
            script.pop_front();
        }
        if (error == 0) return 0;
        errno = error;
        return -1;
    }
};

// One start of a mount program as the runner received it: the name and the arguments, without any
// shell quoting.
struct SProgramRun {
    std::string program;
    std::vector<std::string> arguments;
    // Lets a whole vector of runs be compared in one EXPECT_EQ.
    bool operator==(const SProgramRun&) const = default;
};

// GoogleTest prints a failed comparison with this. The quotes show where each argument ends, so an
// empty argument or one with spaces stays visible.
std::ostream& operator<<(std::ostream& out, const SProgramRun& run) {
    out << run.program;
    for (const std::string& argument : run.arguments)
        out << " '" << argument << "'";
    return out;
}

// Images made once for the whole suite: an empty one and one of each file system the machine can
// make.
class MountImages {
public:
    // A path stays empty when its image could not be made, so a test must check for that and skip
    // the case.
    MountImages() {
        // Creates the file at its size, then runs the mkfs command with the path appended as the
        // last argument. A failure at either step gives "" instead of a path.
        auto make = [&](const std::string& name, const std::string& size,
                        const std::vector<std::string>& mkfs) -> std::string {
            const std::string path = m_dir / name;
            // truncate sets the length without writing data, so even the 300M image takes up
            // little disk space before it is formatted.
            if (testsupport::RunCommand({"truncate", "-s", size, path}).exitCode != 0) return "";
            // No mkfs command means the blank file itself is wanted: an image in which no file
            // system can be found.
            if (mkfs.empty()) return path;
            if (!testsupport::HaveProgram(mkfs.front())) return "";
            std::vector<std::string> argv = mkfs;
            argv.push_back(path);
            return testsupport::RunCommand(argv).exitCode == 0 ? path : "";
        };
        empty = make("empty.img", "1M", {});
        ext4 = make("ext4.img", "8M", {"mkfs.ext4", "-F", "-q"});
        vfat = make("vfat.img", "8M", {"mkfs.fat"});
        // mkfs.xfs refuses file systems below 300 MiB; the image stays sparse.
        xfs = make("xfs.img", "300M", {"mkfs.xfs", "-q", "-f"});
        ntfs = make("ntfs.img", "8M", {"mkntfs", "-F", "-Q", "-q"});
    }
    // Declared ahead of the paths and ready before the constructor body runs, which builds every
    // image in it.
    testsupport::TempDir m_dir;
    std::string empty, ext4, vfat, xfs, ntfs;
};

// Tests may rely on an empty mount table, an empty script and no recorded calls at their start,
// since GoogleTest creates a new fixture object for each test.
class MountingTest : public ::testing::Test {
protected:
    // Formatting images is slow, so they are made once and shared. Tests must treat them as
    // read-only and copy one before writing to it.
    static void SetUpTestSuite() { s_images = new MountImages(); }
    static void TearDownTestSuite() {
        delete s_images;
        s_images = nullptr;
    }
    // Each setter returns what was installed before. Those values are kept for TearDown.
    void SetUp() override {
        m_previousCalls = mountutils::SetMountSysCalls(&m_calls);
        // The lambda captures this, so it must not stay installed longer than the fixture object
        // lives.
        m_previousRunner = mountutils::SetMountProgramRunner(
            [this](const std::string& program, const std::vector<std::string>& arguments) {
                // Recorded before the possible throw, so a run that is made to fail is still
                // listed.
                m_runs.push_back({program, arguments});
                // Null by default, in which case the program counts as having succeeded with no
                // output.
                if (m_runFailure) std::rethrow_exception(m_runFailure);
                return std::string();
            });
        // Symbolic links are resolved, so the paths that tests write into the mount table are the
        // real ones.
        m_base = std::filesystem::canonical(m_dir.Path()).string();
        m_previousTable = mountutils::SetMountTablePath(m_dir / "mounts");
        m_dir.WriteFile("mounts", "");
    }
    // Without this, the next test in the process would call into a destroyed recorder or runner.
    void TearDown() override {
        mountutils::SetMountSysCalls(m_previousCalls);
        mountutils::SetMountProgramRunner(m_previousRunner);
        mountutils::SetMountTablePath(m_previousTable);
    }
    static const MountImages& Images() { return *s_images; }

    inline static MountImages* s_images = nullptr;
    testsupport::TempDir m_dir;
    std::string m_base;
    CScriptedMountCalls m_calls;
    std::vector<SProgramRun> m_runs;
    // Set by a test to make every following program run throw this exception.
    std::exception_ptr m_runFailure;
    threads_testing::CManualTickClock m_clock;
    // Must come after m_clock, which it refers to: members are built in declaration order and
    // destroyed in reverse. It puts the manual clock in place of the real one for the length of a
    // test.
    synch::CScopedTickClock m_scopedClock{m_clock};
    mountutils::CLinuxMountUtils m_utils;

private:
    mountutils::IMountSysCalls* m_previousCalls = nullptr;
    mountutils::mount_program_runner_t m_previousRunner;
    std::string m_previousTable;
};

TEST(MountOptionsTest, FileSystemsGetTheOptionsTheyNeed) {
    // An empty line means that the type gets no option and logs nothing. Options already given
    // stay in front and a comma is added only between two parts: "a,b" for vfat becomes
    // "a,b,uid=0,gid=0,umask=077", while "" for xfs becomes just "nouuid".
    const struct {
        std::string type, options, expected, line;
    } cases[] = {
        {"nilfs2", "", "nogc", "Mounting \"nilfs2\" with [nogc] option."},
        {"xfs", "ro", "ro,nouuid", "Mounting XFS with [nouuid] option."},
        {"xfs", "", "nouuid", "Mounting XFS with [nouuid] option."},
        {"ntfs", "", "uid=0,gid=0,umask=077", "Mounting ntfs with [uid=0,gid=0,umask=077] option."},
        {"fat", "", "uid=0,gid=0,umask=077", "Mounting fat with [uid=0,gid=0,umask=077] option."},
        {"vfat", "a,b", "a,b,uid=0,gid=0,umask=077", "Mounting vfat with [uid=0,gid=0,umask=077] option."},
        {"msdos", "", "uid=0,gid=0,umask=077", "Mounting msdos with [uid=0,gid=0,umask=077] option."},
        {"ext4", "ro", "ro", ""},
        {"XFS", "", "", ""},  // exact comparison
        {"ntfs3", "", "uid=0,gid=0,umask=077", "Mounting ntfs3 with [uid=0,gid=0,umask=077] option."},
        {"exfat", "ro", "ro,uid=0,gid=0,umask=077", "Mounting exfat with [uid=0,gid=0,umask=077] option."},
        {"EXFAT", "", "", ""},
    };
    for (const auto& c : cases) {
        logging::log_capture_t log;
        EXPECT_EQ(mountutils::AddFsTypeOptions(c.type, c.options), c.expected) << c.type;
        // Counts every "Mounting " line, so a type that matched two branches, or logged without
        // adding an option, would be noticed.
        EXPECT_EQ(iotest::LinesWith(log, "Mounting ").size(), c.line.empty() ? 0u : 1u) << log.GetText();
        if (!c.line.empty()) {
            EXPECT_EQ(iotest::LinesWith(log, c.line).size(), 1u) << log.GetText();
        }
    }
}

TEST_F(MountingTest, MountThroughTheSystemCall) {
    if (Images().ext4.empty() || Images().xfs.empty()) GTEST_SKIP() << "mkfs.ext4 or mkfs.xfs is missing";
    {
        logging::log_capture_t log;
        std::string options;
        m_utils.Mount(Images().ext4, "/mnt/x", true, true, options);
        ASSERT_EQ(m_calls.mounts.size(), 1u);
        EXPECT_EQ(m_calls.mounts[0].target, Images().ext4 + " /mnt/x");
        EXPECT_EQ(m_calls.mounts[0].fsType, "ext4");
        // Read-only adds the lowest bit: the same call without it, checked further down, gives
        // 0xC0ED0C0E.
        EXPECT_EQ(m_calls.mounts[0].flags, 0xC0ED0C0FUL);
        // Names the bits that matter, so the protection is checked apart from the full number.
        // MS_RDONLY, MS_NOSUID, MS_NODEV and MS_NOEXEC are 1, 2, 4 and 8, together the final F.
        EXPECT_EQ(m_calls.mounts[0].flags & (MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY),
                  static_cast<unsigned long>(MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY));
        EXPECT_FALSE(m_calls.mounts[0].hasData) << "no options, no data";
        EXPECT_EQ(
            iotest::LinesWith(log, "Mounting [" + Images().ext4 +
                                       "] on [/mnt/x], fstype=[ext4], flags=0x00000000c0ed0c0f, data=[].")
                .size(),
            1u)
            << log.GetText();
    }
    // The "ro" here is only option text. The readOnly argument is false, so MS_RDONLY stays out of
    // the flags even though the data says "ro".
    std::string options = "ro";
    m_utils.Mount(Images().xfs, "/mnt/y", false, true, options);
    EXPECT_EQ(options, "ro,nouuid") << "the caller sees what was passed";
    ASSERT_EQ(m_calls.mounts.size(), 2u);
    EXPECT_EQ(m_calls.mounts[1].flags, 0xC0ED0C0EUL);
    EXPECT_EQ(m_calls.mounts[1].data, "ro,nouuid");

    // As is: never read-only, the options untouched.
    m_utils.MountAsIs(Images().xfs, "/mnt/z", true, "");
    // The same xfs image got "nouuid" from Mount. MountAsIs adds nothing, so an empty string
    // reaches the system call as null data.
    ASSERT_EQ(m_calls.mounts.size(), 3u);
    EXPECT_EQ(m_calls.mounts[2].flags, 0xC0ED0C0EUL);
    EXPECT_FALSE(m_calls.mounts[2].hasData);

    // The error text grows from the inside out: the errno text first, then the message of
    // MountViaSyscall, then the one Mount adds with device and mount point.
    m_calls.script = {EPERM};
    options.clear();
    EXPECT_EQ(FailureLines([&] { m_utils.Mount(Images().ext4, "/mnt/x", false, true, options); }, ""),
              "Operation not permitted\nFailed to mount file system [ext4].\nMounting device [" +
                  Images().ext4 + "] on mount point [/mnt/x] failed.");
}

// The file system as the oracle of the options an image without owners gets: an NTFS image mounted
// with them (through mount(8) and the FUSE driver, in a mount namespace of a child of its own) holds
// only root's files, which no other user reads, writes or adds to. FAT takes the same options.
TEST_F(MountingTest, AnImageWithoutOwnersMountedWithItsOptionsIsClosedToOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (Images().ntfs.empty() || !testsupport::HaveProgram("ntfs-3g"))
        GTEST_SKIP() << "no NTFS image or driver";
    const std::string image = m_dir / "owned.img";
    // The test writes into the file system, so it works on a copy and leaves the shared image
    // unchanged.
    std::filesystem::copy_file(Images().ntfs, image);
    const std::string mp = m_dir / "mp";
    std::filesystem::create_directory(mp);
    // The test's folder lets everyone through: only the mount's own permissions stop the other user.
    ::chmod(m_dir.Path().c_str(), 0755);
    // The options come from the code under test rather than a literal, so the mount below proves
    // what production would really pass.
    const std::string options = mountutils::AddFsTypeOptions("ntfs", "");
    ASSERT_EQ(options, "uid=0,gid=0,umask=077");
    // The namespace change affects only the child, and its mounts go away with it. The children
    // report through exit codes and leave with _exit, which skips the exit handlers and buffers
    // inherited from the test process.
    const pid_t child = ::fork();
    if (child == 0) {
        // A new namespace starts with copies of the host's mounts, which may still be shared with
        // it. Making them private recursively keeps the mount below from spreading back to the
        // host.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(90);
        if (testsupport::RunCommand({"mount", "-t", "ntfs-3g", "-o", options, image, mp}).exitCode != 0)
            ::_exit(91);
        const std::string inside = mp + "/data.txt";
        // Asks for 0644 on purpose: only the umask=077 of the mount can take away the group and
        // other bits that are checked next.
        const int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const bool written = fd != -1 && ::write(fd, "restore me\n", 11) == 11;
        if (fd != -1) ::close(fd);
        struct stat st {};
        if (!written || ::stat(inside.c_str(), &st) != 0 || st.st_uid != 0 || st.st_gid != 0 ||
            (st.st_mode & 077) != 0)
            ::_exit(92);
        // Giving up root cannot be undone, and the first child still needs root to unmount, so the
        // other user gets a process of its own.
        const pid_t other = ::fork();
        if (other == 0) {
            // The group has to change first: once the user id is no longer root, the process may
            // not change its group ids any more.
            if (::setresgid(12345, 12345, 12345) != 0 || ::setresuid(12345, 12345, 12345) != 0) ::_exit(97);
            const bool read = ::open(inside.c_str(), O_RDONLY | O_CLOEXEC) != -1;
            const bool wrote = ::open(inside.c_str(), O_WRONLY | O_CLOEXEC) != -1;
            // Creating a file tests the permissions of the mounted root folder, where the two
            // opens above test those of the file.
            const bool made = ::open((mp + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666) != -1;
            ::_exit(read || wrote || made ? 1 : 0);
        }
        // The unmount has to wait until this process has ended, as it may hold the file system
        // busy.
        int status = 0;
        ::waitpid(other, &status, 0);
        testsupport::RunCommand({"umount", mp});
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 93);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Only 90 and 91 mean that the machine cannot run the test. Any other nonzero code is a
    // failure, including 93 (the other user's process did not exit normally) and 97 (switching
    // user failed).
    if (WEXITSTATUS(status) == 90 || WEXITSTATUS(status) == 91)
        GTEST_SKIP() << "no private mount namespace or FUSE mount here (" << WEXITSTATUS(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "92: the file is not root's alone; 1: the other user got in";
}

TEST_F(MountingTest, MountThroughTheProgram) {
    const std::string mp = m_base + "/mp";
    // Each row is an image, the caller's options, the two switches and the exact argument list.
    // For xfs with "ro" and readOnly the list has "-r" and then "ro,nouuid,nosuid,nodev": the
    // caller's part, the type's part, the forced part. The rows with asIs lack the type's part but
    // keep the forced one, even after "suid,dev".
    const struct {
        std::string image, options;
        bool readOnly, asIs;
        std::vector<std::string> arguments;
    } cases[] = {
        {Images().vfat,
         "",
         false,
         false,
         {"-t", "vfat", "-o", "uid=0,gid=0,umask=077,nosuid,nodev", "--", Images().vfat, mp}},
        {Images().xfs,
         "ro",
         true,
         false,
         {"-t", "xfs", "-r", "-o", "ro,nouuid,nosuid,nodev", "--", Images().xfs, mp}},
        {Images().ntfs,
         "",
         false,
         false,
         {"-t", "ntfs,ntfs3", "-o", "uid=0,gid=0,umask=077,nosuid,nodev", "--", Images().ntfs, mp}},
        {Images().ext4, "", true, false, {"-t", "ext4", "-r", "-o", "nosuid,nodev", "--", Images().ext4, mp}},
        {Images().vfat, "", false, true, {"-t", "vfat", "-o", "nosuid,nodev", "--", Images().vfat, mp}},
        {Images().ext4,
         "suid,dev",
         false,
         true,
         {"-t", "ext4", "-o", "suid,dev,nosuid,nodev", "--", Images().ext4, mp}},
    };
    for (const auto& c : cases) {
        if (c.image.empty()) continue;  // the machine cannot make this file system
        m_runs.clear();
        if (c.asIs) {
            m_utils.MountAsIs(c.image, mp, false, c.options);
        } else {
            // Mount writes the final options back through the reference, so it gets a copy of the
            // constant table entry.
            std::string options = c.options;
            m_utils.Mount(c.image, mp, c.readOnly, false, options);
        }
        EXPECT_EQ(m_runs, (std::vector<SProgramRun>{{"mount", c.arguments}}));
    }
    // The program path must not make the system call as well.
    EXPECT_TRUE(m_calls.mounts.empty());
}

TEST_F(MountingTest, DevicesWithoutAFileSystemAreNotMounted) {
    // The file system type is looked up before either way of mounting is chosen, so both failures
    // here happen before anything is mounted.
    std::string options;
    EXPECT_EQ(FailureLines([&] { m_utils.Mount(Images().empty, "/mnt/x", true, true, options); }, ""),
              "Device [" + Images().empty +
                  "] does not have attribute [TYPE].\nFailed to get filesystem of device [" + Images().empty +
                  "].\nMounting device [" + Images().empty + "] on mount point [/mnt/x] failed.");
    // A missing file already fails when the probe opens it, unlike the blank image, which can be
    // read but has no TYPE.
    const std::string missing = m_base + "/missing.img";
    EXPECT_EQ(FailureLines([&] { m_utils.MountAsIs(missing, "/mnt/x", false, ""); }, ""),
              "No such file or directory\nFailed to probe device [" + missing +
                  "].\nFailed to get filesystem of device [" + missing + "].\nMounting device [" + missing +
                  "] on mount point [/mnt/x] failed.");
    EXPECT_TRUE(m_calls.mounts.empty());
    EXPECT_TRUE(m_runs.empty());
}

// The order is a plain or lazy unmount, up to ten expiry calls, a detach and, only if that reports
// EBUSY, a forced unmount. Each step runs only after the one before it has failed.
TEST_F(MountingTest, UnmountThroughTheSystemCallEscalates) {
    const std::string busy = "Device is busy, retrying umount";
    const struct {
        const char* name;
        bool lazy;
        // One errno per expected call. In {EBUSY, EAGAIN, 0} the plain unmount fails, the first
        // expiry call marks the mount point and the second removes it, which gives the flags 0,
        // MNT_EXPIRE, MNT_EXPIRE.
        std::deque<int> script;
        std::vector<unsigned long> flags;
        std::vector<std::string> warnings;  // in order
        // Only EBUSY from an expiry call causes a pause. Eleven EBUSY in a row are one plain
        // unmount and ten expiry calls, so ten pauses. EAGAIN retries at once, and any other error
        // ends the expiry loop without a pause.
        size_t pauses;
        std::string failure;
    } cases[] = {
        {"plain", false, {0}, {0}, {}, 0, ""},
        {"lazy", true, {0}, {MNT_DETACH}, {}, 0, ""},
        {"expired on the second try",
         false,
         {EBUSY, EAGAIN, 0},
         {0, MNT_EXPIRE, MNT_EXPIRE},
         {"Failed to umount mount point /mnt/x: Device or resource busy", "Set mount point expire",
          "Mount point is not currently in use"},
         0,
         ""},
        {"stays busy, detached",
         false,
         {EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, 0},
         {0, MNT_EXPIRE, MNT_EXPIRE, MNT_EXPIRE, MNT_EXPIRE, MNT_EXPIRE, MNT_EXPIRE, MNT_EXPIRE, MNT_EXPIRE,
          MNT_EXPIRE, MNT_EXPIRE, MNT_DETACH},
         {"Failed to umount mount point /mnt/x: Device or resource busy", "Set mount point expire", busy,
          busy, busy, busy, busy, busy, busy, busy, busy, busy, "Try to detach mount point"},
         10,
         ""},
        {"lazy, busy, then forced",
         true,
         {EBUSY, EINVAL, EBUSY, 0},
         {MNT_DETACH, MNT_EXPIRE, MNT_DETACH, MNT_FORCE},
         {"Failed to umount mount point /mnt/x: Device or resource busy", "Set mount point expire",
          "Failed to set expire for point /mnt/x: Invalid argument", "Try to detach mount point",
          "Device is still busy"},
         0,
         ""},
        {"detach refused",
         false,
         {EPERM, EPERM, EPERM},
         {0, MNT_EXPIRE, MNT_DETACH},
         {"Failed to umount mount point /mnt/x: Operation not permitted", "Set mount point expire",
          "Failed to set expire for point /mnt/x: Operation not permitted", "Try to detach mount point"},
         0,
         "Operation not permitted\nUnable to detach\nUnmounting device has failed."},
        {"force refused",
         false,
         {EINVAL, EINVAL, EBUSY, EPERM},
         {0, MNT_EXPIRE, MNT_DETACH, MNT_FORCE},
         {"Failed to umount mount point /mnt/x: Invalid argument", "Set mount point expire",
          "Failed to set expire for point /mnt/x: Invalid argument", "Try to detach mount point",
          "Device is still busy"},
         0,
         "Operation not permitted\nUnable to force umount\nUnmounting device has failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls, clock and log are new for each case, so nothing recorded by an earlier row is
        // counted here.
        CScriptedMountCalls calls;
        calls.script = c.script;
        mountutils::SetMountSysCalls(&calls);
        threads_testing::CManualTickClock clock;
        synch::CScopedTickClock scoped(clock);
        logging::log_capture_t log;
        const std::string failure = FailureLines(
            [&] {
                if (c.lazy)
                    m_utils.UnmountLazy("/mnt/x", true);
                else
                    m_utils.Unmount("/mnt/x", true);
            },
            "Unmounting");
        // Put back before the local recorder goes out of scope, as the setter was given a plain
        // pointer to it.
        mountutils::SetMountSysCalls(&m_calls);
        EXPECT_EQ(failure, c.failure.empty() ? testsupport::kNoFailure : c.failure);
        EXPECT_EQ(calls.UnmountFlags(), c.flags);
        std::vector<std::string> warnings;
        // Keeps only warnings of the mount section and cuts each after "WARN|", five characters
        // long, so that the bare message is compared.
        for (const std::string& line : iotest::LinesWith(log, "mountutil| WARN|"))
            warnings.push_back(line.substr(line.find("WARN|") + 5));
        EXPECT_EQ(warnings, c.warnings) << log.GetText();
        // Builds the expected list from the count: ten pauses become ten entries of 333, none an
        // empty list.
        EXPECT_EQ(clock.Sleeps(), std::vector<int32_t>(c.pauses, 333));
        EXPECT_FALSE(iotest::LinesWith(log, std::string("Umount [/mnt/x] via syscall (lazy = [") +
                                                (c.lazy ? "true" : "false") + "])")
                         .empty())
            << log.GetText();
        // Only a failure looks for the folder's users.
        EXPECT_EQ(iotest::LinesWith(log, "lsof").empty(), c.failure.empty()) << log.GetText();
    }
}

TEST_F(MountingTest, UnmountThroughTheProgram) {
    m_utils.Unmount("/mnt/x", false);
    m_utils.UnmountLazy("/mnt/-y", false);
    // "--" stands right before the path and after "-l", so a path could never be taken for an
    // option.
    EXPECT_EQ(m_runs,
              (std::vector<SProgramRun>{{"umount", {"--", "/mnt/x"}}, {"umount", {"-l", "--", "/mnt/-y"}}}));
    EXPECT_TRUE(m_calls.unmounts.empty());

    // A program that cannot be started gets the unmount context; one that failed passes on as it is.
    m_runFailure = std::make_exception_ptr(posix::errno_exc_t("Failed to start.", ENOENT));
    // Only an errno exception passes through the inner handler, which adds the "Failed to umount"
    // line.
    EXPECT_EQ(
        FailureLines([&] { m_utils.Unmount("/mnt/x", false); }, ""),
        "No such file or directory\nFailed to start.\nFailed to umount [/mnt/x].\nUnmounting device has "
        "failed.");
    // A different exception type goes straight to the outer handler, so the program's own message
    // is followed by just one line.
    m_runFailure = std::make_exception_ptr(exc::runtime_exc_t("umount: /mnt/x: not mounted."));
    EXPECT_EQ(FailureLines([&] { m_utils.Unmount("/mnt/x", false); }, ""),
              "umount: /mnt/x: not mounted.\nUnmounting device has failed.");

    logging::log_capture_t log;
    m_runs.clear();
    // The empty path is turned away before the two ways part: one warning each, no call, no run
    // and no exception.
    for (bool viaSyscall : {true, false})
        m_utils.Unmount("", viaSyscall);
    EXPECT_TRUE(m_runs.empty());
    EXPECT_TRUE(m_calls.unmounts.empty());
    EXPECT_EQ(iotest::LinesWith(log, "mountutil| WARN|mountpoint is empty").size(), 2u) << log.GetText();
}

TEST_F(MountingTest, UnmountDeviceGoesThroughItsMountPoints) {
    for (const char* name : {"a", "b"})
        std::filesystem::create_directory(m_base + "/" + name);
    // The second folder must lie on another file system than m_base, normally the memory-backed
    // /dev/shm, so that its table line belongs to a different device number.
    testsupport::TempDir shm("zu", "/dev/shm");
    const std::string other = std::filesystem::canonical(shm.Path()).string();
    // The "device" is a folder: its number is that of the file system holding a and b.
    m_dir.WriteFile("mounts", "/dev/x " + m_base + "/a ext4 rw 0 0\n/dev/y " + other +
                                  " ext4 rw 0 0\n/dev/x " + m_base + "/b ext4 rw 0 0\n");
    {
        logging::log_capture_t log;
        m_utils.UnmountDevice(m_base, true);
        // The table has three lines, but the one for the other file system is left out. The rest
        // are unmounted in table order.
        ASSERT_EQ(m_calls.unmounts.size(), 2u);
        EXPECT_EQ(m_calls.unmounts[0].target, m_base + "/a");
        EXPECT_EQ(m_calls.unmounts[1].target, m_base + "/b");
        EXPECT_EQ(iotest::LinesWith(log, "Unmounting device [" + m_base + "] ok.").size(), 1u)
            << log.GetText();
    }
    m_calls.unmounts.clear();
    m_utils.UnmountDeviceLazy(m_base, true);
    // With an empty script each detach succeeds at once, so there is one call per folder and no
    // further steps.
    EXPECT_EQ(m_calls.UnmountFlags(), (std::vector<unsigned long>{MNT_DETACH, MNT_DETACH}));

    // The first failure stops the walk.
    m_calls.unmounts.clear();
    m_calls.script = {EPERM, EPERM, EPERM};
    // The three errors are all spent on folder a: the plain unmount, one expiry call that ends the
    // loop, and the detach that throws. Folder b is not reached, which is why three calls are
    // counted below.
    EXPECT_EQ(FailureLines([&] { m_utils.UnmountDevice(m_base, true); }, "U"),
              "Operation not permitted\nUnable to detach\nUnmounting device has failed.\nUmounting device [" +
                  m_base + "] failed.");
    EXPECT_EQ(m_calls.unmounts.size(), 3u);

    // A device without mount points.
    m_dir.WriteFile("mounts", "/dev/y " + other + " ext4 rw 0 0\n");
    m_calls.unmounts.clear();
    logging::log_capture_t log;
    // Finding nothing to unmount counts as success, with the same "ok." line in the log.
    m_utils.UnmountDevice(m_base, true);
    EXPECT_TRUE(m_calls.unmounts.empty());
    EXPECT_EQ(iotest::LinesWith(log, "Unmounting device [" + m_base + "] ok.").size(), 1u) << log.GetText();

    // A regular file is refused while its mount points are being looked up.
    const std::string file = m_dir.WriteFile("file", "x");
    EXPECT_EQ(FailureLines([&] { m_utils.UnmountDevice(file, true); }, "U"),
              "Path [" + file +
                  "] neither block device nor directory.\nUnable to get mount point for device [" + file +
                  "].\nUmounting device [" + file + "] failed.");
}

// An implementation that offers no lazy unmount.
class CPlainMountUtils : public mountutils::IMountUtils {
public:
    // Bodies are empty because only the inherited methods are of interest. UnmountLazy is left out
    // on purpose, so the throwing default of the interface is used.
    void Mount(const std::string&, const std::string&, bool, bool, std::string&) override {}
    void MountAsIs(const std::string&, const std::string&, bool, const std::string&) override {}
    void Unmount(const std::string&, bool) override {}
    // With no mount points, the loop of the inherited UnmountAll has nothing to go through.
    mountutils::mount_points_t GetMountPoints(bool, bool) override { return {}; }
    SDeviceNumber GetDeviceNumber(const std::string&) override { return SDeviceNumber(1, 1); }
    bool IsSystemMountPoint(const CMountPointInfo&) override { return false; }
};

TEST(MountUtilsInterfaceTest, LazyUnmountIsRefusedUnlessImplemented) {
    CPlainMountUtils utils;
    // The exception puts its text into a fixed sentence, "Method ... is not implemented.", which
    // is why the whole message appears in the middle.
    EXPECT_EQ(FailureLines([&] { utils.UnmountLazy("/mnt/x", true); }, ""),
              "Method Lazy unmount is not supported for current platform. is not implemented.");
    EXPECT_EQ(FailureLines([&] { utils.UnmountDeviceLazy("/dev/x", false); }, ""), testsupport::kNoFailure)
        << "no mount points, nothing to refuse";
}

// These tests start real processes. 300000 bytes on standard error are more than a pipe holds by
// default on Linux, so a reader that first waited for the end of standard output would hang.
TEST(MountRunCommandTest, OutputsAndFailures) {
    EXPECT_EQ(mountutils::RunCommand("sh", {"-c", "printf '%s|' \"$LANG\"; echo out"}), "en_US.UTF-8|out\n");
    // Standard error filled first cannot stall the run: both streams are read together.
    EXPECT_EQ(mountutils::RunCommand("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; echo done"}),
              "done\n");
    {
        logging::log_capture_t log;
        EXPECT_EQ(
            FailureLines(
                [] {
                    mountutils::RunCommand("sh", {"-c", "printf partial; exit 2"});
                },
                "Mountutils"),
            "Failed to run command [sh -c printf partial; exit 2], exitCode: [2]\nMountutils: failed to run "
            "command [sh -c printf partial; exit 2].");
        // The partial standard output is found only in the log line; the exception text carries
        // the command and the exit code.
        EXPECT_EQ(iotest::LinesWith(log,
                                    "mnt      | ERR |Failed to run command [sh -c printf partial; exit 2], "
                                    "exitCode: [2], stdOut: [partial], stdErr: []")
                      .size(),
                  1u)
            << log.GetText();
    }
    // When the program wrote to standard error, that text replaces the exit code line. Its own
    // newline is kept, hence the blank line, and "%1" comes through unchanged, so the text is not
    // treated as a format.
    EXPECT_EQ(FailureLines(
                  [] {
                      mountutils::RunCommand("sh", {"-c", "echo 'bad %1 thing' >&2; exit 3"});
                  },
                  "M"),
              "bad %1 thing\n\nMountutils: failed to run command [sh -c echo 'bad %1 thing' >&2; exit 3].");
    const std::string missing =
        FailureLines([] { mountutils::RunCommand("zu-no-such-program", {"x"}); }, "M");
    // Looks only for the outer message, leaving open how the failure to start the program itself
    // is worded.
    EXPECT_NE(missing.find("Mountutils: failed to run command [zu-no-such-program x]."), std::string::npos)
        << missing;
}

}  // namespace
