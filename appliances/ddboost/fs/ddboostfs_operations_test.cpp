#include "appliances/ddboost/fs/ddboostfs_operations.h"

#include <gtest/gtest.h>

#include <functional>

#include "appliances/ddboost/testing/context_env.h"
#include "fs/context/create_fs_operations.h"
#include "fs/ops/file_item.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "fs/symlink/symlink_data.h"
#include "os/fileinfo/file_type.h"
#include "tests/support/failure_of.h"

namespace fslib::ddboostfs {
namespace {

// Going through CDDBoostPath gives the text in the form the back-end itself produces, so results
// such as those of MergePath can be compared for plain equality.
std::string OpsPath(const std::wstring& path) {
    return ddboost::CDDBoostPath::Create(L"dd01", L"su1", path)->ToString();
}

using testsupport::FailureOf;

// The back-end as the framework reaches it: through its factory and the base interface.
struct ops_fixture_t {
    // Pooling is on unless a test turns it off; option1 stays false, so files open for writing
    // without the DSP state check.
    explicit ops_fixture_t(bool pooled = true) {
        SFsOperationsParams params;
        params.option1 = false;
        params.useConnectionPool = pooled;
        ddboostfs_operations_factory_t factory;
        ops = factory.Create(params);
        // The same object under its concrete type, needed because GetCacheEntryKeys is not part of
        // the base interface. A failed cast would leave it null, which the first test asserts
        // against.
        own = boost::dynamic_pointer_cast<ddboostfs_operations_t>(ops);
    }

    // Returns argument number arg of each recorded call with this name, in call order. The size of
    // the result is the number of such calls, so tests that only count pass index 0.
    std::vector<uint64_t> CallsOf(const std::string& name, uint32_t arg) {
        std::vector<uint64_t> values;
        for (uint64_t i = 0; i < env.standIn.call_count(); ++i)
            if (env.standIn.call_name(i) == name) values.push_back(env.standIn.call_arg(i, arg));
        return values;
    }

