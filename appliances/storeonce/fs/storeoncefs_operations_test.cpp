#include "appliances/storeonce/fs/storeoncefs_operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "appliances/storeonce/testing/store_once_storage.h"
#include "core/exc/not_impl_exc.h"
#include "fs/context/create_fs_operations.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "fs/ops/fs_operations_factory.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace {

using storeoncetest::CStoreOnceStorage;
using testing::HasSubstr;

// Ends before the path inside the store, so the tests append one that begins with a slash.
const std::string kRoot = "storeonce://so-a:S@";

// Goes through the factory but not through the file-system context, so a test that uses this needs
// no registration first.
fslib::fs_operations_ptr_t MakeOperations(bool logOperations = true) {
    fslib::CDefaultFsOperationsFactory<fslib::storeoncefs::storeoncefs_operations_t> factory;
    fslib::SFsOperationsParams params;
    params.logOperations = logOperations;
    return factory.Create(params);
}

// Name -> "f<size>" for a file, "d" for a directory.
std::map<std::string, std::string> Listing(fslib::fs_operations_t& operations, const std::string& path) {
    // Keyed by name, so the comparison does not depend on the order in which the listing returns
    // its entries.
    std::map<std::string, std::string> entries;
    for (const auto& entry : operations.EnumerateDirectoryContent(path)) {
        EXPECT_TRUE(entry.Name.present && entry.Size.present && entry.FileType.present);
        if (entry.IsDirectory()) {
            EXPECT_EQ(entry.Size.value, 0);
            // No object stands behind a directory, so its times must be recognisable as unset and
            // not show some default date.
            EXPECT_FALSE(entry.FileMeta.CreationTime.IsValid());
            EXPECT_FALSE(entry.FileMeta.LastWriteTime.IsValid());
            // A name that is already there makes emplace return false, which is how a directory
            // listed twice is caught.
            EXPECT_TRUE(entries.emplace(entry.Name.value, "d").second) << entry.Name.value << " twice";
        } else {
            EXPECT_EQ(entry.FileMeta.LastAccessTime, entry.FileMeta.LastWriteTime);
            EXPECT_TRUE(entries.emplace(entry.Name.value, "f" + std::to_string(entry.Size.value)).second);
        }
    }
    return entries;
}

TEST(StoreOnceFsOperations, PrefixIsTheSchemeText) {
    EXPECT_EQ(fslib::storeoncefs::GetPathPrefix(), "storeonce://");
}

TEST(StoreOnceFsOperations, RegisteredPathsReachTheBackEndThroughTheFramework) {
    // Has to come before CreateFsOperations, which finds the back-end by the prefix registered
    // here.
    fslib::storeoncefs::RegisterStoreOnceFsOperations();
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|d|x", 5);
    for (const std::string& root : {kRoot, std::string("STOREONCE://so-a:S@")}) {
        const auto operations = fslib::CreateFsOperations(root + "/d/x", fslib::SFsOperationsParams());
        // The cast shows that the context picked this back-end; a non-null result alone would not
        // tell which one answered.
        ASSERT_NE(boost::dynamic_pointer_cast<fslib::storeoncefs::storeoncefs_operations_t>(operations),
                  nullptr);
        EXPECT_TRUE(operations->IsObjectExist(root + "/d/x"));
    }
}

TEST(StoreOnceFsOperations, ListingShowsDirectObjectsAndEachDirectoryOnce) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|a", 3);
    storage.StandIn().AddObject("S", "|d|x", 5);
    // Two objects share the directory e, so a listing of /d that failed to merge them would show e
    // twice.
    storage.StandIn().AddObject("S", "|d|e|y", 7);
    storage.StandIn().AddObject("S", "|d|e|z", 9);
    auto operations = MakeOperations();

    using Entries = std::map<std::string, std::string>;
    // Seen from the root, x, y and z all fold into d; seen from /d, y and z fold into e. A closing
    // slash or an upper-case scheme changes nothing.
    const struct {
        std::string path;
        Entries expected;
    } cases[] = {
        {kRoot + "/", Entries{{"a", "f3"}, {"d", "d"}}},
        {kRoot + "/d", Entries{{"x", "f5"}, {"e", "d"}}},
        {kRoot + "/d/e/", Entries{{"y", "f7"}, {"z", "f9"}}},
        {"STOREONCE://so-a:S@/d/e", Entries{{"y", "f7"}, {"z", "f9"}}},
        {kRoot + "/empty", Entries{}},
        {kRoot + "/a", Entries{}},  // a file lists nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(Listing(*operations, c.path), c.expected) << c.path;

    // A single object's metadata must agree with its entry in a listing: the name is x, without
    // the directory.
    const auto metadata = operations->GetFileMetadata(kRoot + "/d/x", 0);
    EXPECT_EQ(metadata.Name.value, "x");
    EXPECT_EQ(metadata.Size.value, 5);
    EXPECT_TRUE(metadata.IsRegularFile());
    EXPECT_EQ(metadata.FileMeta.LastAccessTime, metadata.FileMeta.LastWriteTime);
}

