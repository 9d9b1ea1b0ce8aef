/*
 * Runs the mount-mapped operations against temporary directories that stand in for mounted
 * exports, so no NFS server is needed. Share paths reach the local directory through a lookup
 * function: a fixture binds it to a context of its own, one test passes a lambda that maps
 * nothing, and the last test goes through the factory and the process context. Results are checked
 * both through the operations and directly on the local files, which shows where a mapped path
 * really lands. Log capture counts the mapping attempts, and failure texts tell which path was
 * refused.
 */
#include "fs/hostfs/mount_hostfs_operations.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "logging/log_capture.h"
#include "options/context/common_lib_ctx.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace mount_hostfs_operations_test {

using fslib::CSymlinkData;
using fslib::hostfs::mount_hostfs_operations_t;
using testsupport::FailureOf;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The values go in unescaped, so none may contain a double quote. The disk part is given without a
// leading slash.
std::string LinkForm(const std::string& host, const std::string& mount, const std::string& disk) {
    return "nfs://<nfs host=\"" + host + "\" mount=\"" + mount + "\" disk=\"" + disk + "\"/>";
}

// Share-path mappings of a context of the test's own, so that the process context's stay as they are.
struct fixture_t {
    fixture_t() {
        context->SetLinuxPathsMapping("nfs3://filer:/export", mounted.Path().string(), '/', false);
        // The mount point ends in a slash here and not above; the tests expect the same local path
        // from both, with a single slash at the join.
        context->SetLinuxPathsMapping("nfs://filer:/export", mounted.Path().string() + "/", '/', false);
    }
    fslib::hostfs::mount_point_lookup_t Lookup() {
        // The lambda holds its own reference to the context, so the operations can keep the lookup
        // without depending on the fixture's member.
        return [context = context](const std::string& share) {
            return context->GetNativeLinuxMountPoint(share);
        };
    }

    testsupport::TempDir mounted{"nfsmount"};
    boost::shared_ptr<CCommonLibCtx> context = boost::make_shared<CCommonLibCtx>();
};

// The steps build on each other: the directory made first holds the file that is then written,
// read, renamed and finally deleted with it.
TEST(MountHostfsOperations, MappedPathsOperateBelowTheMountPoint) {
    fixture_t f;
    const std::string root = f.mounted.Path().string();
    mount_hostfs_operations_t hostForm(false, f.Lookup());
    mount_hostfs_operations_t linkForm(true, f.Lookup());
    EXPECT_EQ(hostForm.MapPath("nfs3://filer:/export/dir/file.txt"), root + "/dir/file.txt");
    EXPECT_EQ(linkForm.MapPath(LinkForm("filer", "/export", "dir/file.txt")), root + "/dir/file.txt");

    // Capturing starts after the MapPath calls above, so the single line counted belongs to
    // CreateDir: one operation maps its path once.
    logging::log_capture_t capture;
    hostForm.CreateDir("nfs3://filer:/export/dir");
    EXPECT_EQ(capture.CountLinesWith("Trying to open linux direct nfs disk, path: nfs3://filer:/export"), 1u)
        << capture.GetText();
    // The returned stream is a temporary that is released at the end of this statement, before the
    // file is read back from the local path.
    hostForm.CreateNewFile("nfs3://filer:/export/dir/file.txt", 0, false)->Write("served", 6);
    EXPECT_EQ(testsupport::ReadFile(root + "/dir/file.txt"), "served");
    // Written through the host form and read through the link form: both names lead to the same
    // local file.
    const auto stream = linkForm.OpenFile4Read(LinkForm("filer", "/export", "dir/file.txt"));
    char text[6] = {};
    EXPECT_EQ(stream->Read(text, 6), 6u);
    EXPECT_EQ(std::string(text, 6), "served");
    EXPECT_TRUE(linkForm.IsObjectExist(LinkForm("filer", "/export", "dir")));
    // A set makes the comparison independent of the order of enumeration; an extra entry such as
    // ".." would still fail it.
    std::set<std::string> names;
    for (const auto& info : hostForm.EnumerateDirectoryContent("nfs3://filer:/export/dir"))
        names.insert(info.Name.value);
    EXPECT_EQ(names, std::set<std::string>{"file.txt"});
    EXPECT_EQ(hostForm.GetFileMetadata("nfs3://filer:/export/dir/file.txt", 0).Size.value, 6);
    // The expected value comes from the host operations on the same local file, so the check holds
    // whichever answer they give.
    EXPECT_EQ(hostForm.IsFileAsyncReadSupported("nfs3://filer:/export/dir/file.txt"),
              fslib::hostfs::hostfs_operations_t(false).IsFileAsyncReadSupported(root + "/dir/file.txt"));

    hostForm.RenameFile("nfs3://filer:/export/dir/file.txt", "nfs3://filer:/export/dir/moved.txt");
    EXPECT_EQ(testsupport::ReadFile(root + "/dir/moved.txt"), "served");
    // A disk path cannot climb out of the export.
    EXPECT_TRUE(Has(FailureOf([&] { hostForm.MapPath("nfs3://filer:/export/../../etc/passwd"); }),
                    "too many parent nodes"));

    // A directory link becomes a file link to the mapped target.
    hostForm.CreateSymLink("nfs3://filer:/export/dir.lnk",
                           CSymlinkData(CSymlinkData::kPosixDirLink, "nfs3://filer:/export/dir"));
    // The link stores the local path of its target, not the NFS path; readlink adds the newline.
    EXPECT_EQ(testsupport::RunCommand({"readlink", root + "/dir.lnk"}).out, root + "/dir\n");
    CSymlinkData found;
    EXPECT_TRUE(hostForm.TryGetSymLinkInfo("nfs3://filer:/export/dir.lnk", found));
    EXPECT_EQ(found.GetPosixTarget(), root + "/dir");

    hostForm.DeleteFile("nfs3://filer:/export/dir.lnk");
    // The directory still holds moved.txt, so the recursive flag matters here.
    hostForm.DeleteDir("nfs3://filer:/export/dir", true);
    EXPECT_FALSE(hostForm.IsObjectExist("nfs3://filer:/export/dir"));
    EXPECT_EQ(FailureOf([&] { hostForm.RemoveDirRecursive("nfs3://filer:/export"); }),
              "Method fs_operations_t::RemoveDirRecursive is not implemented.");
}

