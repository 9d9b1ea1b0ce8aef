#include "os/acl/linux_acl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/exc/errno_exc.h"
#include "logging/log_capture.h"
#include "os/acl/testing/acl_test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

using acl_testing::GetFacl;
using acl_testing::GetFaclAsEntryText;
using acl_testing::MakeFile;
using acl_testing::SetFacl;

TEST(LinuxAclTest, TextOfAFileMatchesGetfacl) {
    const testsupport::TempDir dir("acl");
    const std::string file = MakeFile(dir, "f", 0644);
    EXPECT_EQ(linuxacl::ReadAcl(file, linuxacl::EAclType::Access).GetText(), "1::110|4::100|32::100");

    ASSERT_TRUE(SetFacl({"-m", "u:65534:r-x", file}));
    const CPosixAclValue::SAclText text = linuxacl::ReadAcl(file, linuxacl::EAclType::Access);
    EXPECT_EQ(text.GetText(), GetFaclAsEntryText(file));
    EXPECT_EQ(text.GetText(), "1::110|2:65534:101|4::100|16::101|32::100");

    // Through the text and back.
    for (const std::string& sample : {text.GetText(), std::string("1::111|2:1000:101|4::101|16::101|32::100"),
                                      std::string("1::110|4::100|8:65534:010|16::110|32::000")}) {
        const linuxacl::acl_owner_t acl = linuxacl::TextToAcl(sample);
        EXPECT_EQ(linuxacl::AclToText(acl.get()), sample);
    }
}

TEST(LinuxAclTest, TextToAclEdgeCases) {
    const linuxacl::acl_owner_t empty = linuxacl::TextToAcl("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(::acl_entries(empty.get()), 0);
    EXPECT_EQ(linuxacl::AclToText(empty.get()), "");
    EXPECT_EQ(testsupport::FailureOf([] { linuxacl::AclToText(nullptr); }),
              "Invalid acl storage.\nFailed to convert ACL data to text");

    // Anything but "1" grants nothing.
    EXPECT_EQ(linuxacl::AclToText(linuxacl::TextToAcl("1::rwx|4::1x1|32:ignored:100").get()),
              "1::000|4::101|32::100");

    struct SBad {
        std::string text;
        std::string entry;
        std::string failure;
    };
    const SBad bad[] = {
        {"1::110|4:100|32::100", "4:100", "Exactly 3 arguments are expected."},
        {"1::110|4::100:1|32::100", "4::100:1", "Exactly 3 arguments are expected."},
        {"1::110|", "", "Exactly 3 arguments are expected."},
        {"1::110||32::100", "", "Exactly 3 arguments are expected."},
        {"1::11", "1::11", "Exactly 3 permission flags are expected."},
        {"1::1100", "1::1100", "Exactly 3 permission flags are expected."},
    };
    for (const SBad& c : bad) {
        const logging::log_capture_t capture;
        EXPECT_EQ(testsupport::FailureOf([&] { linuxacl::TextToAcl(c.text); }),
                  c.failure + "\nFailed to convert ACL entry from text [" + c.entry +
                      "]\nFailed to convert ACL data from text [" + c.text + "]")
            << c.text;
        const std::string log = capture.GetText();
        EXPECT_NE(log.find("WARN|"), std::string::npos) << log;
        EXPECT_NE(log.find("Invalid ACL data: " + c.text), std::string::npos) << log;
    }
    // An unknown tag is libacl's to refuse.
    const std::string unknownTag = testsupport::FailureOf([] { linuxacl::TextToAcl("3::111"); });
    EXPECT_NE(unknownTag.find("Unable to set tag."), std::string::npos) << unknownTag;
}

TEST(LinuxAclTest, ReadBothAcls) {
    const testsupport::TempDir dir("acl");
    const std::string file = MakeFile(dir, "f", 0640);
    const std::string folder = dir / "d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
    ::chmod(folder.c_str(), 0750);

    const CPosixAclValue ofFile = linuxacl::ReadAcl(file);
    EXPECT_EQ(ofFile.GetAccess(), CPosixAclValue::SAclText("1::110|4::100|32::000"));
    EXPECT_FALSE(ofFile.GetDefault().IsPresent());

    const CPosixAclValue ofFolder = linuxacl::ReadAcl(folder);
    EXPECT_EQ(ofFolder.GetAccess(), CPosixAclValue::SAclText("1::111|4::101|32::000"));
    EXPECT_EQ(ofFolder.GetDefault(), CPosixAclValue::SAclText(""));

    ASSERT_TRUE(SetFacl({"-d", "-m", "u::rwx,g::r-x,o::---,u:65534:rwx", folder}));
    EXPECT_EQ(linuxacl::ReadAcl(folder).GetDefault().GetText(), "1::111|2:65534:111|4::101|16::111|32::000");

    EXPECT_FALSE(linuxacl::ReadAcl(dir / "missing", linuxacl::EAclType::Access).IsPresent());
    EXPECT_FALSE(linuxacl::ReadAcl(file, linuxacl::EAclType::None).IsPresent());
    EXPECT_EQ(
        testsupport::FailureOf([&] { linuxacl::ReadAcl(file, static_cast<linuxacl::EAclType::type>(7)); }),
        "Unknown AclType value: 7");
    const std::string missing = testsupport::FailureOf([&] { linuxacl::ReadAcl(dir / "missing"); });
    EXPECT_NE(missing.find("Unable to get ACL for path: [" + dir / "missing" + "]."), std::string::npos)
        << missing;
}

// Both parts of a file on a ramfs (no ACLs there), in a child with a mount namespace of its own:
// 0 both absent, 1 a part present, 2 the read failed, 77 mounting is not allowed here.
int ReadOnRamfs(const std::string& mountPoint) {
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("zu_ramfs", mountPoint.c_str(), "ramfs", 0, nullptr) != 0) return 77;
    const std::string file = mountPoint + "/f";
    const std::string folder = mountPoint + "/d";
    if (::close(::creat(file.c_str(), 0644)) != 0 || ::mkdir(folder.c_str(), 0755) != 0) return 2;
    try {
        for (const std::string& path : {file, folder}) {
            const CPosixAclValue value = linuxacl::ReadAcl(path);
            if (value.GetAccess().IsPresent() || value.GetDefault().IsPresent()) return 1;
            if (linuxacl::HasExtendedAcl(path, linuxacl::GetFileMode(path))) return 1;
            // Writing is no failure either.
            linuxacl::WriteAcl(path, CPosixAclValue(CPosixAclValue::SAclText("1::111|4::101|32::101"),
                                                    CPosixAclValue::SAclText("")));
        }
    } catch (...) {
        return 2;
    }
    return 0;
}

