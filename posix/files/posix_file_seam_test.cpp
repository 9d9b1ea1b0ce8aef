// The retry paths of the file device, driven through the system-call seam: interrupted and
// partial transfers, EIO, the NFS restart error, a write that returns 0, the direct-I/O fallback
// and the performance events.

#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/posix_file.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using posix::posix_file_t;
using posixtest::CFaultSysCalls;
using posixtest::CRecordingPerfSink;
using posixtest::CScopedFileLayerOptions;
using posixtest::kNfs;
using posixtest::kRestart;
using posixtest::Options;
using posixtest::step_t;
// Twenty different characters, so a byte that a resumed transfer loses, repeats or puts in the
// wrong place shows up when the contents are compared.
const std::string kData = "0123456789abcdefghij";

using iotest::LinesWith;

// GoogleTest builds a new fixture for each test, so no test finds a file that another one left at
// m_path. What a test's own rows leave there is for that test to handle.
class PosixFileSeamTest : public ::testing::Test {
protected:
    // Has to stay declared before m_path, whose initializer reads it; members are initialized in
    // the order of their declaration.
    testsupport::TempDir m_dir{"zu_posix_seam"};
    std::string m_path = m_dir / "file";
};

// One row of WriteRetries: the retry options, the scripted results of the write calls, and what
// the caller and the call counters must show afterwards.
struct write_case_t {
    std::string name;
    bool tracked;  // CreateOrOpenFile; otherwise the append factory, which tracks no position
    // How often error 512 may be repeated on NFS. A negative number counts as none: the row with
    // -5 fails after a single call.
    int32_t restartRetries;
    // How often EIO may be repeated, with a pause before each repeat. With 2, two failures are
    // survived and the third call succeeds; with 1, the second failure is final.
    int32_t writeRetries;
    // The file system type the fake calls report. The rows named for a local file system leave it
    // empty; kNfs is what makes error 512 worth a retry.
    std::optional<int64_t> fsType;
    // Used up one per write call, in order. A call that finds no step left goes through in full,
    // which is why a row with no steps writes all 20 bytes at once.
    std::vector<step_t> steps;
    int expectedErrno;  // 0: success
    // Counts failed calls as well. For Cap(3), EINTR, Cap(5) the calls move 3, 0, 5 and the
    // remaining 12 bytes, which makes 4.
    int expectedWrites;
    // One entry for each pause. Just the EIO retries pause; a repeat after EINTR or after 512 on
    // NFS must leave this empty.
    std::vector<int> expectedSleeps;
};