TEST(MountHostfsOperations, WithoutAMappingEveryPathOperationFails) {
    // No mapping at all: the lookup gives the share path back.
    mount_hostfs_operations_t ops(false, [](const std::string& share) { return share; });
    const std::string path = "nfs3://filer:/export/f";
    // The message names the share only: the disk part "/f" of the path is left out.
    const std::string expected = "Failed to find native linux mount path for NFS: nfs3://filer:/export";
    // The target is the same unmapped path, so CreateSymLink gives the expected text whichever of
    // its two paths is mapped first; RenameFile gets the same path twice for the same reason.
    CSymlinkData link(CSymlinkData::kPosixFileLink, path);
    const std::vector<std::function<void()>> operations = {
        [&] { ops.OpenFile4Read(path); },
        [&] { ops.OpenFile4ReadWithoutWriteShare(path); },
        [&] { ops.OpenDisk4Read(path); },
        [&] { ops.OpenFile4Write(path, 1); },
        [&] { ops.OpenFile4ReadAsync(path, {}); },
        [&] { ops.OpenFile4ReadAsyncWithoutWriteShare(path, {}); },
        [&] { ops.CreateNewFile(path, 1, true); },
        [&] { ops.IsFileAsyncReadSupported(path); },
        [&] { ops.CreateDir(path); },
        [&] { ops.DeleteDir(path, true); },
        [&] { ops.IsObjectExist(path); },
        [&] { ops.DeleteFile(path); },
        [&] { ops.RenameFile(path, path); },
        [&] { ops.GetFileMetadata(path, 0); },
        [&] { ops.SetFileMetadata(util::CFileInfo(), path); },
        [&] { ops.TryGetSymLinkInfo(path, link); },
        [&] { ops.CreateSymLink(path, link); },
        [&] { ops.EnumerateDirectoryContent(path); },
        [&] { ops.CreateNewFileItem(path); },
        [&] { ops.CreateEmptyFileItem(path); },
        [&] { ops.OpenFileItem4Read(path); },
        [&] { ops.OpenFileItem4Write(path); },
    };
    // The index printed on a mismatch counts from 0 in the list above, so 12 is RenameFile.
    for (size_t i = 0; i < operations.size(); ++i)
        EXPECT_EQ(FailureOf(operations[i]), expected) << i;
    // These calls take no path, so they work without a mapping. For the last one only the absence
    // of a failure is checked.
    EXPECT_TRUE(ops.IsRenameSupported());
    EXPECT_TRUE(ops.GetBackupMedia());
    ops.IsAsyncIoSupported();
}

