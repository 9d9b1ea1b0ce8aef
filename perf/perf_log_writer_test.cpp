/*
 * Checks what the buffered log writer puts on disk, when it does so, and what becomes of the
 * records when the folder or the file fails it. The usual path is to write records, flush them by
 * a call or by ending the writer's scope, and parse the file back. The tests built on the fixture
 * need root: they act as a second local user in a shared sticky folder and check that records do
 * not follow links or folders put in the log's place. The access policy and the working folder are
 * state outside the writer, so tests that change them put them back.
 */
#include "perf/perf_log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/exc/runtime_exc.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "perf/testing/perf_test_support.h"
#include "posix/files_access_check.h"
#include "tests/support/as_uid.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using perf::CPerfLogWriter;
using perftest::ReadRecords;

const unsigned char kFive[5] = {0, 1, 2, 3, 4};

// A record of 5 data bytes takes 25 bytes of the buffer.
constexpr uint64_t kRecord = 25;

// Also called before a file exists, where the buffer cases expect an empty list.
std::vector<uint32_t> IdsIn(const std::string& path) {
    std::vector<uint32_t> ids;
    for (const auto& record : ReadRecords(path))
        ids.push_back(record.header.id);
    return ids;
}

TEST(PerfLogWriter, RecordLayout) {
    perftest::ScopedFixedSeams seams;
    testsupport::TempDir dir;
    const std::string path = dir / "log.bin";
    {
        CPerfLogWriter writer(path, 1024);
        writer.Write(0x0105, sizeof(kFive), kFive);
        // The negative id is stored as 0xFFFFFFFF, and null data is fine because nothing is copied
        // for size 0. The destructor at the end of this scope then writes both records, 25 + 20 =
        // 45 bytes.
        writer.Write(-1, 0, nullptr);
    }
    const std::vector<unsigned char> bytes = perftest::ReadBytes(path);
    // tick 1000, id 0x105, size 5, tag, data; then tick 1010, id 0xFFFFFFFF, size 0, tag.
    const std::vector<unsigned char> expected = {
        0xE8, 0x03, 0,    0,    0,    0,    0,    0, 0x05, 0x01, 0,    0,    5,    0,    0,
        0,    0xD4, 0xC3, 0xB2, 0xA1, 0,    1,    2, 3,    4,    0xF2, 0x03, 0,    0,    0,
        0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0, 0,    0,    0,    0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(expected, bytes);
}

TEST(PerfLogWriter, FlushesOnlyWhenARecordDoesNotFit) {
    struct Case {
        const char* name;
        uint64_t buffer;
        int records;  // written one after another, ids 1, 2, ...
        std::vector<uint32_t> onDiskBeforeDestruction;
        std::vector<uint32_t> onDiskAtEnd;
    };
    // A record fits when the free space equals its size. With 50 bytes the second record finds 25
    // free and stays in memory; a third finds 0 and flushes the first two. With 24 bytes the whole
    // buffer is too small, so each record is dropped without a flush.
    const std::vector<Case> cases = {
        {"a buffer of exactly one record", kRecord, 2, {1}, {1, 2}},
        {"the second record fills the rest exactly", 2 * kRecord, 2, {}, {1, 2}},
        {"the third does not fit", 2 * kRecord, 3, {1, 2}, {1, 2, 3}},
        {"one byte short of a record: every record dropped", kRecord - 1, 3, {}, {}},
        {"no buffer: every record dropped", 0, 2, {}, {}},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const std::string path = dir / "log.bin";
        {
            CPerfLogWriter writer(path, c.buffer);
            for (int id = 1; id <= c.records; ++id)
                writer.Write(id, sizeof(kFive), kFive);
            // Read while the writer still lives, so that only flushes made by Write count here;
            // the destructor adds the rest.
            EXPECT_EQ(c.onDiskBeforeDestruction, IdsIn(path)) << c.name;
        }
        EXPECT_EQ(c.onDiskAtEnd, IdsIn(path)) << c.name;
        if (c.onDiskAtEnd.empty()) {
            EXPECT_FALSE(fs::exists(path)) << c.name << ": no file is ever made";
        }
    }
}

TEST(PerfLogWriter, AppendsToWhatIsThere) {
    testsupport::TempDir dir;
    const std::string path = dir.WriteFile("log.bin", "old");
    CPerfLogWriter writer(path, 1024);
    writer.Write(7, sizeof(kFive), kFive);
    writer.Flush();
    writer.Flush();  // nothing buffered: nothing added
    writer.Write(8, 0, nullptr);
    writer.Flush();
    EXPECT_EQ(testsupport::PathMode(path), 0600u) << "a file of ours open to others is narrowed";
    const std::vector<unsigned char> bytes = perftest::ReadBytes(path);
    // The 3 old bytes, a record of 25 and one of 20 without data make 48. The old text is not a
    // record, so parsing starts behind it.
    ASSERT_EQ(3 + kRecord + 20, bytes.size());
    EXPECT_EQ("old", std::string(bytes.begin(), bytes.begin() + 3));
    const auto records = perftest::ParseRecords({bytes.begin() + 3, bytes.end()});
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(7u, records[0].header.id);
    EXPECT_EQ(8u, records[1].header.id);
}

TEST(PerfLogWriter, PathIsRebuiltFromFolderBaseNameAndExtension) {
    struct Case {
        const char* given;  // below the test folder
        const char* built;
    };
    // The name is split at its last dot: log.v2.bin gives the base log.v2 and the extension bin,
    // and .bin gives an empty base. The dot is put back only before an extension that is not
    // empty.
    const std::vector<Case> cases = {
        {"a/b/log.bin", "a/b/log.bin"},
        {"a/log", "a/log"},
        {"a/log.v2.bin", "a/log.v2.bin"},
        {"a/log.", "a/log"},  // an empty extension takes its dot with it
        {"a/.bin", "a/.bin"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        logging::log_capture_t log;
        const std::string given = dir / c.given;
        const std::string built = dir / c.built;
        {
            CPerfLogWriter writer(given, 64);
            EXPECT_EQ(built, writer.GetPath()) << c.given;
            EXPECT_TRUE(fs::is_directory(fs::path(built).parent_path()))
                << c.given << ": folder made at once";
            writer.Write(1, 0, nullptr);
        }
        EXPECT_EQ(std::vector<uint32_t>{1}, IdsIn(built)) << c.given;
        EXPECT_EQ(1u, iotest::LinesWith(log, "Performance logger path: [" + built + "]").size()) << c.given;
    }
}

TEST(PerfLogWriter, NameWithoutFolderIsRelativeToTheWorkingFolder) {
    testsupport::TempDir dir;
    const fs::path previous = fs::current_path();
    // A path without a folder is opened as "." in the constructor, so the working folder has to be
    // switched before the writer is built.
    fs::current_path(dir.Path());
    {
        CPerfLogWriter writer("plain.bin", 64);
        EXPECT_EQ("plain.bin", writer.GetPath());
        writer.Write(3, 0, nullptr);
    }
    fs::current_path(previous);
    EXPECT_EQ(std::vector<uint32_t>{3}, IdsIn(dir / "plain.bin"));
}

TEST(PerfLogWriter, FolderThatCannotBeMadeAtConstructionThrows) {
    testsupport::TempDir dir;
    dir.WriteFile("file", "x");
    EXPECT_THROW(CPerfLogWriter(dir / "file/sub/log.bin", 64), std::exception);
}

// A files-access policy that refuses folders (paths that end with "/") but not files.
void RefuseFolders(const util::str_t& path) {
    const std::string& text = path.GetUtf8String();
    // The writer asks about its folder with a trailing slash and about the log file without one,
    // so the first question is refused and the second passes. The check for an empty text is
    // needed because back() is undefined on one.
    if (!text.empty() && text.back() == '/') throw exc::runtime_exc_t("folders refused: " + text);
}

class AccessCheckGuard {
public:
    explicit AccessCheckGuard(security::files_access_check_t check)
        : m_previous(security::SetFilesAccessCheck(check)) {}
    // Runs on an early return from a failed assertion too, so the replaced policy does not leak
    // into later tests.
    ~AccessCheckGuard() { security::SetFilesAccessCheck(m_previous); }

private:
    security::files_access_check_t m_previous;
};

TEST(PerfLogWriter, FolderThatCannotBeMadeAtFlushEndsTheLogAfterThisFlush) {
    testsupport::TempDir dir;
    const std::string path = dir / "logs/log.bin";
    // Built before the policy is swapped: the constructor asks about the folder as well and would
    // throw.
    CPerfLogWriter writer(path, 1024);
    writer.Write(1, sizeof(kFive), kFive);
    logging::log_capture_t log;
    {
        AccessCheckGuard refuse(&RefuseFolders);
        // The refusal marks the writer as broken, yet the flush goes on and appends through the
        // folder descriptor it still holds.
        writer.Flush();
    }
    EXPECT_EQ(1u, iotest::LinesWith(log, "Performance logger failed to create directory").size());
    EXPECT_EQ(1u, iotest::LinesWith(log, "folders refused").size()) << "with the exception's text";
    EXPECT_EQ(std::vector<uint32_t>{1}, IdsIn(path)) << "this flush still writes";

    // The old policy is back by now, so record 2 is dropped by the broken flag alone and not by a
    // new refusal.
    writer.Write(2, sizeof(kFive), kFive);
    writer.Flush();
    EXPECT_EQ(std::vector<uint32_t>{1}, IdsIn(path)) << "later records are ignored";
}

TEST(PerfLogWriter, FailedFileWriteLosesTheBufferButKeepsWorking) {
    testsupport::TempDir dir;
    const std::string path = dir / "log.bin";
    CPerfLogWriter writer(path, 1024);
    fs::create_directory(path);  // the log's name taken by a folder: the open fails
    writer.Write(1, sizeof(kFive), kFive);
    logging::log_capture_t log;
    writer.Flush();
    EXPECT_EQ(
        1u, iotest::LinesWith(
                log, "Unable to flush performance log data. Perflog buffer will be erased, data will be lost")
                .size());
    // Unlike a refused folder, a failed open does not set the broken flag. Once the name is free
    // again, the next flush creates the file.
    fs::remove(path);
    writer.Write(2, sizeof(kFive), kFive);
    writer.Flush();
    EXPECT_EQ(std::vector<uint32_t>{2}, IdsIn(path))
        << "the failed flush's records are gone, later ones written";
}

TEST(PerfLogWriter, AFolderRemovedBetweenFlushesIsMadeAgain) {
    testsupport::TempDir dir;
    const std::string path = dir / "logs/log.bin";
    CPerfLogWriter writer(path, 1024);
    writer.Write(1, 0, nullptr);
    writer.Flush();
    // The held descriptor now refers to a folder with no links left, which is how the next flush
    // notices and makes the folder again by name. Record 1 goes with the old folder.
    fs::remove_all(dir / "logs");
    writer.Write(2, 0, nullptr);
    writer.Flush();
    EXPECT_EQ(std::vector<uint32_t>{2}, IdsIn(path));
    EXPECT_EQ(testsupport::PathMode(dir / "logs"), 0700u);
}

// The temporary folder of the agent beside a local user: a shared folder such as /tmp (sticky,
// writable by all) in the test's own folder, which that user can reach.
class PerfLogBesideAnotherUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "another user's folders need root";
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_shared.c_str(), 0700), 0);
        // A separate chmod, because the umask may strip bits from the mode given to mkdir. The
        // sticky bit lets others create entries but not rename or remove those they do not own.
        ASSERT_EQ(::chmod(m_shared.c_str(), 01777), 0);
        m_victim = m_dir.WriteFile("victim", "root's own\n");
        ASSERT_EQ(::chmod(m_victim.c_str(), 0600), 0);
    }

    // What the other user's call gave.
    static std::string AsOther(const std::function<int()>& call) {
        const testsupport::uid_run_t run =
            testsupport::RunAsUid(testsupport::kOtherUid, [&] { return testsupport::Outcome(call()); });
        // A run that was skipped gives a text that matches no expected outcome, so the test fails
        // with the reason instead of passing unnoticed.
        return run.skipped.empty() ? run.answer : "skipped: " + run.skipped;
    }

    testsupport::TempDir m_dir{"perfuser"};
    // Built from m_dir, so it has to be declared after it.
    std::string m_shared = m_dir / "tmp";
    std::string m_victim;
};

