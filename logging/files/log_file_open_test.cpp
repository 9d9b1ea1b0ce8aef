/*
 * Runs the search for the process log, its creation and its locking against real files, links,
 * modes and owners. The base fixture moves the agent configuration and the temporary folder below
 * a folder made for the test and resets both afterwards, because they are settings of the whole
 * process. The second fixture needs root: root stays the writer of the log, while single calls run
 * under another user ID to show what that user can reach or plant. Refusals are largely compared
 * as whole texts, so their wording is part of what is tested.
 */
#include "logging/files/log_file_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "io/testing/log_lines.h"
#include "logging/files/agent_paths.h"
#include "logging/files/posix_log_file.h"
#include "logging/files/testing/external_lock.h"
#include "logging/log_capture.h"
#include "tests/support/as_uid.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace {

namespace fs = std::filesystem;

// lstat reports a link's own mode instead of its target's. The mask keeps the set-group-ID and
// sticky bits beside the permission bits, so a value such as 02750 can be compared whole.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Every test gets a folder of its own, the agent configuration in it (limits that keep files as
// they are unless a test says otherwise) and the agent's temporary folder below it.
class LogFileOpen : public ::testing::Test {
protected:
    LogFileOpen() {
        lin::SetAgentConfigPath(
            m_dir.WriteFile("OrselAgentConfig", "AgentMaxLogSize=1000000\nAgentMaxLogCount=3\n"));
        posix::SetAgentTempFolder(m_dir / "OrselBackup");
    }
    ~LogFileOpen() override {
        lin::SetAgentConfigPath("");
        posix::SetAgentTempFolder("");
    }
    std::string operator/(const std::string& name) const { return m_dir / name; }

    // Built before the constructor's body and destroyed after the destructor's, so the folder
    // exists for as long as the two settings point into it.
    testsupport::TempDir m_dir{"logopen"};
};

TEST_F(LogFileOpen, CreateLogFileMakesTheFolderAndTheFileWithTheirModes) {
    const std::string path = *this / "a/b/agent.log";
    logging::CreateLogFile(path);
    // Both levels are looked at, because a parent made on the way has to get the same mode as the
    // last folder.
    EXPECT_EQ(ModeOf(*this / "a"), 02750u);
    EXPECT_EQ(ModeOf(*this / "a/b"), 02750u);
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(testsupport::ReadFile(path), "");
}

TEST_F(LogFileOpen, CreateLogFileKeepsAnExistingFileAndResetsItsMode) {
    const std::string path = m_dir.WriteFile("old.log", "earlier lines\n");
    // 0600 differs from the expected 0640, so the check below shows that the mode of a file
    // already there is set as well.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    logging::CreateLogFile(path);
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(testsupport::ReadFile(path), "earlier lines\n");
}

TEST_F(LogFileOpen, CreateLogFileChangesNothingBehindALinkOrOfAnotherUser) {
    const std::string target = m_dir.WriteFile("secret", "s");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string link = *this / "link.log";
    fs::create_symlink(target, link);
    const std::string dangling = *this / "dangling.log";
    // The target does not exist, so an open with O_CREAT that followed this link would create it.
    // The check for that file at the end would notice.
    fs::create_symlink(*this / "created-through-link", dangling);
    // The first line is the system's text for ELOOP, the second the message given with the
    // exception.
    const std::string refusedLink = "Too many levels of symbolic links\nCannot create a log file.";
    struct Case {
        std::string path;
        bool noFollow;
        std::string failure;
    };
    std::vector<Case> cases = {
        {link, false, refusedLink},
        {link, true, testsupport::kNoFailure},  // left for the opening to refuse
        {dangling, false, refusedLink},
        {dangling, true, testsupport::kNoFailure},
    };
    if (::geteuid() == 0) {
        const std::string foreign = m_dir.WriteFile("foreign.log", "");
        ASSERT_EQ(::chmod(foreign.c_str(), 0644), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        // A file of another user is refused with either value, since the flag concerns links
        // alone.
        for (const bool noFollow : {false, true})
            cases.push_back({foreign, noFollow,
                             "The log file [" + foreign +
                                 "] is not used: it is not a regular file of the agent's user."});
    }
    for (const Case& c : cases)
        EXPECT_EQ(testsupport::FailureOf([&] { logging::CreateLogFile(c.path, c.noFollow); }), c.failure)
            << c.path << " " << c.noFollow;
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(testsupport::ReadFile(target), "s");
    EXPECT_FALSE(fs::exists(*this / "created-through-link"));
    // The refusal has to come before the narrowing: had the mode been set first, the file would
    // now show 0640 instead of 0644.
    if (::geteuid() == 0) {
        EXPECT_EQ(ModeOf(m_dir / "foreign.log"), 0644u);
    }
}

TEST_F(LogFileOpen, CreateLogFileFailures) {
    // A regular file stands where the path needs a folder, so the log's folder can be neither
    // opened nor made.
    m_dir.WriteFile("file", "");
    try {
        logging::CreateLogFile(*this / "file/x.log");
        FAIL() << "created below a file";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("file"), std::string::npos) << e.what();
    }
    // Here the folder is fine, but the log's own name is a directory, and opening a directory for
    // writing fails with EISDIR.
    fs::create_directory(*this / "dir.log");
    try {
        logging::CreateLogFile(*this / "dir.log");
        FAIL() << "opened a folder";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(std::string(e.what()), "Is a directory\nCannot create a log file.");
    }
}

