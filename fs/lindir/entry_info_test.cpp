#include "fs/lindir/entry_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fs/lindir/acl_hash.h"
#include "fs/lindir/dir_ops.h"
#include "fs/lindir/mode_string.h"
#include "fs/lindir/name_cache.h"
#include "fs/lindir/pseudo_fs.h"
#include "fs/lindir/testing/fill.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "options/context/common_lib_ctx.h"
#include "posix/files/sys_calls.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using fslib::lindir::SEntryInfo;
using lindirtest::Fill;

std::string Trimmed(const std::string& text) {
    return text.substr(0, text.find_last_not_of("\n") + 1);
}

// The record's element text, without the XML declaration.
std::string Xml(const SEntryInfo& record) {
    xmlpp::CXmlDocument document;
    record.Serialize(fslib::lindir::CreateListsElement(document));
    return Trimmed(document.ToString(false));
}

class ScopedPseudoFsOption {
public:
    explicit ScopedPseudoFsOption(bool allow) { fslib::lindir::SetPseudoFsAllowedForTests(allow); }
    ~ScopedPseudoFsOption() { fslib::lindir::SetPseudoFsAllowedForTests(std::nullopt); }
};

TEST(LinDirEntryTest, ModeStringAgainstStat) {
    testsupport::TempDir dir;
    for (const mode_t mode : {0644, 04755, 02755, 04644, 01777, 01776, 0, 07777, 02745, 0111}) {
        const std::string path = dir.WriteFile("m" + std::to_string(mode), "");
        ASSERT_EQ(0, ::chmod(path.c_str(), mode));
        const auto stat = testsupport::RunCommand({"stat", "-c", "%A", path});
        ASSERT_EQ(0, stat.exitCode) << stat.err;
        EXPECT_EQ(Trimmed(stat.out).substr(1), fslib::lindir::FormatModeString(mode, false))
            << std::oct << mode;
    }
    EXPECT_EQ("rw-r--r--+", fslib::lindir::FormatModeString(0644, true));
}

TEST(LinDirEntryTest, ExtendedAclAddsPlus) {
    testsupport::TempDir dir;
    const std::string path = dir.WriteFile("acl", "");
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
    const auto set = testsupport::RunCommand({"setfacl", "-m", "u:65534:r--", path});
    if (set.exitCode != 0) GTEST_SKIP() << "the test folder takes no ACLs: " << set.err;
    const auto ls = testsupport::RunCommand({"ls", "-l", path});
    ASSERT_EQ(0, ls.exitCode);
    const SEntryInfo record = Fill(path);
    // ls -l shows the type character, the permissions and "+".
    EXPECT_EQ(ls.out.substr(1, 10), record.modeText);
    EXPECT_EQ("rw-r-----+", record.modeText);
}

TEST(LinDirEntryTest, SplitPath) {
    struct Case {
        const char* path;
        const char* name;
        const char* directory;
    };
    const std::vector<Case> cases = {{"/a/b", "b", "/a/"}, {"/a/b/", "b", "/a/"}, {"/", "", "/"},
                                     {"b", "b", ""},       {"/b", "b", "/"},      {"", "", ""}};
    for (const Case& c : cases) {
        std::string name = "x";
        std::string directory = "y";
        fslib::lindir::SplitPath(c.path, name, directory);
        EXPECT_EQ(c.name, name) << c.path;
        EXPECT_EQ(c.directory, directory) << c.path;
    }
}

TEST(LinDirEntryTest, XmlAttributes) {
    SEntryInfo record;
    record.name = "f";
    record.directory = "/d/";
    record.isRegular = true;
    record.userName = "u";
    record.groupName = "g";
    record.modeText = "rw-------";
    record.size = 12345678901;
    record.mtime = -5;
    record.uid = 1000;
    record.gid = 4294967295u;
    EXPECT_EQ(
        "<lists file_name=\"f\" file_dir=\"/d/\" dir=\"0\" link=\"0\" is_reg=\"1\" link_to=\"\" "
        "has_sub_dirs=\"0\" user_name=\"u\" group_name=\"g\" mode=\"rw-------\" size=\"12345678901\" "
        "mtime=\"-5\" uid=\"1000\" gid=\"4294967295\" />",
        Xml(record));
    record.accessError = 13;
    record.aclHash = "AAAAAAAAAAAAAAAAAAAAAA==";
    const std::string xml = Xml(record);
    EXPECT_NE(std::string::npos,
              xml.find("gid=\"4294967295\" AccessError=\"13\" AclHash=\"AAAAAAAAAAAAAAAAAAAAAA==\""))
        << xml;
}