TEST(StoreOnceFsOperations, DirectoriesExistThroughTheirObjectsOnly) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|d|x", 5);
    auto operations = MakeOperations();

    // No object has the key |d; the directory exists because |d|x lies below it.
    EXPECT_TRUE(operations->IsObjectExist(kRoot + "/d"));
    EXPECT_TRUE(operations->IsObjectExist("StoreOnce://so-a:S@/d/x"));
    EXPECT_EQ(testsupport::FailureOf([&] { operations->GetFileMetadata(kRoot + "/d", 0); }),
              "File '" + kRoot + "/d' was not found.");

    // CreateDir succeeds without storing anything, so the directory is still absent afterwards and
    // appears once f is created in it.
    operations->CreateDir(kRoot + "/new");
    EXPECT_FALSE(operations->IsObjectExist(kRoot + "/new"));
    operations->CreateEmptyFileItem(kRoot + "/new/f");
    EXPECT_TRUE(operations->IsObjectExist(kRoot + "/new"));
    EXPECT_EQ(storage.Data("|new|f").size(), 0u);

    // An empty directory: nothing to delete either way.
    operations->DeleteDir(kRoot + "/none", false);
    operations->DeleteDir(kRoot + "/none", true);
    EXPECT_EQ(testsupport::FailureOf([&] { operations->DeleteDir(kRoot + "/d", false); }),
              "StoreOnce directory not empty. Path: [" + kRoot + "/d]");
    // The refusal must come before anything is deleted, so x is still there.
    EXPECT_TRUE(storage.StandIn().HasObject("S", "|d|x"));
    operations->DeleteDir(kRoot + "/d", true);
    EXPECT_FALSE(storage.StandIn().HasObject("S", "|d|x"));
    // With its last object gone the directory is gone too, without a step of its own.
    EXPECT_FALSE(operations->IsObjectExist(kRoot + "/d"));

    operations->DeleteFile(kRoot + "/new/f");
    EXPECT_FALSE(storage.StandIn().HasObject("S", "|new|f"));
}

TEST(StoreOnceFsOperations, MergePathJoinsOneLevel) {
    // No storage is set up, because joining paths does not reach the store.
    auto operations = MakeOperations();
    for (const std::string& base : {kRoot + "/d", kRoot + "/d/", std::string("STOREONCE://so-a:S@/d")})
        EXPECT_EQ(operations->MergePath(base, "x"), kRoot + "/d/x") << base;
    // A path of another scheme is refused, not joined as plain text.
    EXPECT_THAT(testsupport::FailureOf([&] { operations->MergePath("ddboost://h/s/d", "x"); }),
                HasSubstr("Invalid HP StoreOnce path: ddboost://h/s/d."));
}

TEST(StoreOnceFsOperations, UnsupportedOperationsSayWhy) {
    // None of these calls gets as far as the store, so the test runs without a storage.
    auto operations = MakeOperations();
    EXPECT_FALSE(operations->IsRenameSupported());
    EXPECT_FALSE(operations->IsAsyncIoSupported());
    EXPECT_EQ(testsupport::FailureOf([&] { operations->OpenDisk4Read(kRoot + "/disk"); }),
              "HPStoreOnce FS doesn't support disk operations. Disk path: [" + kRoot + "/disk].");
    EXPECT_EQ(testsupport::FailureOf([&] { operations->RenameFile(kRoot + "/a", kRoot + "/b"); }),
              "Rename file operation is not implemented on StoreOnce platform.");
    EXPECT_EQ(testsupport::FailureOf([&] { operations->CreateSymLink(kRoot + "/a", fslib::CSymlinkData()); }),
              "Not supported.");
    fslib::CSymlinkData link;
    EXPECT_FALSE(operations->TryGetSymLinkInfo(kRoot + "/a", link));
    // The back-end does not override this call, so the exception comes from the base class.
    EXPECT_THROW(operations->OpenFile4ReadAsync(kRoot + "/a", nullptr), exc::CNotImplExc);
}

TEST(StoreOnceFsOperations, FilesWrittenThroughOneObjectReadBackThroughAnother) {
    CStoreOnceStorage storage;
    {
        // The operations object is a temporary that is released at the end of this statement; the
        // writer has to go on working without it.
        auto writer = MakeOperations()->CreateNewFile(kRoot + "/d/f", 0, false);
        writer->Write("hello", 5);
        writer->Close();
    }
    auto operations = MakeOperations();
    for (const std::string& path : {kRoot + "/d/f", std::string("STOREONCE://so-a:S@/d/f")}) {
        // Both streams are open at the same time and each has its own position, so each reads the
        // five bytes from the start.
        for (auto stream :
             {operations->OpenFile4Read(path), operations->OpenFile4ReadWithoutWriteShare(path)}) {
            char data[16] = {};
            EXPECT_EQ(stream->Read(data, sizeof data), 5u);
            EXPECT_EQ(std::string(data, 5), "hello");
        }
    }
    // The open alone cuts "hello" to two bytes; nothing is written before Close.
    auto update = operations->OpenFile4Write(kRoot + "/d/f", 2);
    update->Close();
    EXPECT_EQ(storage.Data("|d|f"), "he");
    // The reason names the path without its scheme and the added text names it in full, so the two
    // checks below tell both parts apart.
    const std::string failure =
        testsupport::FailureOf([&] { operations->CreateEmptyFileItem("storeonce://bad"); });
    EXPECT_THAT(failure, HasSubstr("Invalid HP StoreOnce path: bad."));
    EXPECT_THAT(failure, HasSubstr("Failed to create empty file: storeonce://bad"));
}

}  // namespace