TEST_F(PerfLogBesideAnotherUser, AnAgentFolderThatUserMadeFirstIsNotUsed) {
    const std::string agent = m_shared + "/OrselBackup";
    ASSERT_EQ(AsOther([&] { return ::mkdir(agent.c_str(), 0777); }), "ok");
    ASSERT_EQ(AsOther([&] { return ::chmod(agent.c_str(), 0777); }), "ok");
    ASSERT_EQ(AsOther([&] { return ::symlink(m_victim.c_str(), (agent + "/log.bin").c_str()); }), "ok");
    const std::string refusal =
        "The performance log folder [" + agent + "/] is not used: it belongs to another user.";
    EXPECT_EQ(testsupport::FailureOf([&] { CPerfLogWriter(agent + "/log.bin", 64); }), refusal);
    // PerfData does not exist yet, so this refusal names the parent that belongs to the other
    // user.
    EXPECT_EQ(testsupport::FailureOf([&] { CPerfLogWriter(agent + "/PerfData/log.bin", 64); }),
              "The performance log folder [" + agent + "/PerfData/] is not used: [" + agent +
                  "] above it belongs to another user.");
    EXPECT_FALSE(fs::exists(agent + "/PerfData")) << "nothing is made in that user's folder";
    EXPECT_EQ(testsupport::ReadFile(m_victim), "root's own\n");
}