TEST_F(LogFileOpen, NumberedSiblingsWhenTheFileIsHeld) {
    const std::string path = *this / "x.log";
    std::string opened;
    // The receivers are kept in variables, because a receiver holds its lock for as long as it
    // lives, and that is what pushes the next call to another name.
    const auto first = logging::OpenLockedLogFile(path, opened, false);
    EXPECT_EQ(opened, path);
    EXPECT_EQ(first->GetPath(), path);
    // The lock counts within one process too: a second receiver cannot share x.log with the first.
    const auto second = logging::OpenLockedLogFile(path, opened, false);
    EXPECT_EQ(opened, *this / "x.1.log");
    {
        // Another process holds the next one: the writer goes on to the one after it.
        logging::testing::external_lock_t lock(*this / "x.2.log");
        // Names 0 and 1 are held by the receivers above and 2 by the lock, so the fourth attempt
        // succeeds. This receiver lives to the end of the block.
        const auto third = logging::OpenLockedLogFile(path, opened, false);
        EXPECT_EQ(opened, *this / "x.3.log");
    }
    // The search starts again from the plain name, so the lowest free number is used again,
    // although 3 was given out before.
    const auto fourth = logging::OpenLockedLogFile(path, opened, false);
    EXPECT_EQ(opened, *this / "x.2.log");
}

TEST_F(LogFileOpen, AnotherProcessHoldingTheLogMakesTheWriterUseTheNumberedSibling) {
    const std::string path = *this / "agent.log";
    logging::testing::external_lock_t lock(path);
    std::list<std::string> lines;
    // Creating does not need the lock: CreateLogFile succeeds on the held file, and the opening
    // alone moves on to the sibling. A held log is therefore no failure and leaves no setup lines.
    const auto log = logging::OpenLogFile({path}, false, lines);
    ASSERT_TRUE(log);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(log->GetPath(), *this / "agent.1.log");
    log->Write("written\n");
    EXPECT_EQ(testsupport::ReadFile(*this / "agent.1.log"), "written\n");
    EXPECT_EQ(testsupport::ReadFile(path), "");
}

TEST_F(LogFileOpen, AllLogFilesLocked) {
    // The receivers held below take a descriptor apiece, 1000 in all. The soft limit is often
    // lower than that, so it is raised to the hard one, and 1100 leaves some room for descriptors
    // the process already has.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 1100) GTEST_SKIP() << "needs 1100 descriptors";
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    const std::string path = *this / "full.log";
    std::vector<boost::shared_ptr<logging::receiver::log_file_t>> held;
    std::string opened;
    // Attempts 0 to 999 stand for full.log and full.1.log to full.999.log. A call starts from
    // attempt 0, so call i passes i held files before it finds a free name.
    for (int i = 0; i < logging::kMaxLockedLogAttempts; ++i)
        held.push_back(logging::OpenLockedLogFile(path, opened, false));
    EXPECT_EQ(opened, *this / "full.999.log");
    try {
        // With all the names held, the loop runs out of attempts, and the throw after it is
        // reached.
        logging::OpenLockedLogFile(path, opened, false);
        FAIL() << "opened a 1001st";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(std::string(e.what()), "All log files are locked.");
    }
}

