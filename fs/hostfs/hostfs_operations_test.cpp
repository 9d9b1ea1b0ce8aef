/*
 * Exercises hostfs_operations_t on real files in temporary folders and checks the outcome with
 * outside tools such as stat, getfacl and readlink, so that the expected values do not come from
 * the class under test. Small helpers bring the tools' output into a form that can be compared.
 * Failures are examined as text obtained through FailureOf, and log lines through a log_capture_t
 * that has to exist before the operation it observes. The tests share no fixture: each one builds
 * its own operations object, and the bool given to the constructor switches the logging of
 * operations.
 */
#include "fs/hostfs/hostfs_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/exc/already_exists_exc.h"
#include "fs/hostfs/hostfs_file_async_read_handle.h"
#include "fs/hostfs/hostfs_file_stream.h"
#include "fs/hostfs/retryable/retryable_file_async_read_handle.h"
#include "fs/hostfs/retryable/retryable_file_rstream.h"
#include "fs/ops/file_item.h"
#include "fs/ops/file_wstream.h"
#include "fs/ops/fs_operations_factory.h"
#include "logging/log_capture.h"
#include "posix/async/testing/fake_engine.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace hostfs_operations_test {

using fslib::CSymlinkData;
using fslib::hostfs::hostfs_operations_t;
using testsupport::FailureOf;
using testsupport::RunCommand;

