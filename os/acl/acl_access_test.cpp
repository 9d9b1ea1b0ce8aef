#include "os/acl/acl_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "logging/log_capture.h"
#include "os/acl/linux_acl.h"
#include "os/acl/testing/acl_test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

using acl_testing::GetFacl;
using acl_testing::MakeFile;
using acl_testing::SetFacl;

constexpr uid_t kNobody = 65534;

TEST(AclAccessTest, UserEntryIsSetNotAdded) {
    const testsupport::TempDir dir("aclgrant");
    const std::string file = MakeFile(dir, "f", 0640);
    linuxacl::SetUserAccess(file, kNobody, true, true, true, false, false);
    EXPECT_EQ(GetFacl(file), "user::rw-\nuser:65534:rwx\ngroup::r--\nmask::rwx\nother::---\n");
    // Read only now: the entry loses write and execute, and the mask follows.
    linuxacl::SetUserAccess(file, kNobody, true, false, false, false, false);
    EXPECT_EQ(GetFacl(file), "user::rw-\nuser:65534:r--\ngroup::r--\nmask::r--\nother::---\n");
    linuxacl::AddUserAccess(file, "nobody", false, true, false, false, false);
    EXPECT_EQ(GetFacl(file), "user::rw-\nuser:65534:-w-\ngroup::r--\nmask::rw-\nother::---\n");
}

TEST(AclAccessTest, DirectoryGetsTheEntryInBothAcls) {
    const testsupport::TempDir dir("aclgrant");
    const std::string plain = dir / "plain";
    const std::string withDefault = dir / "withDefault";
    ASSERT_EQ(::mkdir(plain.c_str(), 0750), 0);
    ASSERT_EQ(::mkdir(withDefault.c_str(), 0750), 0);
    ::chmod(plain.c_str(), 0750);
    ::chmod(withDefault.c_str(), 0750);
    ASSERT_TRUE(SetFacl({"-d", "-m", "u::rwx,g::---,o::---", withDefault}));

    linuxacl::SetUserAccess(plain, kNobody, true, false, true, false, false);
    // An empty default ACL becomes the new access ACL.
    EXPECT_EQ(GetFacl(plain), "user::rwx\nuser:65534:r-x\ngroup::r-x\nmask::r-x\nother::---\n");
    EXPECT_EQ(GetFacl(plain, true),
              "user::rwx\nuser:65534:r-x\ngroup::r-x\n"
              "mask::r-x\nother::---\n");
    linuxacl::SetUserAccess(withDefault, kNobody, true, false, true, false, false);
    EXPECT_EQ(GetFacl(withDefault, true),
              "user::rwx\nuser:65534:r-x\ngroup::---\n"
              "mask::r-x\nother::---\n");
}

TEST(AclAccessTest, RecursiveGrantSkipsLinksOrFollowsThemOnlyInsideTheTree) {
    for (const bool followLinks : {false, true}) {
        const testsupport::TempDir dir("aclgrant");
        const std::string outside = MakeFile(dir, "outside", 0600);
        const std::filesystem::path tree = dir.Path() / "tree";
        const std::string file = MakeFile(dir, "tree/file", 0600);
        const std::string deep = MakeFile(dir, "tree/sub/deep", 0600);
        std::filesystem::create_symlink(outside, tree / "to_outside");
        std::filesystem::create_symlink("sub/deep", tree / "to_inside");
        std::filesystem::create_symlink("missing", tree / "dangling");
        const std::string before = GetFacl(outside);

        const logging::log_capture_t capture;
        linuxacl::AddUserAccess(tree.string(), "nobody", true, false, false, true, followLinks);
        for (const std::string& granted : {tree.string(), (tree / "sub").string(), file, deep}) {
            EXPECT_NE(GetFacl(granted).find("user:65534:r--\n"), std::string::npos) << granted << followLinks;
        }
        EXPECT_EQ(GetFacl(outside), before) << "a link led the grant out of the tree";
        const bool warned = capture.GetText().find("Link [" + (tree / "to_outside").string() +
                                                   "] leads outside") != std::string::npos;
        EXPECT_EQ(warned, followLinks) << capture.GetText();
    }
}

