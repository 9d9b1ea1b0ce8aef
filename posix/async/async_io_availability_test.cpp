/*
 * Runs the availability decisions against a replaced kernel release, simulated file system types
 * and chosen options, and checks the answers, the warnings logged and the number of file system
 * queries. The replacements must be in place before the call under test, above all for
 * IsAsyncIoEnabled, whose kernel answer is fixed by the first call in the process. The last tests
 * cover the preallocation choice of the file handle holder and the default request result.
 */
#include "posix/async/async_io_availability.h"

#include <gtest/gtest.h>
#include <linux/magic.h>

#include <optional>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "logging/log_capture.h"
#include "posix/async/async_io.h"
#include "posix/files/posix_file.h"
#include "posix/files/testing/file_test_support.h"
#include "posix/system/kernel_version.h"
#include "tests/support/temp_dir.h"

namespace async_io_availability_test {

// Type numbers that the tests make statfs and fstatfs report. The ext family shares one number, so
// kExt4 stands for ext2 and ext3 as well.
constexpr uint64_t kExt4 = 0xEF53;
constexpr uint64_t kXfs = 0x58465342;
constexpr uint64_t kTmpfs = 0x01021994;
constexpr uint64_t kBtrfs = 0x9123683E;
constexpr uint64_t kNfsType = 0x6969;

// A function and not a constant, because the release source is itself replaced by a function.
std::string BrokenRelease() {
    return "2.6.32-642.11.1.el6.Q_1.x86_64";
}
std::string GoodRelease() {
    return "6.1.0-18-amd64";
}

// Puts the release source back after a test.
struct scoped_release_t {
    // Setting a source returns the one it replaces, which the destructor installs again, so nested
    // replacements unwind in order.
    explicit scoped_release_t(lin::uname_release_source_t source)
        : previous(lin::SetUnameReleaseSource(source)) {}
    ~scoped_release_t() { lin::SetUnameReleaseSource(previous); }
    lin::uname_release_source_t previous;
};

// An empty value leaves the decision to the kernel check; true or false overrides it.
posix::SFileLayerOptions WithLegacyMode(std::optional<bool> legacy) {
    posix::SFileLayerOptions options;
    options.dataMoverLegacyIOMode = legacy;
    return options;
}

// Must stay equal to the text the code logs, since the warning counts rest on it.
constexpr char kDisabledWarning[] = "Async IO is disabled on current system by default.";

// Each case of the process-wide decision needs a process of its own: ctest runs every test case in
// one, so the decision is made afresh for each of the cases below.
TEST(AsyncIoAvailability, KnownBadKernelDisablesOnceAndSkipsTheFileSystem) {
    const scoped_release_t release(&BrokenRelease);
    const posixtest::CScopedFileLayerOptions options(WithLegacyMode(std::nullopt));
    posixtest::CFaultSysCalls calls;
    // Declared after calls and so destroyed before it, which keeps the installed object from being
    // used after its end.
    const posix::CScopedSysCalls installed(calls);
    logging::log_capture_t capture;
    // Three calls give one warning, because only the first asks the kernel.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(io::async::IsAsyncIoEnabled());
    EXPECT_EQ(capture.CountLinesWith(kDisabledWarning), 1u) << capture.GetText();
    testsupport::TempDir dir("aio");
    EXPECT_FALSE(io::async::IsFileAsyncIoSupported(dir.Path().string()));
    // The refusal came from the process-wide decision, before the path's type was asked.
    EXPECT_EQ(calls.Count("statfs"), 0);
    // The uncached checks warn every time.
    EXPECT_TRUE(io::async::IsAsyncIoDisabledByDefault());
    EXPECT_FALSE(io::async::IsAsyncIoAvailableByDefault());
    // One warning from the cached decision and one from each of the two calls above make 3; the
    // path query added none.
    EXPECT_EQ(capture.CountLinesWith(kDisabledWarning), 3u);
    EXPECT_THROW(io::async::CreateAsyncEngine(4), exc::runtime_exc_t);
}

// The option wins over the kernel answer in IsAsyncIoEnabled, while CreateAsyncEngine never reads
// it and still refuses.
TEST(AsyncIoAvailability, LegacyModeOffForcesAsyncOnTheBadKernelButNoEngine) {
    const scoped_release_t release(&BrokenRelease);
    const posixtest::CScopedFileLayerOptions options(WithLegacyMode(false));
    EXPECT_TRUE(io::async::IsAsyncIoEnabled());
    try {
        io::async::CreateAsyncEngine(4);
        FAIL() << "an engine on the known-bad kernel";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ(e.what(), "Cannot create async IO engine: not supported");
    }
}

// Here the option alone says no: the kernel is good, so the two queries that ignore the option
// still report asynchronous I/O as available.
TEST(AsyncIoAvailability, LegacyModeOnDisablesEverywhere) {
    const scoped_release_t release(&GoodRelease);
    const posixtest::CScopedFileLayerOptions options(WithLegacyMode(true));
    posixtest::CFaultSysCalls calls;
    const posix::CScopedSysCalls installed(calls);
    EXPECT_FALSE(io::async::IsAsyncIoEnabled());
    testsupport::TempDir dir("aio");
    EXPECT_FALSE(io::async::IsFileAsyncIoSupported(dir.Path().string()));
    EXPECT_EQ(calls.Count("statfs"), 0);
    EXPECT_FALSE(io::async::IsAsyncIoDisabledByDefault());
    EXPECT_TRUE(io::async::IsAsyncIoAvailableByDefault());
}

TEST(AsyncIoAvailability, FileSystemsDecideForFiles) {
    const scoped_release_t release(&GoodRelease);
    struct Case {
        const char* what;
        uint64_t type;
        std::vector<int64_t> listed;
        bool supported;
    };
    // The listed case puts another number first, to show that a match at a later position counts.
    // The last case lists -0x6969, which the sign test drops, so nothing matches 0x6969.
    const std::vector<Case> cases{
        {"ext4", kExt4, {}, true},
        {"xfs", kXfs, {}, true},
        {"nfs unlisted", kNfsType, {}, false},
        {"nfs listed", kNfsType, {0x1234, static_cast<int64_t>(kNfsType)}, true},
        {"nfs as a negative number", kNfsType, {-static_cast<int64_t>(kNfsType)}, false},
    };
    testsupport::TempDir dir("aio");
    for (const Case& c : cases) {
        posix::SFileLayerOptions values;
        // Legacy mode off: enabled whatever an earlier case in this process decided for the kernel.
        values.dataMoverLegacyIOMode = false;
        values.asyncReadAdditionalFileSystems = c.listed;
        const posixtest::CScopedFileLayerOptions options(values);
        posixtest::CFaultSysCalls calls;
        // The same real directory serves every case; only the type reported for it changes.
        calls.fsType = static_cast<int64_t>(c.type);
        const posix::CScopedSysCalls installed(calls);
        EXPECT_EQ(io::async::IsFileAsyncIoSupported(dir.Path().string()), c.supported) << c.what;
        // The type is asked once per query, also when the additional list has to decide.
        EXPECT_EQ(calls.Count("statfs"), 1) << c.what;
    }
    const posixtest::CScopedFileLayerOptions options(WithLegacyMode(false));
    logging::log_capture_t capture;
    // Asking for the type of a path that does not exist throws; the function turns that into false
    // and one logged error.
    EXPECT_FALSE(io::async::IsFileAsyncIoSupported(dir / "missing"));
    EXPECT_EQ(capture.CountLinesWith("ERR |IsFileAsyncIoSupported failed."), 1u) << capture.GetText();
}

TEST(AsyncIoAvailability, HolderPreallocatesOnlyWhereTheFileSystemAllows) {
    struct Case {
        const char* what;
        uint64_t type;
        bool preallocate;
    };
    testsupport::TempDir dir("aio");
    const auto file = posix::posix_file_t::CreateOrOpenFile(dir / "held.bin");
    for (const Case& c : {Case{"tmpfs", kTmpfs, true}, Case{"xfs", kXfs, true}, Case{"ext4", kExt4, true},
                          Case{"nfs", kNfsType, false}, Case{"btrfs", kBtrfs, false}}) {
        posixtest::CFaultSysCalls calls;
        calls.fsType = static_cast<int64_t>(c.type);
        const posix::CScopedSysCalls installed(calls);
        // The holder asks for the type once, in its constructor, so each case needs a new holder
        // over the same file.
        io::async::OSFileHandleHolder holder(file);
        auto* handle = dynamic_cast<io::async::OSFileHandle*>(holder.GetHandle());
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->IsPreallocationEnabled(), c.preallocate) << c.what;
        EXPECT_EQ(handle->GetFd(), file->GetFd());
        EXPECT_EQ(calls.Count("fstatfs"), 1) << c.what;
    }
    // With the option off even XFS, which allowed preallocation above, gets none, and fstatfs is
    // not called at all.
    posix::SFileLayerOptions off;
    off.dataMoverAsyncWriteForce = false;
    const posixtest::CScopedFileLayerOptions options(off);
    posixtest::CFaultSysCalls calls;
    calls.fsType = static_cast<int64_t>(kXfs);
    const posix::CScopedSysCalls installed(calls);
    io::async::OSFileHandleHolder holder(file);
    EXPECT_FALSE(dynamic_cast<io::async::OSFileHandle*>(holder.GetHandle())->IsPreallocationEnabled());
    EXPECT_EQ(calls.Count("fstatfs"), 0);
}

// A default result holds the byte count alternative with 0, so GetBytes succeeds and GetError,
// which reads the other alternative, throws.
TEST(AsyncIoAvailability, DefaultResultIsAnEmptySuccess) {
    const io::async::SAsyncIoRequestResult result;
    EXPECT_EQ(result.requestIndex, 0u);
    EXPECT_EQ(result.status, io::async::SAsyncIoRequestResult::Success);
    EXPECT_EQ(result.GetBytes(), 0u);
    EXPECT_THROW(result.GetError(), std::bad_variant_access);
}

}  // namespace async_io_availability_test
