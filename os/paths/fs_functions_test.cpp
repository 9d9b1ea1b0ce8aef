/*
 * Runs the path functions on real entries in temporary folders and checks both the results and
 * what is left on disk afterwards. Much of it concerns refusals: a copy, a removal or an ageing
 * that fails must leave the older file, directory or node as it was, and its text must name the
 * cause. Tests that change process-wide state, such as TMPDIR or the umask, set it back
 * themselves.
 */
#include "os/paths/fs_functions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "core/exc/errno_exc.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "tests/support/node_kinds.h"
#include "tests/support/path_state.h"
#include "tests/support/temp_dir.h"

namespace util {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

class FsFunctionsTest : public ::testing::Test {
protected:
    TempDir m_dir{"fsfunc"};
    // Declared after m_dir because its initializer writes into that folder. The content is five
    // bytes long, which the size checks rely on.
    std::string m_file = m_dir.WriteFile("file", "12345");
};

// The dangling link tells the three existence tests apart: only the lstat form sees it.
TEST_F(FsFunctionsTest, ExistenceTests) {
    const std::string dangling = m_dir / "dangling";
    ASSERT_EQ(::symlink("nowhere", dangling.c_str()), 0);
    EXPECT_FALSE(fs_object_exists(dangling));
    EXPECT_TRUE(fs_link_exists(dangling));
    EXPECT_FALSE(fs_exists(dangling));
    // Widening byte by byte is a correct conversion only while the path is plain ASCII.
    EXPECT_TRUE(fs_object_exists(std::wstring(m_file.begin(), m_file.end())));
    EXPECT_TRUE(fs_exists(m_file));
    EXPECT_FALSE(fs_exists(m_dir / "missing"));
    EXPECT_TRUE(ParentFolderExists(m_file));
    EXPECT_FALSE(ParentFolderExists(m_dir / "missing/child"));
    EXPECT_FALSE(ParentFolderExists("no-slash"));
    try {
        // A path below a regular file gives ENOTDIR, which must throw and not pass for "does not
        // exist".
        fs_object_exists(m_file + "/below");
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), ENOTDIR);
        EXPECT_EQ(std::string(e.what()),
                  "Not a directory\nFailed to get file system object info: '" + m_file + "/below'");
    }
}

TEST_F(FsFunctionsTest, ShortStat) {
    const std::string link = m_dir / "link";
    ASSERT_EQ(::symlink("file", link.c_str()), 0);
    file_short_stat_t st{};
    ASSERT_TRUE(fs_short_stat(link, &st));
    EXPECT_TRUE(st.isSymlink);
    EXPECT_FALSE(st.isFile || st.isDirectory || st.isOther || st.isFifo);
    // The size of a link is the length of its target text, here the four letters of "file", and
    // not the five bytes of the file it leads to.
    EXPECT_EQ(st.size, 4u);

    file_short_stat_t untouched{};
    // A value lstat would not leave by chance, to show that a missing path does not touch the
    // record.
    untouched.size = 99;
    EXPECT_FALSE(fs_short_stat(m_dir / "missing", &untouched));
    EXPECT_EQ(untouched.size, 99u);

    const std::string fifo = m_dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    file_short_stat_t other{};
    ASSERT_TRUE(fs_short_stat(fifo, &other));
    EXPECT_TRUE(other.isFifo && other.isOther);
    EXPECT_THROW(fs_short_stat(m_file, nullptr), exc::runtime_exc_t);
}