TEST_F(PosixFileSeamTest, WriteRetries) {
    // The rows separate three kinds of repeat: EINTR and short counts go on without using up a
    // retry, while EIO and 512 on NFS need both a retry left and a tracked position. In the row
    // with Cap(4) and EIO, 4 bytes are written, the second call fails, and after the pause the
    // third writes the other 16 from position 4. The append factory has no position to return to,
    // so its first EIO is final although 3 retries are allowed.
    const std::vector<write_case_t> cases = {
        {"plain", true, 1, 0, {}, {}, 0, 1, {}},
        {"EINTR resumes", true, 1, 0, {}, {step_t::Fail(EINTR)}, 0, 2, {}},
        {"short counts resume", true, 1, 0, {}, {step_t::Cap(3), step_t::Cap(4)}, 0, 3, {}},
        {"EINTR among short counts",
         true,
         1,
         0,
         {},
         {step_t::Cap(3), step_t::Fail(EINTR), step_t::Cap(5)},
         0,
         4,
         {}},
        {"EIO without retries fails", true, 1, 0, {}, {step_t::Fail(EIO)}, EIO, 1, {}},
        {"EIO retried after a pause",
         true,
         1,
         2,
         {},
         {step_t::Fail(EIO), step_t::Fail(EIO)},
         0,
         3,
         {300, 300}},
        {"EIO after a short count resumes at the tracked position",
         true,
         1,
         1,
         {},
         {step_t::Cap(4), step_t::Fail(EIO)},
         0,
         3,
         {300}},
        {"EIO beyond the retries", true, 1, 1, {}, {step_t::Fail(EIO), step_t::Fail(EIO)}, EIO, 2, {300}},
        {"negative EIO retry option is no retry", true, 1, -1, {}, {step_t::Fail(EIO)}, EIO, 1, {}},
        {"EIO without a tracked position", false, 1, 3, {}, {step_t::Fail(EIO)}, EIO, 1, {}},
        {"512 on a local file system fails", true, 1, 0, {}, {step_t::Fail(kRestart)}, kRestart, 1, {}},
        {"512 on NFS is retried", true, 1, 0, kNfs, {step_t::Cap(6), step_t::Fail(kRestart)}, 0, 3, {}},
        {"512 on NFS beyond the limit",
         true,
         1,
         0,
         kNfs,
         {step_t::Fail(kRestart), step_t::Fail(kRestart)},
         kRestart,
         2,
         {}},
        {"negative NFS retry option is no retry",
         true,
         -5,
         0,
         kNfs,
         {step_t::Fail(kRestart)},
         kRestart,
         1,
         {}},
        {"512 on NFS without a tracked position",
         false,
         1,
         0,
         kNfs,
         {step_t::Fail(kRestart)},
         kRestart,
         1,
         {}},
        {"any other error fails", true, 1, 3, {}, {step_t::Fail(ENOSPC)}, ENOSPC, 1, {}},
    };
    for (const write_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(m_path.c_str());
        // Set anew for each row and undone at its end, so the limits of one row do not leak into
        // the next.
        CScopedFileLayerOptions options(Options(c.restartRetries, c.writeRetries));
        // Opened before the fake calls are installed, so the open is a real one and the script
        // meets nothing but the write under test.
        auto file = c.tracked ? posix_file_t::CreateOrOpenFile(m_path)
                              : posix_file_t::CreateOrOpenFile4Append(m_path);
        CFaultSysCalls calls;
        calls.fsType = c.fsType;
        calls.writeSteps.assign(c.steps.begin(), c.steps.end());
        {
            // The inner block ends the installation before the file is closed and its content is
            // read back.
            posix::CScopedSysCalls installed(calls);
            if (c.expectedErrno == 0) {
                EXPECT_NO_THROW(file->Write(kData.size(), kData.data()));
                // After success the position is the 20 bytes written. The append factory reports
                // -1 even then, because it never tracks one.
                EXPECT_EQ(file->GetTrackedPosition(), c.tracked ? static_cast<int64_t>(kData.size()) : -1);
            } else {
                try {
                    file->Write(kData.size(), kData.data());
                    // ADD_FAILURE rather than FAIL, which would return from the test and leave the
                    // remaining rows unrun.
                    ADD_FAILURE() << "the write did not fail";
                } catch (const posix::errno_exc_t& e) {
                    EXPECT_EQ(e.GetErrno(), c.expectedErrno);
                    EXPECT_NE(std::string(e.what()).find("POSIX: Failed to write data to the file [" +
                                                         m_path + "]."),
                              std::string::npos)
                        << e.what();
                }
                // A failed write may have moved part of the data, so the position is given up as
                // unknown (-1), even where the first call already failed.
                EXPECT_EQ(file->GetTrackedPosition(), -1);
            }
        }
        EXPECT_EQ(calls.Count("write"), c.expectedWrites);
        EXPECT_EQ(calls.sleeps, c.expectedSleeps);
        if (c.expectedErrno == 0) {
            // Checked after success alone: a failed write may leave a part of the data in the
            // file.
            EXPECT_EQ(testsupport::ReadFile(m_path), kData);
        }
    }
}