// The mapping stays in the process context: it covers only its own made-up mount point. The mapped
// text is the context's; the record splits it again.
TEST(LinDirEntryTest, XmlWithSharePathMapping) {
    const auto context = CCommonLibCtx::Instance();
    context->SetLinuxPathsMapping("//server/share", "/lindir-test-share", '/', false);
    for (const std::string path : {"/lindir-test-share/sub/f.txt", "/lindir-test-share/sub"}) {
        SEntryInfo record;
        fslib::lindir::SplitPath(path, record.name, record.directory);
        const std::string mapped = context->GetSharePathForAbsolutePath(path);
        ASSERT_EQ(0u, mapped.find("//server/share/")) << mapped;
        std::string name;
        std::string directory;
        fslib::lindir::SplitPath(mapped, name, directory);
        EXPECT_EQ(0u, Xml(record).find("<lists file_name=\"" + name + "\" file_dir=\"" + directory +
                                       "\" dir=\"0\""))
            << Xml(record);
        EXPECT_EQ(record.name, name);
    }
}

TEST(LinDirEntryTest, LinkToDirectory) {
    testsupport::TempDir dir;
    ASSERT_EQ(0, ::mkdir((dir / "target").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir / "target/sub").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir / "flat").c_str(), 0755));
    ASSERT_EQ(0, ::symlink("target", (dir / "rel").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "flat").c_str(), (dir / "abs").c_str()));
    ASSERT_EQ(0, ::symlink("missing", (dir / "dangling").c_str()));
    struct Case {
        const char* name;
        std::string target;
        bool dir;
        bool subDirs;
    };
    const std::vector<Case> cases = {{"rel", "target", true, true},
                                     {"abs", dir / "flat", true, false},
                                     {"dangling", "missing", false, false}};
    for (const Case& c : cases) {
        const SEntryInfo record = Fill(dir / c.name);
        EXPECT_TRUE(record.isLink) << c.name;
        EXPECT_EQ(c.dir, record.isDirectory) << c.name;
        EXPECT_EQ(c.subDirs, record.hasSubDirs) << c.name;
        EXPECT_EQ(c.target, record.linkTarget) << c.name;
        EXPECT_EQ(static_cast<int64_t>(c.target.size()), record.size) << c.name;
        EXPECT_EQ("lrwxrwxrwx", record.modeText) << c.name;
        EXPECT_EQ(0u, record.rawMode) << c.name;
        const std::string xml = Xml(record);
        EXPECT_NE(std::string::npos, xml.find(std::string("dir=\"") + (c.dir ? "1" : "0") + "\" link=\"1\""))
            << xml;
    }
}

// Counts readlink calls and, when asked, answers with one byte more than the buffer promised.
class LinkCalls : public posix::CRealSysCalls {
public:
    bool truncate = false;
    std::atomic<int> readlinks{0};
    ssize_t readlink(const char* path, char* buf, size_t size) override {
        ++readlinks;
        if (truncate) return static_cast<ssize_t>(size);
        return posix::CRealSysCalls::readlink(path, buf, size);
    }
};