TEST_F(FsFunctionsTest, FileInfoAndSizes) {
    CFileInfo info;
    EXPECT_FALSE(fs_get_file_info(m_dir / "missing", info));
    // The record is still as constructed, so the failed call did not write to it.
    EXPECT_FALSE(info.Name.present);
    ASSERT_TRUE(fs_get_file_info(m_file, info));
    EXPECT_EQ(info.Name.value, "file");
    EXPECT_TRUE(info.FileMeta.Xattrs.present);
    EXPECT_EQ(fs_file_size(m_file), 5u);

    CFileInfo meta;
    meta.FileMeta.CreationTime = meta.FileMeta.LastWriteTime = meta.FileMeta.LastAccessTime =
        CUnixTime(1000000000);
    // The mode is held as decimal digits that read like octal ones: 600 here arrives on disk as
    // 0600, as the stat below confirms.
    meta.FileMeta.Mode.Set(600);
    EXPECT_FALSE(fs_apply_file_meta(m_dir / "missing", meta));
    EXPECT_TRUE(fs_apply_file_meta(m_file, meta));
    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtime, 1000000000);

    // The folder and a file directly in it lie on one file system.
    EXPECT_TRUE(IsSameDevice(m_file, m_dir.Path().string()));
    EXPECT_EQ(GetDeviceId(m_file), static_cast<uint32_t>(st.st_dev));
    try {
        GetDeviceId(m_dir / "missing");
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(std::string(e.what()),
                  "No such file or directory\nProblem with getting statistics on file: '" +
                      (m_dir / "missing") + "'");
    }
}

TEST(FsFunctionsTempDirectory, FromEnvironment) {
    const char* saved = ::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string restore = saved ? saved : "";
    struct Case {
        const char* value;
        const wchar_t* expected;
    };
    // A value without a closing slash gains one, an empty value falls back to "/tmp/", and a value
    // that already ends in a slash stays as it is.
    for (const Case& c : {Case{"/var/tmp", L"/var/tmp/"}, Case{"", L"/tmp/"}, Case{"/x/", L"/x/"}}) {
        ::setenv("TMPDIR", c.value, 1);
        EXPECT_EQ(GetTempDirectory(), c.expected) << c.value;
    }
    ::unsetenv("TMPDIR");
    EXPECT_EQ(GetTempDirectory(), L"/tmp/");
    // Runs only when the variable was set before; otherwise the unsetenv above has already brought
    // back the earlier state.
    if (saved) ::setenv("TMPDIR", restore.c_str(), 1);
}

TEST(FsFunctionsBootSector, OemId) {
    // Three bytes of jump instruction, then the eight-byte id: exactly the eleven bytes that the
    // functions require.
    std::vector<uint8_t> sector = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    EXPECT_TRUE(IsNtfsBootSector(sector));
    EXPECT_EQ(GetBootSectorOemId(sector), 0x202020205346544EULL);
    // One byte short of the whole id, so both functions must decline before they read it.
    std::vector<uint8_t> tenBytes(sector.begin(), sector.begin() + 10);
    EXPECT_FALSE(IsNtfsBootSector(tenBytes));
    EXPECT_EQ(GetBootSectorOemId(tenBytes), 0u);
    // Index 7 is the fifth byte of the id, its first padding space. The letters "NTFS" stay
    // intact, so this shows that the padding is compared too.
    sector[7] = 'X';
    EXPECT_FALSE(IsNtfsBootSector(sector));
}

TEST_F(FsFunctionsTest, RemoveRenameCopyAndLinks) {
    const std::string copy = m_dir / "copy";
    fs_copy_file(m_file, copy, false);
    EXPECT_EQ(ReadFile(copy), "12345");
    // Made different from the source, so that a refused copy can be told from one that overwrote
    // the file.
    m_dir.WriteFile("copy", "changed");
    try {
        fs_copy_file(m_file, copy, false);
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ(e.what(), "Destination file already exists");
    }
    EXPECT_EQ(ReadFile(copy), "changed");
    EXPECT_EQ(ReadFile(m_file), "12345");
    fs_copy_file(m_file, copy, true);
    EXPECT_EQ(ReadFile(copy), "12345");

    const std::string renamed = m_dir / "renamed";
    fs_file_rename(copy, renamed);
    EXPECT_FALSE(fs_exists(copy));
    // The source is gone after the first rename, so a second one has nothing to move.
    EXPECT_THROW(fs_file_rename(copy, renamed), boost::filesystem::filesystem_error);

    const std::string link = m_dir / "link";
    EXPECT_TRUE(CreateSymlink(link, renamed));
    // The link now exists, and symlink does not replace an existing entry.
    EXPECT_THROW(CreateSymlink(link, renamed), posix::errno_exc_t);
    // Removes the link alone; the next line checks that its target is still there.
    fs_remove(link);
    EXPECT_TRUE(fs_exists(renamed));
    // A dangling link, which a test that follows links would report as missing.
    ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
    RemoveSymlink(link);
    EXPECT_FALSE(fs_link_exists(link));
    try {
        RemoveSymlink(link);
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to remove symlink: Symlink does not found by path '" + link + "'");
    }
    fs_remove(m_dir / "missing");
    // The folder still holds files, and remove takes only an empty directory.
    EXPECT_THROW(fs_remove(m_dir.Path().string()), boost::filesystem::filesystem_error);
}