TEST_F(PosixFileSeamTest, WriteThatReturnsZeroIsReportedWithStack) {
    auto file = posix_file_t::CreateOrOpenFile(m_path);
    CFaultSysCalls calls;
    // The first call moves 5 bytes and the second returns 0 with 15 still to go. Repeating a call
    // that makes no progress might never end, so the write has to stop here with an error.
    calls.writeSteps = {step_t::Cap(5), step_t::Cap(0)};
    logging::log_capture_t log;
    posix::CScopedSysCalls installed(calls);
    const std::string text = "POSIX: write returned 0. File: [" + m_path + "].";
    try {
        file->Write(kData.size(), kData.data());
        FAIL() << "the write did not fail";
    } catch (const posix::errno_exc_t& e) {
        FAIL() << "a write of 0 bytes is not a system error: " << e.what();
    } catch (const exc::runtime_exc_t& e) {
        // The whole text is compared, not searched: a return of 0 sets no errno, so no system
        // error text may be added to it.
        EXPECT_EQ(std::string(e.what()), text);
    }
    EXPECT_EQ(file->GetTrackedPosition(), -1);
    ASSERT_EQ(LinesWith(log, text).size(), 1u) << log.GetText();
    // The failure is logged with one stack, as the exception text alone does not tell where the
    // write came from.
    EXPECT_EQ(LinesWith(log, "Stack:").size(), 1u) << log.GetText();
}

// One row of ReadRetries. Reads have no retry for EIO and no pause, so the row carries neither a
// retry option nor expected sleeps.
struct read_case_t {
    std::string name;
    std::optional<int64_t> fsType;
    std::vector<step_t> steps;
    int expectedErrno;  // 0: success
    // For Cap(1) and Cap(7) the calls bring 1, 7 and 12 bytes, which makes 3: once the buffer is
    // full, no further read looks for the end of the file.
    int expectedReads;
};

TEST_F(PosixFileSeamTest, ReadRetries) {
    testsupport::TempDir dir("zu_posix_seam");
    const std::string path = dir.WriteFile("data", kData);
    const std::vector<read_case_t> cases = {
        {"EINTR resumes", {}, {step_t::Fail(EINTR)}, 0, 2},
        {"short counts are gathered", {}, {step_t::Cap(1), step_t::Cap(7)}, 0, 3},
        {"512 on NFS is retried", kNfs, {step_t::Cap(4), step_t::Fail(kRestart)}, 0, 3},
        {"512 on a local file system fails", {}, {step_t::Cap(4), step_t::Fail(kRestart)}, kRestart, 2},
        {"EIO is not retried", {}, {step_t::Fail(EIO)}, EIO, 1},
    };
    for (const read_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened anew for each row, so that reading starts at offset 0 whatever the row before
        // consumed.
        auto file = posix_file_t::OpenFile4Read(path);
        CFaultSysCalls calls;
        calls.fsType = c.fsType;
        calls.readSteps.assign(c.steps.begin(), c.steps.end());
        logging::log_capture_t log;
        std::string buffer(kData.size(), '\0');
        // Declared last and therefore undone first: the fake calls are out of use before they are
        // destroyed, and the file, which lives longest, is closed by the real ones.
        posix::CScopedSysCalls installed(calls);
        if (c.expectedErrno == 0) {
            EXPECT_EQ(file->Read(buffer.data(), buffer.size()), kData.size());
            EXPECT_EQ(buffer, kData);
        } else {
            try {
                file->Read(buffer.data(), buffer.size());
                ADD_FAILURE() << "the read did not fail";
            } catch (const posix::errno_exc_t& e) {
                EXPECT_EQ(e.GetErrno(), c.expectedErrno);
                EXPECT_NE(
                    std::string(e.what()).find("POSIX: Failed to read data from the file [" + path + "]."),
                    std::string::npos)
                    << e.what();
            }
            // The descriptor stands where the failed read left it; the log says how much was missing.
            const int64_t offset = file->GetTrackedPosition();
            // With Cap(4) and then error 512 the offset is 4 and the required size 16; with EIO on
            // the first call they are 0 and 20. Unlike a failed write, a failed read keeps its
            // tracked position.
            const std::string line = "POSIX: Failed to read data. Offset [" + std::to_string(offset) +
                                     "]. Required size [" + std::to_string(kData.size() - offset) + "].";
            EXPECT_EQ(LinesWith(log, line).size(), 1u) << log.GetText();
        }
        EXPECT_EQ(calls.Count("read"), c.expectedReads);
    }
}