TEST(LinDirEntryTest, LinkReading) {
    testsupport::TempDir dir;
    ASSERT_EQ(0, ::mkdir((dir / "target").c_str(), 0755));
    ASSERT_EQ(0, ::symlink("target", (dir / "link").c_str()));
    LinkCalls calls;
    posix::CScopedSysCalls scoped(calls);
    {
        // A link that reports a size of 0 (as on some pseudo file systems) is not read.
        struct stat status {};
        ASSERT_EQ(0, ::lstat((dir / "link").c_str(), &status));
        status.st_size = 0;
        SEntryInfo record;
        fslib::lindir::FillEntryInfo(record, status, "link", dir.Path().string(), dir / "link");
        EXPECT_EQ(0, calls.readlinks.load());
        EXPECT_EQ("", record.linkTarget);
        EXPECT_FALSE(record.isDirectory);
        EXPECT_EQ(dir.Path().string() + "/", record.directory);
    }
    {
        calls.truncate = true;
        logging::log_capture_t log;
        const SEntryInfo record = Fill(dir / "link");
        EXPECT_EQ(1, calls.readlinks.load());
        EXPECT_EQ("", record.linkTarget);
        EXPECT_FALSE(record.isDirectory);
        EXPECT_EQ(1u,
                  iotest::LinesWith(log, "Possible truncation of link name [" + (dir / "link") + "]").size())
            << log.GetText();
    }
}

// In a child dropped to an unprivileged user (root reads everything): a directory and a link to a
// directory that cannot be opened record EACCES instead of failing the fill.
TEST(LinDirEntryTest, UnreadableDirectoryRecordsItsError) {
    if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
    testsupport::TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir / "closed").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir((dir / "closed/sub").c_str(), 0700));
    ASSERT_EQ(0, ::symlink("closed", (dir / "link").c_str()));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        int code = 0;
        try {
            for (const char* name : {"closed", "link"}) {
                const SEntryInfo record = Fill(dir / name);
                if (record.accessError != EACCES) code = code * 10 + 1;
                if (record.hasSubDirs) code = code * 10 + 2;
                if (!record.isDirectory) code = code * 10 + 3;
            }
        } catch (...) {
            code = 20;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(LinDirEntryTest, SubdirectoryTest) {
    testsupport::TempDir dir;
    ASSERT_EQ(0, ::mkdir((dir / "empty").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir / "files").c_str(), 0755));
    for (int i = 0; i < 5000; ++i)
        dir.WriteFile("files/f" + std::to_string(i), "");
    ASSERT_EQ(0, ::mkdir((dir / "nested").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir / "nested/d").c_str(), 0755));
    dir.WriteFile("few/a", "");
    EXPECT_FALSE(Fill(dir / "empty").hasSubDirs);
    // More than 1002 entries without a subdirectory count as having some.
    EXPECT_TRUE(Fill(dir / "files").hasSubDirs);
    EXPECT_TRUE(Fill(dir / "nested").hasSubDirs);
    EXPECT_FALSE(Fill(dir / "few").hasSubDirs);
    EXPECT_TRUE(fslib::lindir::IsDirEmpty(dir / "empty", false));
    EXPECT_FALSE(fslib::lindir::IsDirEmpty(dir / "few", false));
}

TEST(LinDirEntryTest, PseudoFileSystemIsNotOpened) {
    const auto findmnt = testsupport::RunCommand({"findmnt", "-n", "-o", "MAJ:MIN", "/proc"});
    if (findmnt.exitCode != 0) GTEST_SKIP() << "no /proc mount: " << findmnt.err;
    struct stat status {};
    ASSERT_EQ(0, ::lstat("/proc", &status));
    std::string majMin = Trimmed(findmnt.out);
    majMin = majMin.substr(majMin.find_first_not_of(' '));
    EXPECT_EQ(majMin.substr(0, majMin.find(' ')),
              std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev)));
    EXPECT_TRUE(fslib::lindir::IsPseudoFsDevice(status));
    {
        ScopedPseudoFsOption option(false);
        EXPECT_FALSE(Fill("/proc").hasSubDirs);
    }
    {
        ScopedPseudoFsOption option(true);
        EXPECT_TRUE(Fill("/proc").hasSubDirs);
    }
}