TEST_F(LogFileOpen, NoFollowRefusesALinkAtTheLogPath) {
    const std::string target = m_dir.WriteFile("target", "untouched\n");
    const std::string link = *this / "link.log";
    fs::create_symlink(target, link);
    std::list<std::string> lines;
    // With noFollow, CreateLogFile returns quietly for a link, so this path is chosen and the
    // refusal comes from the opening. With false the search would go on to the temporary folder,
    // and a log would be opened there.
    EXPECT_FALSE(logging::OpenLogFile({link}, true, lines));
    const std::vector<std::string> got(lines.begin(), lines.end());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "Error: Failed to initialize log [" + link + "].");
    // The cause is worded by the code that opens the file, so just its prefix is compared, while
    // the first line is fixed by OpenOrReport.
    EXPECT_EQ(got[1].rfind("Error: ", 0), 0u) << got[1];
    EXPECT_EQ(testsupport::ReadFile(target), "untouched\n");
}

TEST_F(LogFileOpen, TheFirstPathThatCanBeCreatedIsOpened) {
    m_dir.WriteFile("file", "");
    std::list<std::string> lines;
    // The first path lies below a regular file and fails. The folder of the second does not exist
    // yet and is made on the way.
    const auto log =
        logging::OpenLogFile({*this / "file/first.log", *this / "logs/second.log"}, false, lines);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->GetPath(), *this / "logs/second.log");
    // A path that was passed over is not reported as long as a later one works.
    EXPECT_TRUE(lines.empty());
}

TEST_F(LogFileOpen, WhenNoPathCanBeCreatedTheAgentsTempFolderIsUsed) {
    m_dir.WriteFile("file", "");
    std::list<std::string> lines;
    const auto log =
        logging::OpenLogFile({*this / "file/first.log", *this / "file/second.log"}, false, lines);
    ASSERT_TRUE(log);
    // The fallback takes the name of the first path in the list, not of the one that failed last.
    EXPECT_EQ(log->GetPath(), *this / "OrselBackup/first.log");
    EXPECT_EQ(ModeOf(*this / "OrselBackup"), 02750u);
    EXPECT_TRUE(lines.empty());

    std::string chosen;
    // The form for a single path ends in the same fallback. It gives back a name in a checked
    // folder; the file there is made when the log is opened.
    logging::CreateLogFileOrAlternative(*this / "file/single.log", chosen);
    EXPECT_EQ(chosen, *this / "OrselBackup/single.log");
}

// An unsafe temporary folder is never used: the fallback goes to a private folder beside it, which
// the warning names with the refused one; where not even that can be made (a file above it), the
// log is not opened and says why.
TEST_F(LogFileOpen, AnUnsafeTempFolderIsReplacedByAPrivateOneBesideIt) {
    m_dir.WriteFile("file", "");
    const std::string folder = *this / "OrselBackup";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // Set again past the umask, which would usually take the write bit for others away and leave a
    // folder that is accepted.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    {
        logging::log_capture_t log;
        std::list<std::string> lines;
        const auto opened = logging::OpenLogFile({*this / "file/first.log"}, false, lines);
        ASSERT_TRUE(opened);
        // mkdtemp chooses the end of the private folder's name, so the test takes the folder from
        // the opened path and compares its beginning.
        const std::string replacement = fs::path(opened->GetPath()).parent_path().string();
        EXPECT_TRUE(replacement.starts_with(folder + ".")) << replacement;
        EXPECT_EQ(ModeOf(replacement), 02750u);
        EXPECT_FALSE(fs::exists(folder + "/first.log"));
        EXPECT_EQ(posix::GetAgentTempFolder(), replacement) << "kept for the process";
        EXPECT_FALSE(iotest::LinesWith(log, "The agent's temporary folder [" + folder +
                                                "] is not used: others may write to it. Using the private "
                                                "folder [" +
                                                replacement + "] instead.")
                         .empty());
    }
    const std::string below = *this / "file/OrselBackup";
    // The new setting takes the place of the private folder kept until now, so the refusal below
    // names this path.
    posix::SetAgentTempFolder(below);
    std::list<std::string> lines;
    EXPECT_FALSE(logging::OpenLogFile({*this / "file/first.log"}, false, lines));
    const std::vector<std::string> got(lines.begin(), lines.end());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "Error: The agent's temporary folder [" + below + "] is not used: [" +
                          (*this / "file") + "] above it is not a directory.");
}