    // Must stay the first member: members are destroyed in reverse order, so the back-end and its
    // cached connections go while the environment still exists.
    ddboost::testing::context_env_t env;
    fs_operations_ptr_t ops;
    boost::shared_ptr<ddboostfs_operations_t> own;
};

TEST(DDBoostFsOperations, FactoryMakesANewObjectWithItsOwnCacheEachTime) {
    ops_fixture_t f;
    ASSERT_TRUE(f.own);
    ddboostfs_operations_factory_t factory;
    const auto other = factory.Create(SFsOperationsParams());
    // Compares the pointers. The cache is a plain member of the object, so two objects cannot
    // share one.
    EXPECT_NE(other, f.ops);
    EXPECT_EQ(GetPathPrefix(), "ddboost://");
    EXPECT_TRUE(IsDDBoostPath("DDBoost://dd01/su1/x"));
    EXPECT_FALSE(IsDDBoostPath("/tmp/x"));
    EXPECT_TRUE(f.ops->IsRenameSupported());
}

TEST(DDBoostFsOperations, RegisteredPathsReachTheBackEndThroughTheFramework) {
    RegisterDDBoostFsOperations();
    ddboost::testing::context_env_t env;
    // The fixture is not used here, since the object has to come from the registry lookup by path.
    // The upper-case prefix checks that this lookup ignores letter case.
    for (const std::string& path : {OpsPath(L"/a"), std::string("DDBOOST://dd01/su1/a")})
        EXPECT_NE(boost::dynamic_pointer_cast<ddboostfs_operations_t>(
                      CreateFsOperations(path, SFsOperationsParams())),
                  nullptr)
            << path;
}

TEST(DDBoostFsOperations, MetadataTakesEachTimeFromItsOwnField) {
    ops_fixture_t f;
    f.env.standIn.add_file("dd01", "su1", "/f.bin", "abcdefghij", 10, 0644);
    // The arguments run access, write, creation: 111, 333, 222. All three differ, so swapping any
    // two fields on the way would fail a check below.
    f.env.standIn.set_item_times("dd01", "su1", "/f.bin", 111, 333, 222);
    f.env.standIn.add_dir("dd01", "su1", "/d", 0755);

    // Selector 1 answers the default record without parsing or asking the appliance.
    for (const std::string& path : {OpsPath(L"/missing"), std::string("/tmp/not-ddboost")}) {
        f.env.standIn.reset_calls();
        // Only the low byte selects: 0x101 & 0xff is 1. The second path would be refused as
        // invalid with selector 0, as the end of this test shows, so getting a record proves it
        // was not parsed.
        const util::CFileInfo info = f.ops->GetFileMetadata(path, 0x101);
        EXPECT_EQ(info.FileType.value, util::ftUnknown) << path;
        EXPECT_FALSE(info.Name.present);
        EXPECT_FALSE(info.Size.present);
        EXPECT_EQ(f.env.standIn.call_count(), 0u);
    }

    const util::CFileInfo file = f.ops->GetFileMetadata(OpsPath(L"/f.bin"), 0);
    EXPECT_EQ(file.FileType.value, util::ftRegularFile);
    EXPECT_EQ(file.Name.value, "f.bin");
    EXPECT_EQ(file.Size.value, 10);
    EXPECT_EQ(file.FileMeta.CreationTime.GetRaw(), 222);
    EXPECT_EQ(file.FileMeta.LastWriteTime.GetRaw(), 333);
    EXPECT_EQ(file.FileMeta.LastAccessTime.GetRaw(), 111);
    EXPECT_EQ(f.ops->GetFileMetadata(OpsPath(L"/d"), 0).FileType.value, util::ftDirectory);

    EXPECT_NE(FailureOf([&] { f.ops->GetFileMetadata(OpsPath(L"/missing"), 0); }).find("was not found"),
              std::string::npos);
    EXPECT_NE(FailureOf([&] {
                  f.ops->GetFileMetadata("/tmp/not-ddboost", 0);
              }).find("Invalid DDBoost path: /tmp/not-ddboost."),
              std::string::npos);
}

TEST(DDBoostFsOperations, ListingRoundTripsNamesSizesAndTimes) {
    ops_fixture_t f;
    f.env.standIn.add_dir("dd01", "su1", "/d", 0755);
    f.env.standIn.add_dir("dd01", "su1", "/d/sub", 0755);
    f.env.standIn.add_file("dd01", "su1", "/d/a.bin", "abc", 3, 0644);
    f.env.standIn.set_item_times("dd01", "su1", "/d/a.bin", 10, 30, 20);
    f.env.standIn.set_item_times("dd01", "su1", "/d/sub", 40, 60, 50);
    f.env.standIn.add_dir("dd01", "su1", "/empty", 0755);

    // Keyed by name, so the test does not depend on the order of the listing.
    std::map<std::string, util::CFileInfo> byName;
    for (const util::CFileInfo& info : f.ops->EnumerateDirectoryContent(OpsPath(L"/d")))
        byName[info.Name.value] = info;
    ASSERT_EQ(byName.size(), 2u);
    const util::CFileInfo& a = byName.at("a.bin");
    EXPECT_EQ(a.FileType.value, util::ftRegularFile);
    EXPECT_EQ(a.Size.value, 3);
    EXPECT_EQ(a.FileMeta.CreationTime.GetRaw(), 20);
    EXPECT_EQ(a.FileMeta.LastWriteTime.GetRaw(), 30);
    EXPECT_EQ(a.FileMeta.LastAccessTime.GetRaw(), 10);
    const util::CFileInfo& sub = byName.at("sub");
    EXPECT_EQ(sub.FileType.value, util::ftDirectory);
    EXPECT_EQ(sub.FileMeta.CreationTime.GetRaw(), 50);
    EXPECT_EQ(sub.FileMeta.LastWriteTime.GetRaw(), 60);
    EXPECT_EQ(sub.FileMeta.LastAccessTime.GetRaw(), 40);

    // An empty directory gives an empty list, not a failure.
    EXPECT_TRUE(f.ops->EnumerateDirectoryContent(OpsPath(L"/empty")).empty());
}

TEST(DDBoostFsOperations, DirectoryRemovalsPassTheirTimeOuts) {
    ops_fixture_t f;
    // Each row holds one way to remove a directory and the calls it must cause: statusTimeouts
    // lists the time-out argument of each ddp_rmdir_rf_status call, plainRemovals counts ddp_rmdir
    // calls. The recursive ways differ in time-out, 1814400000 against 60000, and the
    // single-element lists also require exactly one status call.
    const struct {
        const char* name;
        std::function<void(fs_operations_t&, const std::string&)> remove;
        std::vector<uint64_t> statusTimeouts;
        size_t plainRemovals;
    } cases[] = {
        {"DeleteDir recursive", [](auto& ops, const auto& p) { ops.DeleteDir(p, true); }, {1814400000}, 0},
        {"DeleteDir plain", [](auto& ops, const auto& p) { ops.DeleteDir(p, false); }, {}, 1},
        {"RemoveDirRecursive", [](auto& ops, const auto& p) { ops.RemoveDirRecursive(p); }, {60000}, 0},
    };
    for (const auto& c : cases) {
        // Added again for each case because the case before removed it; the reset then leaves only
        // the removal's own calls to count.
        f.env.standIn.add_dir("dd01", "su1", "/d", 0755);
        f.env.standIn.reset_calls();
        c.remove(*f.ops, OpsPath(L"/d"));
        // Kind 0 means that nothing is left at the path; a file answers 1.
        EXPECT_EQ(f.env.standIn.item_kind("dd01", "su1", "/d"), 0) << c.name;
        EXPECT_EQ(f.CallsOf("ddp_rmdir_rf_status", 3), c.statusTimeouts) << c.name;
        EXPECT_EQ(f.CallsOf("ddp_rmdir", 0).size(), c.plainRemovals) << c.name;
    }
}

TEST(DDBoostFsOperations, EmptyFileItemRefusesAnExistingFileAndFreesItsConnection) {
    ops_fixture_t f;
    f.env.standIn.add_file("dd01", "su1", "/e.bin", "abc", 3, 0644);
    f.env.standIn.reset_calls();
    const std::string exists = FailureOf([&] { f.ops->CreateEmptyFileItem(OpsPath(L"/e.bin")); });
    EXPECT_NE(exists.find("DDBoost file already exist. Path: ["), std::string::npos) << exists;
    // The refusal comes before any open, so the old content cannot have been touched. With no
    // buffer, read_item still gives the length, 3 for "abc".
    EXPECT_TRUE(f.CallsOf("ddp_open_file", 0).empty());
    EXPECT_EQ(f.env.standIn.read_item("dd01", "su1", "/e.bin", nullptr, 0), 3u);

    f.ops->CreateEmptyFileItem(OpsPath(L"/n.bin"));
    EXPECT_EQ(f.env.standIn.item_kind("dd01", "su1", "/n.bin"), 1);
    EXPECT_EQ(f.env.standIn.read_item("dd01", "su1", "/n.bin", nullptr, 0), 0u);
    // The entry is idle again: the next cached call reuses it instead of growing the list.
    EXPECT_TRUE(f.ops->IsObjectExist(OpsPath(L"/n.bin")));
    // One entry after three cached calls, the first of which failed: the refused creation must
    // have given its connection back too.
    EXPECT_EQ(f.own->GetCacheEntryKeys().size(), 1u);

    // A live item keeps its entry: a second call grows the list.
    const file_item_ptr_t item = f.ops->OpenFileItem4Read(OpsPath(L"/n.bin"));
    // The open item took the one idle entry, so this call needs another and the list goes from 1
    // to 2. The item has to stay in scope until the count is checked.
    EXPECT_TRUE(f.ops->IsObjectExist(OpsPath(L"/e.bin")));
    EXPECT_EQ(f.own->GetCacheEntryKeys().size(), 2u);
}

TEST(DDBoostFsOperations, PoolingOffKeepsNoEntry) {
    ops_fixture_t f(false);
    // The steps form a chain, each using what the one before left: directory, file in it, file
    // moved one level up, file deleted. The key list is checked last, so it covers every kind of
    // call made here.
    f.ops->CreateDir(OpsPath(L"/p/q"));
    EXPECT_TRUE(f.ops->IsObjectExist(OpsPath(L"/p/q")));
    f.ops->CreateEmptyFileItem(OpsPath(L"/p/q/r.bin"));
    f.ops->RenameFile(OpsPath(L"/p/q/r.bin"), OpsPath(L"/p/s.bin"));
    f.ops->DeleteFile(OpsPath(L"/p/s.bin"));
    EXPECT_FALSE(f.ops->IsObjectExist(OpsPath(L"/p/s.bin")));
    EXPECT_TRUE(f.own->GetCacheEntryKeys().empty());
}

TEST(DDBoostFsOperations, MergePathJoinsOnTheSameUnit) {
    ops_fixture_t f;
    EXPECT_EQ(f.ops->MergePath(OpsPath(L"/dir"), "file"), OpsPath(L"/dir/file"));
    // A trailing slash on the base must not be doubled in the result.
    EXPECT_EQ(f.ops->MergePath(OpsPath(L"/dir/"), "file"), OpsPath(L"/dir/file"));
    // Without the prefix the base does not parse. The failure text must carry both the parser's
    // reason and the outer message naming the two parts.
    const std::string failure = FailureOf([&] { f.ops->MergePath("dd01/su1/dir", "file"); });
    EXPECT_NE(failure.find("Invalid DDBoost path: dd01/su1/dir."), std::string::npos) << failure;
    EXPECT_NE(failure.find("Failed to merge ddboost path. Prefix: [dd01/su1/dir], Suffix: [file]"),
              std::string::npos)
        << failure;
}

TEST(DDBoostFsOperations, UnsupportedOperationsRefuse) {
    ops_fixture_t f;
    const std::string path = OpsPath(L"/x");
    EXPECT_NE(FailureOf([&] {
                  f.ops->OpenDisk4Read(path);
              }).find("DDBoost FS doesn't support disk operations. Disk path: [" + path + "]."),
              std::string::npos);
    CSymlinkData link;
    EXPECT_NE(FailureOf([&] { f.ops->CreateSymLink(path, link); }).find("Not supported."), std::string::npos);
    // Answers false instead of throwing, unlike CreateSymLink, so code that probes paths for links
    // can go on.
    EXPECT_FALSE(f.ops->TryGetSymLinkInfo(path, link));
    // The back-end does not override the asynchronous calls; these answers come from the base
    // class.
    EXPECT_NE(FailureOf([&] { f.ops->OpenFile4ReadAsync(path, nullptr); }).find("not implemented"),
              std::string::npos);
    EXPECT_FALSE(f.ops->IsFileAsyncReadSupported(path));
}

TEST(DDBoostFsOperations, StreamsReachTheFile) {
    ops_fixture_t f;
    const std::string path = OpsPath(L"/s.bin");
    {
        // Close, and then the end of the block, drop the writer's handle before the file is opened
        // for reading on another connection.
        const auto out = f.ops->CreateNewFile(path, 4, false);
        out->Write("wxyz", 4);
        out->Close();
    }
    const auto in = f.ops->OpenFile4Read(path);
    char bytes[4] = {};
    EXPECT_EQ(in->Read(bytes, 4), 4u);
    EXPECT_EQ(std::string(bytes, 4), "wxyz");
    // The file exists by now and overwrite is false, so creation must fail. Only the fact of a
    // failure is checked, not its text.
    EXPECT_NE(FailureOf([&] { f.ops->CreateNewFile(path, 4, false); }), testsupport::kNoFailure);
    EXPECT_TRUE(f.ops->GetBackupMedia());
}

}  // namespace
}  // namespace fslib::ddboostfs