// An empty part counts as contained, since find returns 0 for it.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The working folder moved into a test folder for one scope: network-share paths begin with two
// backslashes, which on this system makes them relative names.
class scoped_cwd_t {
public:
    // The old folder is read in the initializer list, before the body changes it. EXPECT is used
    // because a fatal gtest assertion returns from the function, which a constructor does not
    // allow.
    explicit scoped_cwd_t(const std::string& dir) : m_previous(::get_current_dir_name()) {
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    // The saved path is still needed by chdir, so it is freed last.
    ~scoped_cwd_t() {
        EXPECT_EQ(::chdir(m_previous), 0);
        ::free(m_previous);
    }
    // A copy would free the same buffer a second time and change the folder back twice.
    scoped_cwd_t(const scoped_cwd_t&) = delete;
    scoped_cwd_t& operator=(const scoped_cwd_t&) = delete;

private:
    // Allocated by get_current_dir_name with malloc and owned by this object, hence free and not
    // delete.
    char* m_previous;
};

// Opens the same two files through four open functions and tells the reader kinds apart by dynamic
// casts, which give null for any other type.
TEST(HostfsOperations, NetworkPathsGetRetryingReaders) {
    testsupport::TempDir dir("hostops");
    const std::string local = dir.WriteFile("local.bin", std::string(8192, 'l'));
    // The backslashes are ordinary characters of a file name here, so this is one file directly in
    // the test folder and not a path of several levels.
    const std::string share = "\\\\server\\share.bin";
    dir.WriteFile(share, std::string(8192, 's'));
    // Declared after dir and therefore destroyed before it: the process has left the folder by the
    // time the TempDir goes away.
    const scoped_cwd_t cwd(dir.Path().string());
    hostfs_operations_t ops(true);
    using namespace fslib::hostfs;
    for (const bool withoutWriteShare : {false, true}) {
        auto open = [&](const std::string& path) {
            return withoutWriteShare ? ops.OpenFile4ReadWithoutWriteShare(path) : ops.OpenFile4Read(path);
        };
        EXPECT_TRUE(boost::dynamic_pointer_cast<hostfs_file_rstream_t>(open(local)));
        const auto retrying = boost::dynamic_pointer_cast<retryable::CRetryableFileRstream>(open(share));
        // Fatal, because the pointer is dereferenced just below.
        ASSERT_TRUE(retrying);
        char head[4] = {};
        EXPECT_EQ(retrying->Read(head, 4), 4u);
        // The local file is filled with 'l' and the share file with 's', so the content shows
        // which of the two was really opened.
        EXPECT_EQ(std::string(head, 4), "ssss");
    }
    const auto port = boost::make_shared<synch::completion_port_t>();
    {
        // The inner block ends this test's own reference to the reader before the port is failed
        // below.
        const auto reader = std::make_shared<io::async::CMultiFileAsyncReader>(
            4, port, 1, std::make_unique<asynctest::fake_engine_t>());
        EXPECT_TRUE(
            boost::dynamic_pointer_cast<CHostfsFileAsyncReadHandle>(ops.OpenFile4ReadAsync(local, reader)));
        EXPECT_TRUE(boost::dynamic_pointer_cast<retryable::CRetryableFileAsyncReadHandle>(
            ops.OpenFile4ReadAsync(share, reader)));
        EXPECT_TRUE(boost::dynamic_pointer_cast<CHostfsFileAsyncReadHandle>(
            ops.OpenFile4ReadAsyncWithoutWriteShare(local, reader)));
        EXPECT_TRUE(boost::dynamic_pointer_cast<retryable::CRetryableFileAsyncReadHandle>(
            ops.OpenFile4ReadAsyncWithoutWriteShare(share, reader)));
    }
    port->Fail("the test has ended");
    // Compared as a whole and not by fragment, so the refusal carries exactly this text, path
    // included.
    EXPECT_EQ(FailureOf([&] { ops.OpenDisk4Read("/dev/sda"); }),
              "HostFS doesn't support disk operations. Disk path: [/dev/sda].");
    // Not UTF-8: the network-path test refuses before anything is opened.
    EXPECT_TRUE(Contains(FailureOf([&] { ops.OpenFile4Read("\xff\xfe"); }), "Multibyte UTF8 string"));
}

// Creates operations through the factory twice, with the flag on and off, and counts the log line
// that creating a file item writes.
TEST(HostfsOperations, TheDefaultFactoryPassesTheLoggingFlag) {
    fslib::CDefaultFsOperationsFactory<hostfs_operations_t> factory;
    fslib::SFsOperationsParams params;
    EXPECT_TRUE(boost::dynamic_pointer_cast<hostfs_operations_t>(factory.Create(params)));
    testsupport::TempDir dir("hostops");
    for (const bool logging : {true, false}) {
        params.logOperations = logging;
        // A new capture in each pass, so the line written while logging was on is not counted in
        // the pass that expects none.
        logging::log_capture_t capture;
        // The flag becomes part of the name, "item1" and then "item0". With one shared name the
        // second pass would fail, since CreateNewFileItem refuses an existing file.
        factory.Create(params)->CreateNewFileItem(dir / ("item" + std::to_string(logging)));
        EXPECT_EQ(capture.CountLinesWith("File was created and opened."), logging ? 1u : 0u)
            << capture.GetText();
    }
}

// Used before and after an operation to tell a file that was kept from one that was replaced. stat
// follows links, so for a link this is the number of its target.
uint64_t Inode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Runs stat without -L, so a link is described itself and not its target.
std::string StatText(const std::string& format, const std::string& path) {
    const auto result = RunCommand({"stat", "-c", format, path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Cuts trailing newlines: for "123456\n" the last other character is at 5, so 6 characters are
    // kept. With no output find_last_not_of gives npos, adding 1 wraps to 0 and the result is
    // empty.
    return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
}

// Covers the three outcomes for an existing path: refused without overwrite, kept and resized when
// existing files are used, and replaced otherwise.
TEST(HostfsOperations, CreateNewFileHonoursOverwriteAndReuse) {
    testsupport::TempDir dir("hostops");
    hostfs_operations_t ops(true);
    const std::string fresh = dir / "fresh.bin";
    // Nothing is written before Close, so the size on disk comes from the initial size alone.
    ops.CreateNewFile(fresh, 123456, false)->Close();
    EXPECT_EQ(StatText("%s", fresh), "123456");

    const std::string existing = dir.WriteFile("old.bin", "old content");
    EXPECT_THROW(ops.CreateNewFile(existing, 10, false), exc::CAlreadyExistsExc);
    // The refusal has to come before the file is truncated or replaced.
    EXPECT_EQ(testsupport::ReadFile(existing), "old content");

    const uint64_t before = Inode(existing);
    {
        logging::log_capture_t capture;
        // The switch logs its own change, which is why the capture is set up first; the flag is
        // printed as 1.
        ops.SetUseExistingFiles(true);
        EXPECT_EQ(capture.CountLinesWith("HostFS: using existing files instead of creating new: 1."), 1u)
            << capture.GetText();
        ops.CreateNewFile(existing, 64, true)->Close();
        EXPECT_EQ(capture.CountLinesWith("Using existing file [" + existing + "]."), 1u) << capture.GetText();
    }
    // Same inode: the file was resized in place, from 11 bytes to 64, and not created anew.
    EXPECT_EQ(Inode(existing), before);
    EXPECT_EQ(StatText("%s", existing), "64");

    // Back to replacing, the mode the link case below is about.
    ops.SetUseExistingFiles(false);
    const std::string linkTarget = dir.WriteFile("target.bin", "kept");
    const std::string link = dir / "link.bin";
    ASSERT_EQ(::symlink(linkTarget.c_str(), link.c_str()), 0);
    ops.CreateNewFile(link, 32, true)->Close();
    // The entry is replaced, never written through.
    EXPECT_EQ(testsupport::ReadFile(linkTarget), "kept");
    // StatText does not follow links, so "regular file" proves that the link itself is gone from
    // this path.
    EXPECT_EQ(StatText("%F %s", link), "regular file 32");
}

TEST(HostfsOperations, DirectoriesAndRenames) {
    testsupport::TempDir dir("hostops");
    hostfs_operations_t ops(false);
    // Neither a nor a/b exists yet, so CreateDir has to make the missing parents too.
    const std::string deep = dir / "a/b/c";
    ops.CreateDir(deep);
    EXPECT_EQ(StatText("%F", deep), "directory");
    EXPECT_TRUE(ops.IsObjectExist(deep));

    struct case_t {
        bool recursive;
        bool withFile;
        // The expected outcome. Only a non-recursive delete of a folder with content is refused.
        bool removed;
    };
    for (const case_t c : {case_t{false, false, true}, case_t{false, true, false}, case_t{true, false, true},
                           case_t{true, true, true}}) {
        const std::string folder = dir / "del";
        ops.CreateDir(folder);
        if (c.withFile) dir.WriteFile("del/file", "x");
        const std::string failure = FailureOf([&] { ops.DeleteDir(folder, c.recursive); });
        EXPECT_EQ(ops.IsObjectExist(folder), !c.removed) << c.recursive << c.withFile;
        if (!c.removed) {
            EXPECT_EQ(failure, "Folder [" + folder + "] is not empty");
            // Clears the folder a refused delete left behind. Otherwise its file would still be
            // there in the next case, which is meant to start with an empty folder.
            ops.RemoveDirRecursive(folder);
        }
    }
    EXPECT_TRUE(Contains(FailureOf([&] { ops.DeleteDir(dir / "none", false); }), "not found"))
        << dir / "none";

    const std::string from = dir.WriteFile("from.txt", "1");
    // A rename onto itself is accepted although the target exists, unlike the rename onto another
    // existing file further down.
    ops.RenameFile(from, from);
    EXPECT_TRUE(ops.IsObjectExist(from));
    const std::string to = dir / "to.txt";
    ops.RenameFile(from, to);
    EXPECT_FALSE(ops.IsObjectExist(from));
    EXPECT_EQ(testsupport::ReadFile(to), "1");
    // The file was moved to to.txt above, so the source is now missing while the target name is
    // free.
    EXPECT_TRUE(Contains(FailureOf([&] { ops.RenameFile(from, dir / "x"); }), "Source path is not exist."));
    const std::string other = dir.WriteFile("other.txt", "2");
    const std::string refused = FailureOf([&] { ops.RenameFile(other, to); });
    EXPECT_TRUE(Contains(refused, "Target path currently exist.")) << refused;
    // The same text also carries the outer message with both paths, so the cause and the operation
    // can both be read from one failure.
    EXPECT_TRUE(Contains(refused, "Failed to rename file from [" + other + "] to [" + to + "]."));
    ops.DeleteFile(other);
    EXPECT_FALSE(ops.IsObjectExist(other));
    EXPECT_TRUE(ops.IsRenameSupported());
    EXPECT_TRUE(ops.GetBackupMedia());
}

// The ACL entries of getfacl's numeric output in the entry-list form: tag number, qualifier and
// three permission digits.
std::set<std::string> GetfaclEntries(const std::string& path) {
    // -n prints ids as numbers, -p keeps the leading slash of absolute paths and -c leaves out the
    // header.
    const auto result = RunCommand({"getfacl", "-n", "-p", "-c", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The first number is the tag of an entry without a qualifier, the second that of one with it:
    // "user::" is 1 and "user:1000:" is 2. Mask and other have no qualified form, so both numbers
    // are equal.
    static const std::map<std::string, std::pair<int, int>> kTags = {
        {"user", {1, 2}}, {"group", {4, 8}}, {"mask", {16, 16}}, {"other", {32, 32}}};
    std::set<std::string> entries;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Default entries are a separate ACL of directories and would mix with the access entries
        // collected here.
        if (line.empty() || line[0] == '#' || line.rfind("default:", 0) == 0) continue;
        // For "user:1000:r-x" the colons are at 4 and 9, which gives the kind "user", the
        // qualifier "1000" and the permissions "r-x", and in the end the entry "2:1000:101".
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        const std::string kind = line.substr(0, first);
        const std::string qualifier = line.substr(first + 1, second - first - 1);
        // Exactly three characters, so an "#effective:" remark that getfacl may add after them is
        // dropped.
        const std::string perms = line.substr(second + 1, 3);
        // at throws for a kind that is not in the table, so an unexpected line fails the test and
        // is not skipped.
        const auto tag = kTags.at(kind);
        std::string digits;
        for (char p : perms)
            digits += p == '-' ? "0" : "1";
        entries.insert(std::to_string(qualifier.empty() ? tag.first : tag.second) + ":" + qualifier + ":" +
                       digits);
    }
    return entries;
}

// Takes apart entry text joined by '|'. As a set it can be compared with GetfaclEntries whatever
// order the entries came in.
std::set<std::string> SplitEntries(const std::string& text) {
    std::set<std::string> entries;
    std::istringstream parts(text);
    for (std::string entry; std::getline(parts, entry, '|');)
        entries.insert(entry);
    return entries;
}

// Reads metadata through the class and sets it beside the tools' view. The parts that depend on
// the file system come last, since a missing ACL feature ends the test by skipping it.
TEST(HostfsOperations, MetadataAgreesWithTheSystemTools) {
    testsupport::TempDir dir("hostops");
    hostfs_operations_t ops(false);
    const std::string file = dir.WriteFile("meta.txt", "metadata");
    // Set explicitly, so the mode does not depend on the umask of the process.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    const util::CFileInfo info = ops.GetFileMetadata(file, 0);
    // Selector 0 leaves the security descriptor out; selectors 1 and 2 below fill it.
    EXPECT_TRUE(info.FileMeta.SecurityDescriptor.empty());
    const std::string described = std::to_string(util::CFileInfo::ModeToBits(info.FileMeta.Mode.value)) +
                                  " " + std::to_string(info.FileMeta.Uid.value) + " " +
                                  std::to_string(info.FileMeta.Gid.value) + " " +
                                  std::to_string(info.FileMeta.LastWriteTime.GetTime());
    std::ostringstream octal;
    octal << std::oct << util::CFileInfo::ModeToBits(info.FileMeta.Mode.value);
    // stat prints the mode in octal while described begins with it in decimal. For 0640 that is
    // "416 ...", so the text before the first space is replaced by the octal "640" and the ids and
    // the time are kept.
    EXPECT_EQ(octal.str() + described.substr(described.find(' ')), StatText("%a %u %g %Y", file));
    EXPECT_EQ(ops.GetFileMetadata(file, 2).FileMeta.SecurityDescriptor.size(), 27u);
    EXPECT_EQ(ops.GetFileMetadata(file, 1).FileMeta.SecurityDescriptor.size(), 27u);

    // Missing: the security-only kind answers a default record, the others fail.
    const util::CFileInfo missing = ops.GetFileMetadata(dir / "missing", 1);
    // Accepts both forms of an unset type: no value present, or the value ftUnknown.
    EXPECT_FALSE(missing.FileType.present && missing.FileType.value != util::ftUnknown);
    EXPECT_FALSE(missing.Name.present);
    EXPECT_TRUE(missing.FileMeta.SecurityDescriptor.empty());
    const std::string failure = FailureOf([&] { ops.GetFileMetadata(dir / "missing", 0); });
    EXPECT_TRUE(Contains(failure, "Failed to get file info for file  [" + dir / "missing" + "].")) << failure;

    // A link is described itself and carries no ACL.
    const std::string link = dir / "meta.lnk";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const util::CFileInfo linkInfo = ops.GetFileMetadata(link, 0);
    EXPECT_TRUE(linkInfo.IsSymLink());
    EXPECT_FALSE(linkInfo.FileMeta.Acl.GetAccess().IsPresent());

    // Extended attributes may be unsupported or the tool may be absent; the check is then left out
    // and the test goes on.
    if (RunCommand({"setfattr", "-n", "user.zu", "-v", "marked", file}).exitCode == 0) {
        std::string value;
        EXPECT_TRUE(ops.GetFileMetadata(file, 0).FileMeta.Xattrs.value.Find("user.zu", value));
        EXPECT_EQ(value, "marked");
        EXPECT_TRUE(Contains(RunCommand({"getfattr", "-d", file}).out, "user.zu=\"marked\""));
    }

    // An id different from the file owner's, so setfacl adds a named user entry, the kind that
    // turns a plain mode into a real ACL.
    const std::string grant = "u:" + std::to_string(::getuid() + 4242) + ":r-x";
    const auto acl = RunCommand({"setfacl", "-m", grant, file});
    if (acl.exitCode != 0) GTEST_SKIP() << "no POSIX ACLs on the test folder: " << acl.err;
    const util::CFileInfo withAcl = ops.GetFileMetadata(file, 0);
    ASSERT_TRUE(withAcl.FileMeta.Acl.GetAccess().IsPresent());
    EXPECT_EQ(SplitEntries(withAcl.FileMeta.Acl.GetAccess().GetText()), GetfaclEntries(file));
    // Makes sure the granted entry is really in the list; the comparison above alone would also
    // hold if both sides lacked it. Tag 2 is a named user and "r-x" becomes 101.
    EXPECT_EQ(GetfaclEntries(file).count("2:" + std::to_string(::getuid() + 4242) + ":101"), 1u);
}

// Failures while applying metadata show up as one log line and not as an exception, even though
// this object was built with operation logging off.
TEST(HostfsOperations, SetFileMetadataNeverThrows) {
    testsupport::TempDir dir("hostops");
    hostfs_operations_t ops(false);
    const std::string file = dir.WriteFile("set.txt", "x");
    {
        // Has its own block, so this capture is gone before the second one starts its own count.
        logging::log_capture_t capture;
        ops.SetFileMetadata(util::CFileInfo(), file);
        EXPECT_EQ(capture.CountLinesWith("Failed to set metadata for file [" + file + "]."), 1u)
            << capture.GetText();
    }
    // A record whose ACL cannot be written: the mode and the times before it stay applied.
    util::CFileInfo info = ops.GetFileMetadata(file, 0);
    // Written in decimal on purpose: the record holds the permission digits as they are read in
    // octal, and the final check sees "600" from stat.
    info.FileMeta.Mode.Set(600);
    info.FileMeta.LastWriteTime = util::CUnixTime(1600000000);
    info.FileMeta.Acl = CPosixAclValue(CPosixAclValue::SAclText("not an acl"), CPosixAclValue::SAclText());
    logging::log_capture_t capture;
    ops.SetFileMetadata(info, file);
    EXPECT_EQ(capture.CountLinesWith("Failed to set metadata for file [" + file + "]."), 1u)
        << capture.GetText();
    // Both values were applied although the ACL step failed, so a failure does not roll back
    // earlier steps.
    EXPECT_EQ(StatText("%a %Y", file), "600 1600000000");
}

// Host operations whose entry descriptions can be made to find their entry gone.
class racing_operations_t : public hostfs_operations_t {
public:
    racing_operations_t() : hostfs_operations_t(false) {}
    std::string vanishing;

protected:
    // Deletes the chosen entry just before the real lookup. That reproduces, on every run, an
    // entry disappearing between the listing and its description.
    util::CFileInfo DescribeEntry(const std::string& fullPath) override {
        if (fullPath == vanishing) ::unlink(fullPath.c_str());
        return hostfs_operations_t::DescribeEntry(fullPath);
    }
};

TEST(HostfsOperations, EnumerationLeavesOutDotsAndVanishedEntries) {
    testsupport::TempDir dir("hostops");
    racing_operations_t ops;
    // With the trailing slash, folder plus name is the exact path handed to DescribeEntry, which
    // racing_operations_t compares as plain text.
    const std::string folder = (dir / "list") + "/";
    ops.CreateDir(folder);
    // A fresh directory still holds "." and "..", so an empty result shows that both are filtered.
    EXPECT_TRUE(ops.EnumerateDirectoryContent(folder).empty());
    dir.WriteFile("list/a.txt", "a");
    dir.WriteFile("list/gone.txt", "g");
    // The nested file must not turn up in the result: the enumeration covers one level and reports
    // only "sub".
    dir.WriteFile("list/sub/b.txt", "b");
    ops.vanishing = folder + "gone.txt";
    logging::log_capture_t capture;
    std::set<std::string> names;
    for (const auto& info : ops.EnumerateDirectoryContent(folder))
        names.insert(info.Name.value + (info.IsDirectory() ? "/" : ""));
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub/"}));
    EXPECT_EQ(capture.CountLinesWith("Failed to get info for item [" + folder + "gone.txt]"), 1u)
        << capture.GetText();

    // A missing directory fails the whole call, unlike a single missing entry, and the text names
    // both the failed system call and the enumeration.
    const std::string failure = FailureOf([&] { ops.EnumerateDirectoryContent(dir / "none"); });
    EXPECT_TRUE(Contains(failure, "Dirent opendir(" + dir / "none" + ") failed.")) << failure;
    EXPECT_TRUE(Contains(failure, "Failed to enumerate directory content [" + dir / "none" + "]"));
}

TEST(HostfsOperations, SymbolicLinks) {
    testsupport::TempDir dir("hostops");
    hostfs_operations_t ops(false);
    const std::string file = dir.WriteFile("plain.txt", "x");
    // Holds a recognisable value, so a lookup that answers false can be shown to leave its output
    // argument alone.
    CSymlinkData untouched(CSymlinkData::kPosixFileLink, "/kept/as/is");
    EXPECT_FALSE(ops.TryGetSymLinkInfo(file, untouched));
    EXPECT_FALSE(ops.TryGetSymLinkInfo(dir / "missing", untouched));
    EXPECT_EQ(untouched.GetPosixTarget(), "/kept/as/is");

    struct case_t {
        std::string name;
        std::string target;
        int32_t type;
    };
    // Made before the links: a POSIX link stores only its target's text, so whether it leads to a
    // file or a directory can be found out only from an existing target.
    ops.CreateDir(dir / "folder");
    for (const case_t& c : {case_t{"to_file", file, CSymlinkData::kPosixFileLink},
                            case_t{"to_dir", dir / "folder", CSymlinkData::kPosixDirLink},
                            case_t{"relative", "plain.txt", CSymlinkData::kPosixFileLink}}) {
        const std::string link = dir / c.name;
        ops.CreateSymLink(link, CSymlinkData(c.type, c.target));
        const auto readlink = RunCommand({"readlink", link});
        EXPECT_EQ(readlink.out, c.target + "\n");
        CSymlinkData found;
        ASSERT_TRUE(ops.TryGetSymLinkInfo(link, found));
        EXPECT_EQ(found.GetType(), c.type);
        EXPECT_EQ(found.GetPosixTarget(), c.target);
    }
}

// Pure text work, so the paths need not exist and no folder is created.
TEST(HostfsOperations, MergePathJoinsWithOneSeparator) {
    hostfs_operations_t ops(false);
    struct case_t {
        std::string base, sub, merged;
    };
    // Separators at the joint are '/', '\' and '|', and runs of them shrink to one '/'. An empty
    // base adds no leading slash, an empty sub path leaves the base with one, and dots inside a
    // longer name such as "a..b" or "..a" are ordinary characters.
    for (const case_t& c : {case_t{"/base//", "//sub/file", "/base/sub/file"}, case_t{"", "\\sub", "sub"},
                            case_t{"/base|", "|x", "/base/x"}, case_t{"/b", "a..b", "/b/a..b"},
                            case_t{"/b", "", "/b/"}, case_t{"/b", "..a/x", "/b/..a/x"}})
        EXPECT_EQ(ops.MergePath(c.base, c.sub), c.merged) << c.base << " + " << c.sub;
    // A ".." that forms a whole component is refused wherever it stands and with either slash.
    // "a\..\b" is refused too, although it would end up inside the base.
    for (const std::string sub : {"a/../../x", "..", "a\\..\\b", "/../etc"}) {
        const std::string failure = FailureOf([&] { ops.MergePath("/base", sub); });
        EXPECT_TRUE(Contains(failure, "sub path [" + sub + "]")) << failure;
    }
}

TEST(HostfsOperations, FileItems) {
    testsupport::TempDir dir("hostops");
    hostfs_operations_t ops(true);
    const std::string empty = dir / "empty.bin";
    ops.CreateEmptyFileItem(empty);
    EXPECT_EQ(StatText("%F %s", empty), "regular empty file 0");
    EXPECT_TRUE(Contains(FailureOf([&] { ops.CreateNewFileItem(empty); }),
                         "File already exist. Path: [" + empty + "]"));
    EXPECT_TRUE(ops.OpenFileItem4Read(empty));
    EXPECT_TRUE(ops.OpenFileItem4Write(empty));
    // Opening for writing does not create the file.
    EXPECT_TRUE(Contains(FailureOf([&] { ops.OpenFileItem4Write(dir / "none"); }),
                         "Failed to open file for writing."));
    const std::string updated = dir.WriteFile("update.bin", "abcdef");
    // The given length takes effect without a write: "abcdef" shrinks from 6 bytes to 3.
    ops.OpenFile4Write(updated, 3)->Close();
    EXPECT_EQ(StatText("%s", updated), "3");
}

}  // namespace hostfs_operations_test
