// The oplog file system's refusals: which operations answer, and the texts of the rest.

#include "plugin/filesys/oplog/OplogFsOperations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>

#include "core/exc/not_impl_exc.h"
#include "plugin/filesys/oplog/oplog_file_stream.h"

namespace mongo {
namespace {

struct RefusalCase {
    const char* operation;
    bool namesTheSource;  // else the interface's name
    std::function<void(fslib::fs_operations_t&)> call;
    friend std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.operation; }
};

class OplogFsRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OplogFsRefusal, ThrowsNotImplementedWithItsLocation) {
    const RefusalCase& c = GetParam();
    COplogFsOperations fs(boost::make_shared<COplogFileStream>(nullptr));
    const std::string location = c.namesTheSource ? COplogFsOperations::SourceLocation() : "fs_operations_t";
    try {
        c.call(fs);
        ADD_FAILURE() << c.operation << " did not throw";
    } catch (const exc::CNotImplExc& e) {
        EXPECT_EQ(e.what(), "Method " + location + "::" + c.operation + " is not implemented.");
    }
}

const std::string kPath = "oplog_0.bson";

INSTANTIATE_TEST_SUITE_P(
    Oplog, OplogFsRefusal,
    ::testing::Values(
        RefusalCase{"OpenFile4ReadWithoutWriteShare", true,
                    [](auto& fs) { fs.OpenFile4ReadWithoutWriteShare(kPath); }},
        RefusalCase{"OpenDisk4Read", false, [](auto& fs) { fs.OpenDisk4Read(kPath); }},
        RefusalCase{"OpenFile4Write", true, [](auto& fs) { fs.OpenFile4Write(kPath, 0); }},
        RefusalCase{"OpenFile4ReadAsync", false, [](auto& fs) { fs.OpenFile4ReadAsync(kPath, {}); }},
        RefusalCase{"OpenFile4ReadAsyncWithoutWriteShare", false,
                    [](auto& fs) { fs.OpenFile4ReadAsyncWithoutWriteShare(kPath, {}); }},
        RefusalCase{"CreateNewFile", true, [](auto& fs) { fs.CreateNewFile(kPath, 0, true); }},
        RefusalCase{"CreateDir", true, [](auto& fs) { fs.CreateDir(kPath); }},
        RefusalCase{"RemoveDirRecursive", true, [](auto& fs) { fs.RemoveDirRecursive(kPath); }},
        RefusalCase{"DeleteDir", true, [](auto& fs) { fs.DeleteDir(kPath, true); }},
        RefusalCase{"IsObjectExist", true, [](auto& fs) { fs.IsObjectExist(kPath); }},
        RefusalCase{"DeleteFile", true, [](auto& fs) { fs.DeleteFile(kPath); }},
        RefusalCase{"RenameFile", true, [](auto& fs) { fs.RenameFile(kPath, "x"); }},
        RefusalCase{"GetFileMetadata", true, [](auto& fs) { fs.GetFileMetadata(kPath, 0); }},
        RefusalCase{"SetFileMetadata", true, [](auto& fs) { fs.SetFileMetadata(util::CFileInfo(), kPath); }},
        RefusalCase{"CreateSymLink", true, [](auto& fs) { fs.CreateSymLink(kPath, fslib::CSymlinkData()); }},
        RefusalCase{"EnumerateDirectoryContent", true, [](auto& fs) { fs.EnumerateDirectoryContent(kPath); }},
        RefusalCase{"MergePath", true, [](auto& fs) { fs.MergePath(kPath, "x"); }},
        RefusalCase{"CreateNewFileItem", false, [](auto& fs) { fs.CreateNewFileItem(kPath); }},
        RefusalCase{"CreateEmptyFileItem", true, [](auto& fs) { fs.CreateEmptyFileItem(kPath); }},
        RefusalCase{"OpenFileItem4Read", false, [](auto& fs) { fs.OpenFileItem4Read(kPath); }},
        RefusalCase{"OpenFileItem4Write", false, [](auto& fs) { fs.OpenFileItem4Write(kPath); }}),
    [](const auto& info) { return std::string(info.param.operation); });

TEST(OplogFsOperations, QuestionsAreAnsweredWithoutTouchingAnything) {
    COplogFsOperations fs(boost::make_shared<COplogFileStream>(nullptr));
    EXPECT_FALSE(fs.IsAsyncIoSupported());
    EXPECT_FALSE(fs.IsFileAsyncReadSupported(kPath));
    EXPECT_FALSE(fs.IsRenameSupported());
    EXPECT_FALSE(fs.GetBackupMedia());
    fslib::CSymlinkData link;
    const fslib::CSymlinkData untouched = link;
    EXPECT_FALSE(fs.TryGetSymLinkInfo(kPath, link));
    EXPECT_TRUE(link == untouched);
}

TEST(OplogFsOperations, TheSourceLocationIsTheFileSystemsSourceFile) {
    EXPECT_THAT(COplogFsOperations::SourceLocation(),
                ::testing::EndsWith("filesys/oplog/OplogFsOperations.cpp"));
    EXPECT_THAT(COplogFsOperations::SourceLocation(), ::testing::StartsWith("plugin/"));
}

TEST(OplogFileStream, SeekingIsNotSupported) {
    COplogFileStream stream(nullptr);
    try {
        stream.SeekTo(0);
        ADD_FAILURE() << "sought";
    } catch (const exc::CNotImplExc& e) {
        EXPECT_STREQ(e.what(), "Method SeekTo is not implemented.");
    }
}

// A new stream accepts its first chunk; a chunk with unread bytes refuses the next one and keeps
// what it describes.
TEST(OplogFileStream, NextChunkOnlyOnceTheCurrentOneIsRead) {
    COplogFileStream stream(nullptr);
    EXPECT_TRUE(stream.IsChunkConsumed());
    EXPECT_FALSE(stream.IsCurrentFile(""));
    stream.SetNextChunk(0, "a0.bson");
    EXPECT_TRUE(stream.IsChunkConsumed());
    EXPECT_TRUE(stream.IsCurrentFile("a0.bson"));
    stream.SetNextChunk(10, "a1.bson");
    EXPECT_FALSE(stream.IsChunkConsumed());
    try {
        stream.SetNextChunk(5, "a2.bson");
        ADD_FAILURE() << "moved on";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Previous chunk was not yet consumed fully.");
    }
    EXPECT_EQ(stream.GetPath(), "a1.bson");
    EXPECT_EQ(stream.GetFileSize(), 10u);
}

}  // namespace
}  // namespace mongo