TEST_F(LogFileOpen, FilesInTheTempFolderAreOpenedWithoutFollowingLinks) {
    m_dir.WriteFile("file", "");
    const std::string folder = *this / "OrselBackup";
    // This folder passes its check, so no private one replaces it, and the link inside is what the
    // opening meets.
    ASSERT_EQ(::mkdir(folder.c_str(), 02770), 0);
    const std::string target = m_dir.WriteFile("victim", "victim's data\n");
    fs::create_symlink(target, folder + "/first.log");
    std::list<std::string> lines;
    // The flag is false, yet the link is refused, because OpenOrReport turns noFollow on for a
    // path in the temporary folder. This is already the fallback, so no other place is tried and
    // the two error lines are the result.
    EXPECT_FALSE(logging::OpenLogFile({*this / "file/first.log"}, false, lines));
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(testsupport::ReadFile(target), "victim's data\n");
}

TEST_F(LogFileOpen, ABareNameWithoutAlternativeReportsItsOwnFailure) {
    // A bare name is looked up in the working directory, so the test moves into its own folder
    // first.
    ASSERT_EQ(::chdir(m_dir.Path().c_str()), 0);
    fs::create_directory(*this / "bare.log");  // a folder: the file cannot be opened
    std::list<std::string> lines;
    EXPECT_FALSE(logging::OpenLogFile({"bare.log"}, false, lines));
    const std::vector<std::string> got(lines.begin(), lines.end());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "Error: Failed to initialize log [bare.log].");
    // The text is CreateLogFile's failure: GetAlternativeLogPath finds no fallback for a bare name
    // and rethrows what it was given.
    EXPECT_EQ(got[1], "Error: Is a directory\nCannot create a log file.");

    try {
        // Without an earlier failure to rethrow, the function has to throw a message of its own.
        logging::GetAlternativeLogPath("bare.log", nullptr);
        FAIL() << "found an alternative";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to get alternative log path for path 'bare.log'");
    }
    // With no path to show, the first line says n/a; the second is thrown by SelectLogPath before
    // a file is touched.
    std::list<std::string> none;
    EXPECT_FALSE(logging::OpenLogFile({}, false, none));
    EXPECT_EQ(std::vector<std::string>(none.begin(), none.end()),
              (std::vector<std::string>{"Error: Failed to initialize log [n/a].",
                                        "Error: Log paths list is empty."}));
}

TEST_F(LogFileOpen, AFileAlreadyOverTheLimitIsArchivedWhenOpened) {
    // Replaces the fixture's generous limits. The text written below has 20 bytes, twice the limit
    // of 10, so the size check at the opening has to act without a single new line.
    lin::SetAgentConfigPath(m_dir.WriteFile("OrselAgentConfig", "AgentMaxLogSize=10\nAgentMaxLogCount=3\n"));
    const std::string path = m_dir.WriteFile("full.log", "more than ten bytes\n");
    std::list<std::string> lines;
    const auto log = logging::OpenSingleLogFile(path, false, lines);
    ASSERT_TRUE(log);
    // The old lines have gone to full.log.gz, so the receiver handed back starts with an empty
    // file.
    EXPECT_EQ(log->GetSize(), 0u);
    const auto unzipped = testsupport::RunCommand({"gzip", "-dc", path + ".gz"});
    EXPECT_EQ(unzipped.out, "more than ten bytes\n");
}

// The log beside a local user who can reach the test's folder, which holds a shared folder such as
// /tmp (sticky, writable by all).
class LogBesideAnotherUser : public LogFileOpen {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "another user's folders need root";
        // Without the right to pass through this folder, the other user's calls would fail here
        // already, and an EACCES would say nothing about the log's own folder and file.
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_shared.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(m_shared.c_str(), 01777), 0);
    }

    // What the other user's call gave: "ok" or the errno's name.
    static std::string AsOther(const std::function<int()>& call) {
        const testsupport::uid_run_t run =
            testsupport::RunAsUid(testsupport::kOtherUid, [&] { return testsupport::Outcome(call()); });
        // A run that could not take place yields a text that matches neither "ok" nor an errno
        // name, so a comparison fails instead of passing unnoticed.
        return run.skipped.empty() ? run.answer : "skipped: " + run.skipped;
    }

    // Members of the base class are built first, so the test's folder is there when this path is
    // put together.
    std::string m_shared = *this / "tmp";
};