TEST(LinDirEntryTest, MountListFailureLeavesNoPseudoDevices) {
    struct stat status {};
    ASSERT_EQ(0, ::lstat("/proc", &status));
    logging::log_capture_t log;
    fslib::lindir::SetPseudoFsSourceForTests(
        {[]() -> mountutils::mount_points_t { throw std::runtime_error("no table"); }, {}});
    EXPECT_FALSE(fslib::lindir::IsPseudoFsDevice(status));
    EXPECT_FALSE(fslib::lindir::IsPseudoFsDevice(status));
    EXPECT_EQ(1u, iotest::LinesWith(log, "Failed to get mount points.").size()) << log.GetText();
    fslib::lindir::SetPseudoFsSourceForTests({});
    EXPECT_TRUE(fslib::lindir::IsPseudoFsDevice(status));
}

// Records lookups and fails for ids without a name.
struct NameLookups {
    std::atomic<int> users{0};
    std::atomic<int> groups{0};
    void Install() {
        fslib::lindir::SetNameLookupsForTests(
            [this](uint32_t id) -> std::string {
                ++users;
                if (id == 4000123) throw std::runtime_error("no such user");
                return "user" + std::to_string(id);
            },
            [this](uint32_t id) -> std::string {
                ++groups;
                return "group" + std::to_string(id);
            });
    }
    ~NameLookups() { fslib::lindir::SetNameLookupsForTests({}, {}); }
};

TEST(LinDirEntryTest, NameCaches) {
    testsupport::TempDir dir;
    const std::string path = dir.WriteFile("f", "");
    NameLookups lookups;
    lookups.Install();
    struct Case {
        uint32_t uid;
        uint32_t gid;
        std::string user;
        std::string group;
    };
    struct stat status {};
    ASSERT_EQ(0, ::lstat(path.c_str(), &status));
    logging::log_capture_t log;
    for (const Case& c : std::vector<Case>{{65000, 7, "", ""}, {61184, 7, "", ""}, {65519, 7, "", ""}}) {
        status.st_uid = c.uid;
        status.st_gid = c.gid;
        SEntryInfo record;
        fslib::lindir::FillEntryInfo(record, status, "f", dir.Path().string(), path);
        EXPECT_EQ(c.user, record.userName) << c.uid;
        EXPECT_EQ(c.group, record.groupName) << c.uid;
    }
    EXPECT_EQ(0, lookups.users.load());
    EXPECT_EQ(0, lookups.groups.load());
    for (int i = 0; i < 3; ++i) {
        status.st_uid = 4000123;
        status.st_gid = 5;
        SEntryInfo record;
        fslib::lindir::FillEntryInfo(record, status, "f", dir.Path().string(), path);
        EXPECT_EQ("", record.userName);
        EXPECT_EQ("group5", record.groupName);
    }
    EXPECT_EQ(1, lookups.users.load());
    EXPECT_EQ(1, lookups.groups.load());
    EXPECT_EQ(1u, iotest::LinesWith(log, "Unable to get the user name for the item [" + path + "].").size())
        << log.GetText();
}

TEST(LinDirEntryTest, NamesAgreeWithGetent) {
    fslib::lindir::SetNameLookupsForTests({}, {});
    testsupport::TempDir dir;
    const std::string path = dir.WriteFile("f", "");
    ASSERT_EQ(0, ::lchown(path.c_str(), 65534, 65534));
    const SEntryInfo record = Fill(path);
    const auto user = testsupport::RunCommand({"getent", "passwd", "65534"});
    const auto group = testsupport::RunCommand({"getent", "group", "65534"});
    ASSERT_EQ(0, user.exitCode);
    EXPECT_EQ(user.out.substr(0, user.out.find(':')), record.userName);
    EXPECT_EQ(group.exitCode == 0 ? group.out.substr(0, group.out.find(':')) : "", record.groupName);
}

TEST(LinDirEntryTest, ConcurrentFillsShareTheCaches) {
    testsupport::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) {
        paths.push_back(dir.WriteFile("f" + std::to_string(i), ""));
        ASSERT_EQ(0, ::lchown(paths.back().c_str(), 3000 + i % 3, 3000 + i % 2));
    }
    NameLookups lookups;
    lookups.Install();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                for (const std::string& path : paths) {
                    const SEntryInfo record = Fill(path);
                    if (record.userName != "user" + std::to_string(record.uid)) ++wrong;
                }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(3, lookups.users.load());
    EXPECT_EQ(2, lookups.groups.load());
}

}  // namespace