TEST_F(PosixFileSeamTest, DirectIoFallbackLogsAndReportsDirectIoOff) {
    testsupport::TempDir dir("zu_posix_seam");
    const std::string path = dir.WriteFile("data", kData);
    using factory_t = std::function<posix::posix_file_ptr_t(const std::string&)>;
    // Each way to ask for direct I/O has to take the same fallback. CreateFileDirect gets a size
    // of 0, so nothing is preallocated, and its default must not truncate, since the data is read
    // back below.
    const std::vector<std::pair<std::string, factory_t>> factories = {
        {"OpenFile4ReadDirect", [](const std::string& p) { return posix_file_t::OpenFile4ReadDirect(p); }},
        {"OpenFile4ReadWriteDirect",
         [](const std::string& p) { return posix_file_t::OpenFile4ReadWriteDirect(p); }},
        {"CreateFileDirect", [](const std::string& p) { return posix_file_t::CreateFileDirect(p, 0); }},
        {"CreateOrOpenFileDirect",
         [](const std::string& p) { return posix_file_t::CreateOrOpenFileDirect(p); }},
        {"OpenFile with the direct flag",
         [](const std::string& p) {
             // Access and disposition keep their defaults; the read at the end of the loop relies
             // on these opening the existing file for reading, with its content untouched.
             posix::SFileOpenParams params;
             params.flags = posix::SFileOpenParams::kDirect;
             return posix_file_t::OpenFile(p, params);
         }},
    };
    for (const auto& [name, open] : factories) {
        SCOPED_TRACE(name);
        CFaultSysCalls calls;
        // Just the first open fails; the second finds no step left and reaches the real system.
        calls.openSteps = {step_t::Fail(EINVAL)};
        logging::log_capture_t log;
        posix::posix_file_ptr_t file;
        {
            // Covers the open alone, so the read below uses the real calls on the descriptor that
            // the fallback obtained.
            posix::CScopedSysCalls installed(calls);
            file = open(path);
        }
        EXPECT_FALSE(file->IsDirectIo());
        // An ASSERT, because the two entries are indexed right after it.
        ASSERT_EQ(calls.openFlags.size(), 2u);
        EXPECT_NE(calls.openFlags[0] & O_DIRECT, 0);
        // The second open may differ from the first in O_DIRECT alone: losing another flag, such
        // as O_CLOEXEC or O_CREAT, would change what the caller asked for.
        EXPECT_EQ(calls.openFlags[1], calls.openFlags[0] & ~O_DIRECT);
        const auto lines =
            LinesWith(log, "Failed to open file " + path + " with O_DIRECT flag, retry without");
        ASSERT_EQ(lines.size(), 1u) << log.GetText();
        // A warning, not an error: the open succeeds, but without the direct I/O that was
        // requested.
        EXPECT_NE(lines[0].find("WARN|"), std::string::npos) << lines[0];
        std::string content(kData.size(), '\0');
        EXPECT_EQ(file->Read(content.data(), content.size()), kData.size());
        EXPECT_EQ(content, kData);
    }
}

TEST_F(PosixFileSeamTest, DirectIoKeptWhereTheFileSystemTakesIt) {
    testsupport::TempDir dir("zu_posix_seam");
    const std::string path = dir.WriteFile("data", kData);
    // Without scripted steps the calls are passed on to the system and recorded.
    CFaultSysCalls calls;
    posix::CScopedSysCalls installed(calls);
    auto file = posix_file_t::OpenFile4ReadDirect(path);
    ASSERT_EQ(calls.openFlags.size(), 1u);
    // Where the file system refuses O_DIRECT for real, the fallback reports it off as well.
    EXPECT_EQ(file->IsDirectIo(), (::fcntl(file->GetFd(), F_GETFL) & O_DIRECT) != 0);
}