// A copy with overwrite that cannot start removes nothing: the older file at the destination goes
// only once the source is open and known to be another file (the source itself at the destination,
// by any spelling, would go with it).
TEST_F(FsFunctionsTest, ACopyThatCannotStartRemovesNothing) {
    // Each case fails for a reason found before the older file may go. The second spells the
    // source as "/./file", so comparing the path texts would not recognise it as the same file.
    const struct {
        std::string name;
        std::string from;
        std::string to;
        std::string reason;
    } cases[] = {
        {"the destination is the source", m_file, m_file, "is its source ["},
        {"the destination is the source by another spelling", m_file, m_dir.Path().string() + "/./file",
         "is its source ["},
        {"the source is missing", m_dir / "missing", m_dir / "older", std::strerror(ENOENT)},
        {"the source is a directory", m_dir.Path().string(), m_dir / "older", "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for each case, so damage done by one case cannot show up in
        // the next.
        m_dir.WriteFile("file", "12345");
        m_dir.WriteFile("older", "an older file");
        std::string failure;
        try {
            fs_copy_file(c.from, c.to, true);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // A call that does not throw leaves the text empty, so the search fails and the missing
        // refusal is reported here.
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_EQ(testsupport::PathState(m_file).content, "12345");
        EXPECT_EQ(testsupport::PathState(m_dir / "older").content, "an older file");
    }
}

// Removing an older file to put a new one in its place never takes a directory: each of these
// refuses with "Is a directory" naming the path, and the (empty) directory stays.
TEST_F(FsFunctionsTest, AReplacementNeverRemovesADirectory) {
    // The action gets the path of the directory in its way; the ageing case ignores it and works
    // from the base name, whose oldest copy has that path.
    struct case_t {
        std::string name;
        std::string at;  // the name whose path holds the directory
        std::function<void(const std::string& path)> replace;
    };
    const std::string base = m_dir / "a.log";
    const std::vector<case_t> cases = {
        {"the removal of a file", "target", [](const std::string& path) { fs_remove_file(path); }},
        {"a copy with overwrite", "target",
         [&](const std::string& path) { fs_copy_file(m_file, path, true); }},
        {"the ageing of copies, at the oldest", "a.2.log",
         [&](const std::string&) {
             // With a limit of 2, "a.2.log" is the copy to be removed, and that is the first step,
             // so the refusal comes before any copy is renamed.
             m_dir.WriteFile("a.log", "current");
             m_dir.WriteFile("a.1.log", "one");
             AgeFiles(base, ".log", 2);
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir / c.at;
        ASSERT_TRUE(boost::filesystem::create_directory(path));
        std::string failure;
        try {
            c.replace(path);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // The system's own text for EISDIR must be part of the message, whichever layers added
        // theirs around it.
        EXPECT_NE(failure.find(std::strerror(EISDIR)), std::string::npos) << failure;
        EXPECT_NE(failure.find("[" + path + "]"), std::string::npos) << failure;
        EXPECT_TRUE(boost::filesystem::is_directory(path));
        // Clears the name, since two cases use "target" and create_directory must succeed for
        // each.
        boost::filesystem::remove(path);
    }
    // A file or a link goes (not the link's target); a missing path is no error.
    const std::string link = m_dir / "link";
    ASSERT_EQ(::symlink(m_file.c_str(), link.c_str()), 0);
    fs_remove_file(link);
    EXPECT_FALSE(fs_link_exists(link));
    EXPECT_EQ(ReadFile(m_file), "12345");
    fs_remove_file(m_file);
    EXPECT_FALSE(fs_object_exists(m_file));
    // The second removal finds nothing and must pass without an exception.
    fs_remove_file(m_file);
}

// Nor a device node, a FIFO or a socket: "delete the existing file" deletes no such node (root's
// removal of the null device would leave a regular file in its place). Each refuses with a text that
// names the path and what stands there, and the node stays as it was.
TEST_F(FsFunctionsTest, AReplacementNeverRemovesANodeThatIsNoFile) {
    struct case_t {
        std::string name;
        std::function<void(const std::string& path)> replace;
    };
    const std::vector<case_t> cases = {
        {"the removal of a file", [](const std::string& path) { fs_remove_file(path); }},
        {"a copy with overwrite", [&](const std::string& path) { fs_copy_file(m_file, path, true); }},
    };
    const std::string path = m_dir / "node";
    for (const case_t& c : cases) {
        // The helper places one node after another at the same path and runs the body for each, so
        // every replacing action meets each kind it provides.
        testsupport::ForEachNodeAt(path, [&](testsupport::node_kind_t kind) {
            SCOPED_TRACE(c.name + " over " + testsupport::NodeKindName(kind));
            // Taken before the action and compared afterwards, so a node removed and replaced by a
            // regular file would be noticed.
            const testsupport::path_state_t before = testsupport::PathState(path);
            std::string failure;
            try {
                c.replace(path);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            EXPECT_NE(failure.find(testsupport::NodeRefusal(kind, path)), std::string::npos) << failure;
            EXPECT_EQ(testsupport::PathState(path), before);
            // The copy's source must come through the refusal as well.
            EXPECT_EQ(ReadFile(m_file), "12345");
        });
    }
}

TEST_F(FsFunctionsTest, CreateEmptyFileKeepsContent) {
    CreateEmptyFile(m_file);
    EXPECT_EQ(ReadFile(m_file), "12345");
    const std::string created = m_dir / "created";
    // A fixed umask makes the mode below predictable: 0666 without the bits of 022 is 0644. The
    // caller's umask returns right after the call, before any check can end the test.
    const mode_t saved = ::umask(022);
    CreateEmptyFile(std::wstring(created.begin(), created.end()));
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(created.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const std::string opened = m_dir / "opened";
    const auto file = OpenOrCreateFile(std::wstring(opened.begin(), opened.end()));
    ASSERT_TRUE(file);
    // The wide path must come back as the same narrow text.
    EXPECT_EQ(file->GetPath(), opened);
    EXPECT_TRUE(fs_exists(opened));
}

TEST_F(FsFunctionsTest, SecurityBlob) {
    ASSERT_EQ(::chmod(m_file.c_str(), 0640), 0);
    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    const std::vector<uint8_t> blob = GetFileSecurity(m_file);
    // The layout is checked byte by byte because the blob is a stored form: three letters as a
    // mark, then the numbers with their low byte first.
    ASSERT_EQ(blob.size(), 27u);
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 3), "NIX");
    EXPECT_EQ(blob[3] | blob[4] << 8, static_cast<int>(st.st_uid & 0xFFFF));
    // The mode stands at bytes 19 and 20, low byte first: 0640 is 0x01A0, so they hold A0 and 01.
    EXPECT_EQ(blob[19] | blob[20] << 8, 0640);

    // Starts with another mode, so that 0640 afterwards can only come from the blob. Owner and
    // group in the blob are those of a file this same process made.
    const std::string other = m_dir.WriteFile("other", "");
    ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
    EXPECT_TRUE(SetFileSecurity(other, blob));
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Created only now, so the counts below cover just the two failing calls.
    logging::log_capture_t capture;
    EXPECT_TRUE(GetFileSecurity(m_dir / "missing").empty());
    // One byte shorter than the 27-byte form, so it must be rejected.
    EXPECT_FALSE(SetFileSecurity(other, std::vector<uint8_t>(26)));
    // One error line for each failing call, and none besides.
    EXPECT_EQ(iotest::LinesWith(capture, "ERR |").size(), 2u) << capture.GetText();
    EXPECT_EQ(iotest::LinesWith(capture, "Failed to get file security: " + (m_dir / "missing")).size(), 1u);
    EXPECT_EQ(iotest::LinesWith(capture, "Failed to set file security: " + other).size(), 1u);
}

TEST(AgedFileNameTest, Table) {
    struct Case {
        const char* path;
        const char* extension;
        int age;
        const char* expected;
    };
    // The rows cover a path that ends in a dot, one without the extension, a match that differs in
    // letter case, a number placed before the extension, an extension that does not match, an
    // empty extension, and age 0, which leaves the name alone.
    for (const Case& c :
         {Case{"app.", ".gz", 3, "app.3"}, Case{"app", ".gz", 1, "app.1"},
          Case{"APP.LOG.GZ", ".log.gz", 1, "APP.1.log.gz"}, Case{"app.log.gz", ".log.gz", 2, "app.2.log.gz"},
          Case{"app.log", ".gz", 2, "app.log.2"}, Case{"app.log", "", 4, "app.log.4"},
          Case{"app.log", ".gz", 0, "app.log"}}) {
        EXPECT_EQ(GetAgedFileName(c.path, c.extension, c.age), c.expected) << c.path << " " << c.age;
    }
}

TEST(AgeFilesTest, ShiftsCopiesAndDropsTheOldest) {
    TempDir dir("age");
    const std::string base = dir / "a.log.gz";
    dir.WriteFile("a.log.gz", "current");
    dir.WriteFile("a.1.log.gz", "one");
    dir.WriteFile("a.2.log.gz", "two");
    // With a limit of 2, "two" is removed, "one" moves from age 1 to 2 and "current" from the path
    // to age 1. No copy of age 3 may appear.
    AgeFiles(base, ".log.gz", 2);
    EXPECT_FALSE(fs_exists(base));
    EXPECT_EQ(ReadFile(dir / "a.1.log.gz"), "current");
    EXPECT_EQ(ReadFile(dir / "a.2.log.gz"), "one");
    EXPECT_FALSE(fs_exists(dir / "a.3.log.gz"));

    dir.WriteFile("a.log.gz", "again");
    // A limit below zero gives the loop no rounds, so the file stays.
    AgeFiles(base, ".log.gz", -1);
    EXPECT_TRUE(fs_exists(base));
    // With a limit of 0 the path itself is the oldest copy and is removed, not renamed.
    AgeFiles(base, ".log.gz", 0);
    EXPECT_FALSE(fs_exists(base));
}

TEST(AgeFilesTest, FailureText) {
    TempDir dir("age");
    const std::string base = dir / "b.log";
    dir.WriteFile("b.log", "x");
    // "b.log" does not end in ".gz", so its copy of age 1 is named "b.log.1". That name is a
    // folder here, and with a limit of 1 it is the entry to be removed.
    dir.WriteFile("b.log.1/blocker", "the oldest copy is a folder that cannot be removed");
    try {
        AgeFiles(base, ".gz", 1);
        FAIL();
    } catch (const exc::exc_base_t& e) {
        const std::string what = e.what();
        // Searched for and not compared whole, because the text of the failure that caused it is
        // part of the message too.
        EXPECT_NE(
            what.find("--tr:Cannot age file. File path: [" + base + "]. Extension: [.gz]. Ages limit: [1]."),
            std::string::npos)
            << what;
    }
}

}  // namespace
}  // namespace util