TEST(LinuxAclTest, FileSystemWithoutAclsHasNone) {
    const testsupport::TempDir dir("acl");
    const std::string mountPoint = dir / "ramfs";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(ReadOnRamfs(mountPoint));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace with a ramfs allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LinuxAclTest, WriteBothAcls) {
    const testsupport::TempDir dir("acl");
    const std::string folder = dir / "d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
    ASSERT_TRUE(SetFacl({"-m", "u:65534:r-x", folder}));
    ASSERT_TRUE(SetFacl({"-d", "-m", "u::rwx,g::---,o::---", folder}));
    const std::string before = GetFacl(folder);

    linuxacl::WriteAcl(folder, CPosixAclValue());
    EXPECT_EQ(GetFacl(folder), before);

    linuxacl::WriteAcl(folder,
                       CPosixAclValue(CPosixAclValue::SAclText("1::111|2:65534:111|4::000|16::111|32::000"),
                                      CPosixAclValue::SAclText("")));
    EXPECT_EQ(GetFacl(folder), "user::rwx\nuser:65534:rwx\ngroup::---\nmask::rwx\nother::---\n");
    // The present, empty default text removed the default ACL.
    EXPECT_EQ(GetFacl(folder, true), "");

    const std::string file = MakeFile(dir, "f", 0600);
    linuxacl::WriteAcl(file, CPosixAclValue(CPosixAclValue::SAclText("1::110|4::100|32::100"),
                                            CPosixAclValue::SAclText("1::111")));
    EXPECT_EQ(GetFacl(file), "user::rw-\ngroup::r--\nother::r--\n");

    // The kernel judges: a named entry without a mask is refused.
    const std::string refused = testsupport::FailureOf([&] {
        linuxacl::WriteAcl(file, linuxacl::EAclType::Access,
                           CPosixAclValue::SAclText("1::110|2:65534:100|4::100|32::100"));
    });
    EXPECT_NE(refused.find("Failed to apply ACL data to file '" + file + "'."), std::string::npos) << refused;
}

TEST(LinuxAclTest, ExtendedAcl) {
    const testsupport::TempDir dir("acl");
    const std::string file = MakeFile(dir, "f", 0644);
    EXPECT_FALSE(linuxacl::HasExtendedAcl(file, linuxacl::GetFileMode(file)));
    // Against another mode the ACL says more than the bits.
    EXPECT_TRUE(linuxacl::HasExtendedAcl(file, S_IFREG | 0600));
    ASSERT_TRUE(SetFacl({"-m", "u:65534:r--", file}));
    EXPECT_TRUE(linuxacl::HasExtendedAcl(file, linuxacl::GetFileMode(file)));

    const std::string folder = dir / "d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ::chmod(folder.c_str(), 0755);
    EXPECT_FALSE(linuxacl::HasExtendedAcl(folder, linuxacl::GetFileMode(folder)));
    ASSERT_TRUE(SetFacl({"-d", "-m", "u::rwx,g::r-x,o::r-x", folder}));
    EXPECT_TRUE(linuxacl::HasExtendedAcl(folder, linuxacl::GetFileMode(folder)));

    const std::string missing = testsupport::FailureOf([&] { linuxacl::GetFileMode(dir / "missing"); });
    EXPECT_NE(missing.find("lstat64() failed."), std::string::npos) << missing;
    EXPECT_NE(missing.find(dir / "missing"), std::string::npos) << missing;
}

}  // namespace