TEST_F(PosixFileSeamTest, OnlyInvalidArgumentLeadsToTheFallback) {
    struct case_t {
        std::string name;
        bool direct;
        int error;
    };
    // Each row meets one of the two conditions of the fallback and lacks the other: a direct open
    // that fails with something else than EINVAL, and an EINVAL with no O_DIRECT to drop.
    for (const case_t& c : std::vector<case_t>{{"EACCES with O_DIRECT", true, EACCES},
                                               {"EINVAL without O_DIRECT", false, EINVAL}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("zu_posix_seam");
        const std::string path = dir.WriteFile("data", kData);
        CFaultSysCalls calls;
        calls.openSteps = {step_t::Fail(c.error)};
        logging::log_capture_t log;
        posix::CScopedSysCalls installed(calls);
        try {
            c.direct ? posix_file_t::OpenFile4ReadDirect(path) : posix_file_t::OpenFile4Read(path);
            ADD_FAILURE() << "the open did not fail";
        } catch (const posix::errno_exc_t& e) {
            EXPECT_EQ(e.GetErrno(), c.error);
            EXPECT_NE(std::string(e.what()).find("POSIX: Failed to open file [" + path + "]."),
                      std::string::npos);
        }
        // A second open would either hide the real reason of the failure or repeat the very same
        // request.
        EXPECT_EQ(calls.Count("open"), 1);
        EXPECT_TRUE(LinesWith(log, "O_DIRECT").empty()) << log.GetText();
    }
}

TEST_F(PosixFileSeamTest, DescriptorZeroIsClosedLikeAnyOther) {
    CFaultSysCalls calls;
    // The close is recorded but not carried out, so the test process keeps its own standard input.
    calls.fakeClose = true;
    {
        posix::CScopedSysCalls installed(calls);
        // The returned pointer is not kept, so the file is destroyed at the end of this statement,
        // while the fake calls are still installed. Descriptor 0 is valid; a check such as fd > 0
        // would leave it open.
        posix_file_t::FromDescriptor(0, "standard input");
    }
    EXPECT_EQ(calls.closedFds, std::vector<int>{0});
}

TEST_F(PosixFileSeamTest, FailedCloseIsReported) {
    auto file = posix_file_t::CreateOrOpenFile(m_path);
    // Saved now, because the file forgets its descriptor in Close even when that fails.
    const int fd = file->GetFd();
    CFaultSysCalls calls;
    calls.closeSteps = {step_t::Fail(EIO)};
    posix::CScopedSysCalls installed(calls);
    try {
        file->Close();
        FAIL() << "the close did not fail";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), EIO);
        EXPECT_NE(std::string(e.what()).find("POSIX: Failed to close file. File: [" + m_path + "]."),
                  std::string::npos);
    }
    // On Linux a descriptor is released even where close reports an error, and its number may soon
    // belong to another file. Keeping it would let the destructor close that other file.
    EXPECT_EQ(file->GetFd(), -1);
    ::close(fd);  // the scripted failure closed nothing
}