TEST_F(PerfLogBesideAnotherUser, AFolderSwappedBetweenFlushesIsNotFollowed) {
    struct Case {
        const char* name;
        bool dangling;  // the link points where nothing is yet
    };
    for (const Case& c : {Case{"a link to a root-only file", false}, Case{"a dangling link", true}}) {
        const std::string agent = m_shared + "/OrselBackup";
        const std::string folder = agent + "/PerfData";
        const std::string made = m_dir / "made-through-link";
        CPerfLogWriter writer(folder + "/log.bin", 1024);
        writer.Write(1, sizeof(kFive), kFive);
        writer.Flush();
        // The user can move neither the agent's folder out of the shared one nor the log's folder.
        EXPECT_EQ(AsOther([&] { return ::rename(agent.c_str(), (m_shared + "/away").c_str()); }), "EPERM")
            << c.name;
        // The sticky bit gave EPERM above; here the agent's folder has mode 0700, so that user
        // cannot even search it and gets EACCES.
        EXPECT_EQ(AsOther([&] { return ::rename(folder.c_str(), (agent + "/away").c_str()); }), "EACCES")
            << c.name;
        // Swapped all the same (the agent's folder of 0700 keeps that user out, so root stands in for
        // the swap), with a folder and a link of that user's put there.
        fs::rename(folder, agent + "/kept");
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        ASSERT_EQ(::chown(folder.c_str(), testsupport::kOtherUid, testsupport::kOtherUid), 0);
        const std::string link = folder + "/log.bin";
        fs::create_symlink(c.dangling ? made : m_victim, link);
        // lchown changes the link itself; chown would follow it to the victim, or fail on the
        // dangling link.
        ASSERT_EQ(::lchown(link.c_str(), testsupport::kOtherUid, testsupport::kOtherUid), 0);

        writer.Write(2, sizeof(kFive), kFive);
        // The moved folder still has links, so the writer keeps its descriptor and opens log.bin
        // below it. Opening by path would reach the planted link instead.
        writer.Flush();
        EXPECT_EQ(testsupport::ReadFile(m_victim), "root's own\n") << c.name;
        EXPECT_FALSE(fs::exists(made)) << c.name;
        EXPECT_EQ((std::vector<uint32_t>{1, 2}), IdsIn(agent + "/kept/log.bin"))
            << c.name << ": the records went on into the folder the writer holds";
        // The writer is still alive, but its buffer is empty, so its destructor does not flush
        // into the removed folder.
        fs::remove_all(agent);
    }
}