TEST(MountHostfsOperations, TheSecondPathIsMappedFirst) {
    fixture_t f;
    mount_hostfs_operations_t ops(false, f.Lookup());
    const std::string source = f.mounted.WriteFile("kept.txt", "k");
    logging::log_capture_t capture;
    const std::string failure =
        FailureOf([&] { ops.RenameFile("nfs3://filer:/export/kept.txt", "nfs3://other:/export/x"); });
    // This text differs from the one in the previous test because the context's lookup itself
    // fails for an unknown share, whereas the lambda there handed the share path back.
    EXPECT_TRUE(
        Has(failure, "Failed to find native Linux mount point for share path: [nfs3://other:/export]"))
        << failure;
    EXPECT_EQ(testsupport::ReadFile(source), "k");
    // One attempt is logged, the failing one for the new path; mapping the current path first
    // would have logged two.
    EXPECT_EQ(capture.CountLinesWith("Trying to open linux direct nfs disk"), 1u) << capture.GetText();
    // The link target likewise: nothing is created when it cannot be mapped.
    EXPECT_TRUE(Has(FailureOf([&] {
                        ops.CreateSymLink("nfs3://filer:/export/l", CSymlinkData(CSymlinkData::kPosixFileLink,
                                                                                 "nfs3://other:/export/t"));
                    }),
                    "nfs3://other:/export"));
    EXPECT_FALSE(ops.IsObjectExist("nfs3://filer:/export/l"));
}

TEST(MountHostfsOperations, MergePathStaysAnNfsPath) {
    fixture_t f;
    mount_hostfs_operations_t hostForm(false, f.Lookup());
    mount_hostfs_operations_t linkForm(true, f.Lookup());
    const std::string root = f.mounted.Path().string();
    // The trailing slash of the base and the leading slash of the sub path collapse into one.
    const std::string merged = hostForm.MergePath("nfs3://filer:/export/dir/", "/sub/x.txt");
    EXPECT_EQ(merged, "nfs3://filer:/export/dir/sub/x.txt");
    EXPECT_EQ(hostForm.MapPath(merged), root + "/dir/sub/x.txt");
    const std::string linked = linkForm.MergePath(LinkForm("filer", "/export", "dir"), "sub");
    // Checked through MapPath, so the test doesn't depend on how the link form is spelled out.
    EXPECT_EQ(linkForm.MapPath(linked), root + "/dir/sub");
    EXPECT_TRUE(Has(FailureOf([&] { hostForm.MergePath("nfs3://filer:/export/dir", "a/../../x"); }),
                    "sub path [a/../../x]"));
}

TEST(MountHostfsOperations, TheNfsFactoryNeedsAMappingInTheProcessContext) {
    fslib::nfs::CNfsFsOperationsFactory factory;
    const auto context = CCommonLibCtx::Instance();
    // The process context is shared by the whole test program, so the failure can be checked only
    // while nothing has set a mapping yet.
    if (!context->IsLinuxPathsMappingSet()) {
        EXPECT_EQ(FailureOf([&] { factory.Create({}); }), "Failed to find native linux mount path for NFS");
    }
    testsupport::TempDir mounted("nfsmount");
    const std::string file = mounted.WriteFile("disk/a.txt", "process");
    // The mapping stays in the shared context after the test; a host name of its own keeps it
    // apart from the shares used above.
    context->SetLinuxPathsMapping("nfs://mount-ops-test-filer:/vol", mounted.Path().string(), '/', false);
    const auto ops = factory.Create({});
    // An assertion that stops the test, since the lines below dereference the pointer.
    ASSERT_TRUE(boost::dynamic_pointer_cast<mount_hostfs_operations_t>(ops));
    EXPECT_TRUE(ops->IsObjectExist(LinkForm("mount-ops-test-filer", "/vol", "disk/a.txt")));
    const auto stream = ops->OpenFile4Read(LinkForm("mount-ops-test-filer", "/vol", "disk/a.txt"));
    EXPECT_EQ(stream->GetFileSize(), 7u);
}

}  // namespace mount_hostfs_operations_test