TEST(AclAccessTest, LinkNamedItself) {
    const testsupport::TempDir dir("aclgrant");
    const std::string target = MakeFile(dir, "target", 0600);
    const std::string link = dir / "link";
    std::filesystem::create_symlink(target, link);
    const std::string before = GetFacl(target);
    linuxacl::SetUserAccess(link, kNobody, true, false, false, false, false);
    EXPECT_EQ(GetFacl(target), before);
    linuxacl::SetUserAccess(link, kNobody, true, false, false, false, true);
    EXPECT_NE(GetFacl(target).find("user:65534:r--\n"), std::string::npos);
}

TEST(AclAccessTest, UserGrantFailures) {
    const testsupport::TempDir dir("aclgrant");
    const std::string file = MakeFile(dir, "f", 0600);
    EXPECT_EQ(testsupport::FailureOf([&] {
                  linuxacl::AddUserAccess(file, "zu_no_such_user", true, false, false, false, false);
              }),
              "Success\nCan't get uid by user name 'zu_no_such_user'. User not found or an error happened\n"
              "Can't set user privileges via ACL");
    EXPECT_EQ(testsupport::FailureOf([&] {
                  linuxacl::AddUserAccess(dir / "missing", "nobody", true, false, false, false, false);
              }),
              "Can't add user ACL access to '" + dir / "missing" +
                  "'. Object doesn't exist\n"
                  "Can't set user privileges via ACL");
}

TEST(AclAccessTest, GroupGrantAddsToTheEntry) {
    const testsupport::TempDir dir("aclgrant");
    const std::string file = MakeFile(dir, "f", 0600);
    // A minimal ACL: no mask yet.
    linuxacl::AddGroupAccess(file, 65534, {linuxacl::EAclPermission::ReadData}, false);
    EXPECT_EQ(GetFacl(file), "user::rw-\ngroup::---\ngroup:65534:r--\nmask::r--\nother::---\n");
    linuxacl::AddGroupAccess(
        file, 65534, {linuxacl::EAclPermission::AppendData, linuxacl::EAclPermission::Execute}, false);
    EXPECT_EQ(GetFacl(file), "user::rw-\ngroup::---\ngroup:65534:rwx\nmask::rwx\nother::---\n");

    const std::string folder = dir / "d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(SetFacl({"-d", "-m", "u::rwx,g::---,o::---", folder}));
    linuxacl::AddGroupAccess(folder, 65534, {linuxacl::EAclPermission::ListDirectory}, true);
    EXPECT_EQ(GetFacl(folder, true),
              "user::rwx\ngroup::---\ngroup:65534:r--\nmask::r--\n"
              "other::---\n");

    EXPECT_EQ(testsupport::FailureOf([&] {
                  linuxacl::AddGroupAccess(dir / "missing", 65534, {linuxacl::EAclPermission::ReadData},
                                           false);
              }),
              "File not found\nFailed to add group ACL to file " + dir / "missing" + ".");
}

TEST(AclAccessTest, PlatformPermissions) {
    const acl_perm_t expected[] = {ACL_READ,  ACL_READ,  ACL_WRITE, ACL_WRITE, ACL_EXECUTE, ACL_READ,
                                   ACL_WRITE, ACL_WRITE, ACL_WRITE, ACL_WRITE, ACL_READ,    ACL_WRITE,
                                   ACL_READ,  ACL_WRITE, ACL_READ,  ACL_WRITE, ACL_WRITE,   ACL_WRITE};
    for (int value = 0; value < 18; ++value) {
        EXPECT_EQ(linuxacl::ToPlatformPermission(static_cast<linuxacl::EAclPermission>(value)),
                  expected[value])
            << value;
    }
    EXPECT_EQ(testsupport::FailureOf(
                  [] { linuxacl::ToPlatformPermission(static_cast<linuxacl::EAclPermission>(18)); }),
              "Unknown AclPermission value: 18");
    EXPECT_EQ(linuxacl::GetAclTypeFor(false), ACL_TYPE_ACCESS);
    EXPECT_EQ(linuxacl::GetAclTypeFor(true), ACL_TYPE_DEFAULT);
    EXPECT_EQ(linuxacl::ValueOf(linuxacl::DirectoryAclType), linuxacl::EAclType::Default);
    const std::string absent = testsupport::FailureOf([] { linuxacl::ValueOf(std::nullopt); });
    EXPECT_EQ(absent, "Parameter is not available. Type: [linuxacl::EAclType::type]");
}

}  // namespace