TEST_F(PerfLogBesideAnotherUser, WhatStandsAtTheLogsNameInstead) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
        const char* failure;  // in the flush's log line
    };
    // The cases fail at different points. O_NOFOLLOW makes the link an open error; the other
    // user's file does open for root and is refused by the owner check; O_NONBLOCK makes the FIFO
    // fail at once instead of waiting for a reader.
    const std::vector<Case> cases = {
        {"a link to a root-only file", [&](const std::string& at) { fs::create_symlink(m_victim, at); },
         "Too many levels of symbolic links"},
        {"a file of that user",
         [&](const std::string& at) {
             // A failed open hands -1 to close, which then fails too, so one assertion covers both
             // calls.
             ASSERT_EQ(::close(::open(at.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)), 0);
             ASSERT_EQ(::chown(at.c_str(), testsupport::kOtherUid, testsupport::kOtherUid), 0);
         },
         "belongs to another user"},
        {"a FIFO nobody reads", [&](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "No such device or address"},
    };
    for (const Case& c : cases) {
        const std::string folder = m_shared + "/OrselBackup/PerfData";
        CPerfLogWriter writer(folder + "/log.bin", 1024);
        // Planted after construction, which makes the folder, and before the flush, which is the
        // first step to open the file.
        c.plant(folder + "/log.bin");
        writer.Write(1, sizeof(kFive), kFive);
        logging::log_capture_t log;
        writer.Flush();
        EXPECT_EQ(1u, iotest::LinesWith(log, "Unable to flush performance log data").size()) << c.name;
        EXPECT_EQ(1u, iotest::LinesWith(log, c.failure).size()) << c.name;
        EXPECT_EQ(testsupport::ReadFile(m_victim), "root's own\n") << c.name;
        fs::remove_all(m_shared + "/OrselBackup");
    }
}

}  // namespace