TEST_F(LogBesideAnotherUser, ThatUserNeitherReadsNorLocksNorTakesTheNames) {
    const std::string folder = *this / "logs";
    const std::string path = folder + "/agent.log";
    // A numbered sibling from an earlier run, still open to all.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), logging::kLogFolderMode), 0);
    const std::string older = m_dir.WriteFile("logs/agent.1.log", "earlier\n");
    ASSERT_EQ(::chmod(older.c_str(), 0666), 0);
    std::list<std::string> lines;
    const auto log = logging::OpenLogFile({path}, false, lines);
    ASSERT_TRUE(log);
    log->Write("host, user and database names\n");
    EXPECT_EQ(ModeOf(path), 0640u);

    const auto open = [](const std::string& name, int flags) {
        // The inner lambda holds copies of the name and the flags, because it is called later,
        // when the outer call has long returned.
        return [name, flags] {
            const int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
            if (fd >= 0) ::close(fd);
            return fd;
        };
    };
    // flock accepts a descriptor opened for reading, so anyone able to read the log could also
    // take its lock and push the writer to a numbered sibling. That is why read access matters
    // here beyond the content.
    const auto lock = [](const std::string& name) {
        return [name] {
            const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return fd;
            const int result = ::flock(fd, LOCK_EX | LOCK_NB);
            ::close(fd);
            return result;
        };
    };
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* outcome;
    };
    // These calls stop at the folder: 02750 gives others no right to pass through, create in or
    // list it, whatever the modes of the files inside.
    const std::vector<Case> cases = {
        {"reads the log", open(path, O_RDONLY), "EACCES"},
        {"locks the log", lock(path), "EACCES"},
        {"takes the next name", open(folder + "/agent.2.log", O_WRONLY | O_CREAT), "EACCES"},
        {"lists the folder", open(folder, O_RDONLY | O_DIRECTORY), "EACCES"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AsOther(c.call), c.outcome) << c.what;

    // The older sibling, opened while the log holds its own name, is narrowed before it is locked.
    std::string opened;
    const auto second = logging::OpenLockedLogFile(path, opened, false);
    EXPECT_EQ(opened, older);
    EXPECT_EQ(ModeOf(older), 0640u);
    EXPECT_EQ(AsOther(lock(older)), "EACCES");
}

TEST_F(LogBesideAnotherUser, AFolderThatUserCanWriteToIsNotUsed) {
    const std::string theirs = m_shared + "/logs";
    // The other user makes the folder so that it belongs to them, which the shared folder permits
    // to anyone.
    ASSERT_EQ(AsOther([&] { return ::mkdir(theirs.c_str(), 0777); }), "ok");
    ASSERT_EQ(AsOther([&] { return ::chmod(theirs.c_str(), 0777); }), "ok");
    struct Case {
        std::string path;
        std::string refusal;  // of CreateLogFile
    };
    // The folder is theirs, a folder above it is theirs, or it is root's but writable by all. The
    // sticky bit makes the shared folder acceptable on the way to a log folder, but not as the log
    // folder itself.
    const std::vector<Case> cases = {
        {theirs + "/agent.log", "The log folder [" + theirs + "] is not used: it belongs to another user."},
        {theirs + "/sub/agent.log", "The log folder [" + theirs + "/sub] is not used: [" + theirs +
                                        "] above it belongs to another user."},
        {m_shared + "/agent.log", "The log folder [" + m_shared + "] is not used: others may write to it."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testsupport::FailureOf([&] { logging::CreateLogFile(c.path); }), c.refusal) << c.path;
        std::list<std::string> lines;
        // The receiver is destroyed at the end of the round and gives up its lock. If it lived on,
        // the next round would find the fallback file held and open agent.1.log.
        const auto log = logging::OpenLogFile({c.path}, false, lines);
        ASSERT_TRUE(log) << c.path;
        EXPECT_EQ(log->GetPath(), *this / "OrselBackup/agent.log") << c.path << ": the alternative instead";
        EXPECT_TRUE(lines.empty());
    }
    EXPECT_FALSE(fs::exists(theirs + "/agent.log"));
    // The folders above are checked before anything is made below them, so no new folder appears
    // inside the other user's one.
    EXPECT_FALSE(fs::exists(theirs + "/sub"));
    EXPECT_FALSE(fs::exists(m_shared + "/agent.log"));
}