// The events each operation sends, with all events enabled.
TEST_F(PosixFileSeamTest, PerformanceEvents) {
    // Declared before the file, so it is still there to receive the events of the close.
    CRecordingPerfSink sink;
    auto file = posix_file_t::CreateOrOpenFile(m_path);
    const std::string fd = std::to_string(file->GetFd());
    using ids_t = std::vector<int>;

    // Clearing before each step leaves just the events of the operation that follows.
    sink.Clear();
    // A write of no bytes sends its pair of events as well.
    file->Write(0, kData.data());
    EXPECT_EQ(sink.Ids(), (ids_t{261, 262}));

    sink.Clear();
    file->Write(kData.size(), kData.data());
    ASSERT_EQ(sink.Ids(), (ids_t{261, 262}));
    EXPECT_EQ(sink.Events()[0].args, (std::vector<std::string>{fd, std::to_string(kData.size())}));

    sink.Clear();
    EXPECT_EQ(file->SetPositionFromEnd(0), static_cast<int64_t>(kData.size()));
    ASSERT_EQ(sink.Ids(), (ids_t{257, 258}));
    // The begin event carries the distance asked for (0 from the end), not the position reached
    // (20).
    EXPECT_EQ(sink.Events()[0].args, (std::vector<std::string>{fd, "0"}));

    sink.Clear();
    file->SetPosition(2);
    char buffer[4];
    EXPECT_EQ(file->Read(buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(sink.Ids(), (ids_t{257, 258, 259, 260}));

    sink.Clear();
    file->SetSize(7);
    file->Flush();
    // The pairs follow the order of the calls, not that of their numbers: SetSize sends 265 and
    // 266, then Flush 263 and 264.
    EXPECT_EQ(sink.Ids(), (ids_t{265, 266, 263, 264}));

    sink.Clear();
    // Position 2 plus the 4 bytes read; cutting the file to 7 bytes does not move it.
    EXPECT_EQ(file->GetPosition(), 6);  // no events
    EXPECT_TRUE(sink.Ids().empty());

    file.reset();
    EXPECT_EQ(sink.Ids(), (ids_t{517, 518}));
}

TEST_F(PosixFileSeamTest, FailedOperationsSendOnlyTheirBeginEvent) {
    CRecordingPerfSink sink;
    auto file = posix_file_t::CreateOrOpenFile(m_path);
    CFaultSysCalls calls;
    calls.writeSteps = {step_t::Fail(ENOSPC)};
    posix::CScopedSysCalls installed(calls);
    sink.Clear();
    EXPECT_THROW(file->Write(kData.size(), kData.data()), posix::errno_exc_t);
    EXPECT_THROW(file->Seek(0, 7), posix::errno_exc_t);
    // The 261 is the write's, with no 262 since it failed. Seek called directly adds nothing,
    // unlike SetPositionFromEnd, which sends 257 and 258.
    EXPECT_EQ(sink.Ids(), (std::vector<int>{261}));
}

TEST_F(PosixFileSeamTest, SeekFailureNamesTheMoveMethod) {
    auto file = posix_file_t::CreateOrOpenFile(m_path);
    struct case_t {
        int64_t distance;
        int whence;
        std::string distanceText;
        std::string method;
    };
    // The distance is printed as an unsigned 64-bit number, so -1 shows as 2^64 - 1 and -100 as
    // 2^64 - 100. A move method that has no name is printed as its number. The file is empty, so
    // every negative distance leads before its start and gives EINVAL.
    for (const case_t& c : std::vector<case_t>{{0, 7, "0", "7"},
                                               {-1, SEEK_SET, "18446744073709551615", "SEEK_SET"},
                                               {-100, SEEK_CUR, "18446744073709551516", "SEEK_CUR"},
                                               {-100, SEEK_END, "18446744073709551516", "SEEK_END"}}) {
        try {
            file->Seek(c.distance, c.whence);
            ADD_FAILURE() << "the seek did not fail";
        } catch (const posix::errno_exc_t& e) {
            EXPECT_EQ(e.GetErrno(), EINVAL);
            EXPECT_NE(std::string(e.what()).find("POSIX: Seek operation has failed. File: [" + m_path +
                                                 "]. Distance to move: [" + c.distanceText +
                                                 "]. Move method: [" + c.method + "]."),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(file->GetTrackedPosition(), -1);
    }
}

TEST_F(PosixFileSeamTest, OperationCounterFlushesThePerformanceLog) {
    // The third option is the limit of 2 that the counter is compared with.
    CScopedFileLayerOptions options(Options(1, 0, 2));
    CRecordingPerfSink sink;
    auto file = posix_file_t::CreateOrOpenFile(m_path);
    // Counted operations 1 to 3 raise the counter to 3; the 4th finds it above the limit of 2.
    for (int i = 0; i < 8; ++i)
        file->Write(1, "x");
    // Eight writes reach a second round. Two flushes show that the counter starts over after each;
    // if it kept growing, every write from the fourth on would flush.
    EXPECT_EQ(sink.Flushes(), 2);
}

TEST_F(PosixFileSeamTest, OpenEvents) {
    struct case_t {
        std::string name;
        std::vector<int> enabled;
        uint32_t flags;
        std::vector<int> expected;
    };
    // 513 is a switch, not an event: it is never sent, but without it OpenFile sends neither 515
    // nor 516, even where these are enabled. The flag in the second row goes on to the file
    // itself, so its write and close are silent too.
    const std::vector<case_t> cases = {
        {"open events on", {513, 515, 516, 261, 262, 517, 518}, 0, {515, 516, 261, 262, 517, 518}},
        {"no events at all with flag 0x2", {}, posix::SFileOpenParams::kNoPerfEvents, {}},
        {"513 off: no open events", {515, 516, 261, 262}, 0, {261, 262}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingPerfSink sink(c.enabled);
        posix::SFileOpenParams params;
        // The first row finds no file at the path and the later ones find the one it made; this
        // disposition has to serve both.
        params.disposition = posix::SFileOpenParams::kOpenAlways;
        params.access = posix::SFileOpenParams::kAccessRead | posix::SFileOpenParams::kAccessWrite;
        params.flags = c.flags;
        auto file = posix_file_t::OpenFile(m_path, params);
        const std::string fd = std::to_string(file->GetFd());
        file->Write(1, "x");
        // Destroyed before the comparison, so that the events of the close are in the list.
        file.reset();
        EXPECT_EQ(sink.Ids(), c.expected);
        if (!c.expected.empty() && c.expected[0] == 515) {
            EXPECT_EQ(sink.Events()[0].args, std::vector<std::string>{m_path});
            // The begin event has just the path, as there is no descriptor yet; the end event
            // names both.
            EXPECT_EQ(sink.Events()[1].args, (std::vector<std::string>{fd, m_path}));
        }
    }
}

// A failed fsync stays failed: Linux reports a lost writeback once, so a later flush must neither
// call fsync again nor return as if the earlier writes were durable.
TEST_F(PosixFileSeamTest, AFailedFlushFailsEveryLaterFlushWithoutAnotherFsync) {
    for (const int error : {EIO, ENOSPC}) {
        SCOPED_TRACE(error);
        CFaultSysCalls calls;
        // Just one failure is scripted: a second fsync would succeed, and a later flush that
        // called it would wrongly report the lost data as written.
        calls.fsyncSteps = {step_t::Fail(error)};
        posix::CScopedSysCalls installed(calls);
        auto file = posix_file_t::CreateOrOpenFile(m_path);
        file->Write(kData.data(), kData.size());
        EXPECT_EQ(posixtest::ErrnoOf([&] { file->Flush(); },
                                     "POSIX: Failed to flush file buffers. File: [" + m_path + "]."),
                  error);
        // Twice, because the refusal must not clear the remembered failure. The errno stays that
        // of the first failure, while the text now tells the caller to reopen the file.
        for (int again = 0; again < 2; ++again)
            EXPECT_EQ(posixtest::ErrnoOf([&] { file->Flush(); },
                                         "POSIX: An earlier flush of the file failed, so what was written "
                                         "before it may be lost; the file must be reopened. File: [" +
                                             m_path + "]."),
                      error);
        EXPECT_EQ(calls.calls["fsync"], 1);
        // A file opened again starts clean.
        auto reopened = posix_file_t::CreateOrOpenFile(m_path);
        // The failure belongs to the file object, not to the path: this flush succeeds while the
        // first object, still open, goes on refusing.
        reopened->Flush();
        EXPECT_EQ(calls.calls["fsync"], 2);
    }
}

}  // namespace