// What the other user can put at the log's name: through the folder's group (older installs made
// log folders 02775 for their operators), through an ACL, or a file of their own in root's folder.
TEST_F(LogBesideAnotherUser, WhatThatUserPutAtTheLogsNameGetsNoLineAndKeepsItsMode) {
    const std::string victim = m_dir.WriteFile("victim", "root:x:0:0\n");  // stands for /etc/passwd
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    struct Case {
        const char* what;
        mode_t folderMode;
        gid_t folderGroup;
        const char* acl;  // an entry for setfacl -m, or none
        std::function<int(const std::string&)> plant;
        std::string refusal;  // of CreateLogFile, once planted
    };
    const auto link = [&](const std::string& at) { return ::symlink(victim.c_str(), at.c_str()); };
    const auto own = [](const std::string& at) {
        // O_EXCL makes the call fail when the name is taken, so a success means the file was
        // really made by the other user.
        const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
        return fd < 0 ? -1 : ::fchmodat(AT_FDCWD, at.c_str(), 0666, 0);
    };
    // With an ACL, the group bits of a folder's mode show the ACL's mask. Adding a user entry with
    // rwx turns 02750 into 02770, which is why the second case is refused in the words used for
    // the group.
    const std::vector<Case> cases = {
        {"a link, through the group of an 02775 folder", 02775, testsupport::kOtherUid, nullptr, link,
         "its group may write to it"},
        {"a link, through an ACL of an 02750 folder", 02750, 0, "u:12345:rwx", link,
         "its group may write to it"},
        {"their own file, through the group", 02775, testsupport::kOtherUid, nullptr, own,
         "its group may write to it"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A fresh folder for a case keeps what was planted in one from influencing the next.
        const std::string folder = *this / ("logs" + std::to_string(index++));
        const std::string path = folder + "/agent.log";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), 0, c.folderGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        // Where setfacl is missing or the file system keeps no ACLs, the command fails and the
        // case is left out.
        if (c.acl && std::system(("setfacl -m " + std::string(c.acl) + " " + folder).c_str()) != 0) continue;
        // Planting has to succeed, or the checks below would pass with nothing at the log's name.
        ASSERT_EQ(AsOther([&] { return c.plant(path); }), "ok") << c.what;
        EXPECT_EQ(testsupport::FailureOf([&] { logging::CreateLogFile(path); }),
                  "The log folder [" + folder + "] is not used: " + c.refusal + ".")
            << c.what;
        std::list<std::string> lines;
        const auto log = logging::OpenLogFile({path}, false, lines);
        ASSERT_TRUE(log) << c.what;
        // Written before the files are read, so a line that went astray would show up in the
        // victim or at the planted name.
        log->Write("a line of root's log\n");
        EXPECT_EQ(log->GetPath(), *this / "OrselBackup/agent.log") << c.what << ": the fallback instead";
        EXPECT_EQ(testsupport::ReadFile(victim), "root:x:0:0\n") << c.what;
        EXPECT_EQ(ModeOf(victim), 0644u) << c.what;
        EXPECT_EQ(testsupport::ReadFile(path).find("root's log"), std::string::npos) << c.what;
    }
}

// In a folder only root may write, a file of another user at the log's name (left from an older
// install, or chowned) takes none of root's lines: the log goes to the fallback.
TEST_F(LogBesideAnotherUser, AFileOfThatUserInRootsFolderIsNotWritten) {
    // The folder itself passes the check, which leaves the owner of the file as the one reason for
    // a refusal.
    const std::string folder = *this / "logs";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), logging::kLogFolderMode), 0);
    const std::string path = m_dir.WriteFile("logs/agent.log", "");
    ASSERT_EQ(::chown(path.c_str(), testsupport::kOtherUid, testsupport::kOtherUid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    std::list<std::string> lines;
    const auto log = logging::OpenLogFile({path}, false, lines);
    ASSERT_TRUE(log);
    log->Write("a line of root's log\n");
    // CreateLogFile throws for the foreign file, and SelectLogPath then turns to the temporary
    // folder. The file must come out of this with its content and its mode of 0600 unchanged.
    EXPECT_EQ(log->GetPath(), *this / "OrselBackup/agent.log");
    EXPECT_EQ(testsupport::ReadFile(path), "");
    EXPECT_EQ(ModeOf(path), 0600u);
    // Opened directly, as rotation and the numbered siblings are, it is refused as well.
    EXPECT_EQ(testsupport::FailureOf([&] { posix::posix_log_file_t again(path); }),
              "The log file [" + path + "] is not used: it is not a regular file of the agent's user.");
}

}  // namespace
