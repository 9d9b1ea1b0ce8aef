// The path and file-handle exports over a stand-in operations object: what each export asks of
// the operations and the stream, how results become the host's records, how the host's records
// become values, and the record and log line of every failure.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "fs/ops/file_item.h"
#include "fs/ops/fs_operations.h"
#include "plugin/filesys/oplog/fs_handles.h"
#include "plugin/include/zu_plugin_api.h"
#include "plugin/instance/parse_fs_path.h"
#include "plugin/mongo/host_log.h"
#include "tests/host/host_log_recorder.h"

namespace {

using testhost::log_line_t;
using ::testing::_;
using ::testing::DoAll;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Return;
using ::testing::SetArgReferee;
using ::testing::StrictMock;
using ::testing::Throw;

class MockFsOperations : public fslib::fs_operations_t {
public:
    MOCK_METHOD(fslib::file_rstream_ptr_t, OpenFile4Read, (const std::string&), (override));
    MOCK_METHOD(fslib::file_rstream_ptr_t, OpenFile4ReadWithoutWriteShare, (const std::string&), (override));
    MOCK_METHOD(fslib::file_rstream_ptr_t, OpenDisk4Read, (const std::string&), (override));
    MOCK_METHOD(fslib::file_wstream_ptr_t, OpenFile4Write, (const std::string&, fslib::stream_size_t),
                (override));
    MOCK_METHOD(fslib::file_async_read_handle_ptr_t, OpenFile4ReadAsync,
                (const std::string&, const fslib::async_read_ctx_ptr_t&), (override));
    MOCK_METHOD(fslib::file_async_read_handle_ptr_t, OpenFile4ReadAsyncWithoutWriteShare,
                (const std::string&, const fslib::async_read_ctx_ptr_t&), (override));
    MOCK_METHOD(fslib::file_wstream_ptr_t, CreateNewFile, (const std::string&, fslib::stream_size_t, bool),
                (override));
    MOCK_METHOD(void, CreateDir, (const std::string&), (override));
    MOCK_METHOD(void, RemoveDirRecursive, (const std::string&), (override));
    MOCK_METHOD(void, DeleteDir, (const std::string&, bool), (override));
    MOCK_METHOD(bool, IsObjectExist, (const std::string&), (override));
    MOCK_METHOD(void, DeleteFile, (const std::string&), (override));
    MOCK_METHOD(bool, IsRenameSupported, (), (override));
    MOCK_METHOD(void, RenameFile, (const std::string&, const std::string&), (override));
    MOCK_METHOD(fslib::backup_media_ptr_t, GetBackupMedia, (), (override));
    MOCK_METHOD(util::CFileInfo, GetFileMetadata, (const std::string&, uint32_t), (override));
    MOCK_METHOD(void, SetFileMetadata, (const util::CFileInfo&, const std::string&), (override));
    MOCK_METHOD(bool, TryGetSymLinkInfo, (const std::string&, fslib::CSymlinkData&), (override));
    MOCK_METHOD(void, CreateSymLink, (const std::string&, const fslib::CSymlinkData&), (override));
    MOCK_METHOD(util::file_info_list_t, EnumerateDirectoryContent, (const std::string&), (override));
    MOCK_METHOD(std::string, MergePath, (const std::string&, const std::string&), (override));
    MOCK_METHOD(void, CreateEmptyFileItem, (const std::string&), (override));
};

// A file of fixed bytes read sequentially.
class BytesStream : public fslib::file_rstream_t {
public:
    BytesStream(std::string path, std::string bytes) : m_path(std::move(path)), m_bytes(std::move(bytes)) {}
    std::string GetPath() override { return m_path; }
    fslib::stream_size_t GetFileSize() override { return m_bytes.size(); }
    void SeekTo(fslib::stream_size_t offset) override {
        if (offset > m_bytes.size()) throw exc::runtime_exc_t("Seek beyond the end: %1", offset);
        m_position = offset;
    }
    size_t Read(void* buffer, size_t count) override {
        const size_t n = std::min(count, m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return n;
    }
    void FinishRead() override { ++finishCalls; }
    int finishCalls = 0;

private:
    std::string m_path;
    std::string m_bytes;
    std::size_t m_position = 0;
};

constexpr char kFullPath[] = "mongoFS://oplog/queue/dir/file.bson";
constexpr char kRest[] = "dir/file.bson";

// The exports called in this process with a handle whose resolver hands out the mock; the host
// log goes to the stand-in host's recorder.
class FsPathExportsTest : public ::testing::Test {
protected:
    FsPathExportsTest() {
        mongo::SetHostLog(&testhost::host_log_recorder_t::Primary);
        testhost::host_log_recorder_t::Instance().Clear();
    }
    ~FsPathExportsTest() override {
        ZuReleaseErrInfo(record);
        mongo::SetHostLog(nullptr);
    }

    // The record's text, released; "<none>" when the slot is empty.
    std::string TakeRecord() {
        if (record == nullptr) return "<none>";
        EXPECT_EQ(record->code, -1);
        EXPECT_EQ(record->reserved, 0);
        std::string text = record->message;
        ZuReleaseErrInfo(record);
        record = nullptr;
        return text;
    }
    static std::vector<log_line_t> Log() { return testhost::host_log_recorder_t::Instance().Lines(); }

    boost::shared_ptr<StrictMock<MockFsOperations>> ops = boost::make_shared<StrictMock<MockFsOperations>>();
    std::vector<std::string> resolved;  // the paths handed to the resolver
    mongo::CFsHandle handle{nullptr,
                            [this](const mongo::CFsHandle&, const std::string& path, std::string& remainder) {
                                resolved.push_back(path);
                                remainder = kRest;
                                return fslib::fs_operations_ptr_t(ops);
                            }};
    ZuFsHandle fs = handle.ToHandle();
    ZuErrInfo* record = nullptr;
};

// ---- What each export asks of the operations

TEST_F(FsPathExportsTest, VoidOperationsGetTheRemainder) {
    ::testing::InSequence order;
    EXPECT_CALL(*ops, CreateDir(kRest));
    EXPECT_CALL(*ops, RemoveDirRecursive(kRest));
    EXPECT_CALL(*ops, DeleteDir(kRest, false));
    EXPECT_CALL(*ops, CreateEmptyFileItem(kRest));
    EXPECT_CALL(*ops, DeleteFile(kRest));
    ZuCreateDir(fs, kFullPath, &record);
    ZuDeleteDir(fs, kFullPath, nullptr, -7, &record);  // any non-zero value is recursive
    ZuDeleteDir(fs, kFullPath, nullptr, 0, &record);
    ZuCreateEmptyFileItem(fs, kFullPath, &record);
    ZuRemoveFile(fs, kFullPath, &record);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(resolved, std::vector<std::string>(5, kFullPath));
    EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(FsPathExportsTest, IsObjectExistAnswersOneOrZero) {
    EXPECT_CALL(*ops, IsObjectExist(kRest)).WillOnce(Return(true)).WillOnce(Return(false));
    EXPECT_EQ(ZuIsObjectExist(fs, kFullPath, &record), 1);
    EXPECT_EQ(ZuIsObjectExist(fs, kFullPath, &record), 0);
    EXPECT_EQ(record, nullptr);
}

TEST_F(FsPathExportsTest, MergePathReturnsANewTextWithItsLength) {
    EXPECT_CALL(*ops, MergePath(kRest, "sub/x")).WillOnce(Return(std::string("dir/file.bson/sub/x")));
    uint64_t size = 0;
    char* text = ZuMergePath(fs, kFullPath, "sub/x", &size, &record);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "dir/file.bson/sub/x");
    EXPECT_EQ(size, 19u);
    ZuReleaseString(text);
}

TEST_F(FsPathExportsTest, GetFileMetadataPassesTheSelectorAndConvertsTheResult) {
    util::CFileInfo info;
    info.Name.Set("file.bson");
    info.Size.Set(1234);
    EXPECT_CALL(*ops, GetFileMetadata(kRest, 0xFFFFFFFFu)).WillOnce(Return(info));
    ZuFileInfo* out = ZuGetFileMetadata(fs, kFullPath, -1, &record);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->pName, "file.bson");
    EXPECT_EQ(out->size, 1234);
    EXPECT_EQ(out->pAttributes, nullptr);
    ZuReleaseFileInfo(out);
}

TEST_F(FsPathExportsTest, EnumerateDirectoryContentCountsFirstAndAnEmptyListIsAnArray) {
    util::file_info_list_t two(2);
    two.front().Name.Set("a");
    two.back().Name.Set("b");
    EXPECT_CALL(*ops, EnumerateDirectoryContent(kRest))
        .WillOnce(Return(util::file_info_list_t{}))
        .WillOnce(Return(two));
    uint64_t count = 99;
    ZuFileInfo** list = ZuEnumerateDirectoryContent(fs, kFullPath, &count, &record);
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(count, 0u);
    ZuReleaseFileInfoList(list, count);

    list = ZuEnumerateDirectoryContent(fs, kFullPath, &count, &record);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(list[0]->pName, "a");
    EXPECT_STREQ(list[1]->pName, "b");
    ZuReleaseFileInfoList(list, count);
    EXPECT_EQ(record, nullptr);
}

// "No link" is an answer hosts get for most files: a record naming the full path, no log line.
TEST_F(FsPathExportsTest, GetSymLinkInfoWithoutALinkFailsQuietly) {
    EXPECT_CALL(*ops, TryGetSymLinkInfo(kRest, _)).WillOnce(Return(false));
    EXPECT_EQ(ZuGetSymLinkInfo(fs, kFullPath, &record), nullptr);
    EXPECT_EQ(TakeRecord(),
              std::string("ZuGetSymLinkInfo failed: couldn't get symlink info from ") + kFullPath);
    EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(FsPathExportsTest, GetSymLinkInfoConvertsALink) {
    const fslib::CSymlinkData link(fslib::CSymlinkData::kPosixDirLink, "../target dir");
    EXPECT_CALL(*ops, TryGetSymLinkInfo(kRest, _)).WillOnce(DoAll(SetArgReferee<1>(link), Return(true)));
    ZuSymLinkInfo* out = ZuGetSymLinkInfo(fs, kFullPath, &record);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->type, 2);
    EXPECT_EQ(out->targetSize, 13u);
    EXPECT_STREQ(reinterpret_cast<const char*>(out->pTarget), "../target dir");
    ZuReleaseSymLinkInfo(out);
    EXPECT_EQ(record, nullptr);
}

// A reparse point has no POSIX text: the converter's failure reaches the host like any other.
TEST_F(FsPathExportsTest, GetSymLinkInfoOfALinkWithoutPosixTargetFails) {
    const fslib::CSymlinkData link(fslib::CSymlinkData::kReparsePointFile, 0u, std::vector<char>{1, 2});
    EXPECT_CALL(*ops, TryGetSymLinkInfo(kRest, _)).WillOnce(DoAll(SetArgReferee<1>(link), Return(true)));
    EXPECT_EQ(ZuGetSymLinkInfo(fs, kFullPath, &record), nullptr);
    const std::string text = TakeRecord();
    EXPECT_THAT(text, ::testing::HasSubstr("Symlink is empty or not posix-compatible"));
    EXPECT_THAT(Log(), ElementsAre(log_line_t{0, "ZuGetSymLinkInfo failed " + text}));
}

TEST_F(FsPathExportsTest, CreateSymLinkHandsOnTheHostsRecordAsRawData) {
    uint8_t target[] = {'/', 't', '\0', 'x'};
    const ZuSymLinkInfo info{1, 3, target, 4};
    fslib::CSymlinkData seen;
    EXPECT_CALL(*ops, CreateSymLink(kRest, _))
        .WillOnce([&](const std::string&, const fslib::CSymlinkData& link) { seen = link; });
    ZuCreateSymLink(fs, kFullPath, &info, &record);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(seen.GetType(), 1);
    EXPECT_EQ(seen.GetFlags(), 3u);
    EXPECT_EQ(seen.GetData(), (std::vector<char>{'/', 't', '\0', 'x'}));
}

TEST_F(FsPathExportsTest, SetFileMetadataHandsOnTheHostsRecord) {
    char name[] = "renamed";
    ZuFileAttributes attributes{};
    attributes.modificationTime = 1700000000;
    attributes.permissions = 640;
    const ZuFileInfo info{0, 1, name, 7, 42, &attributes};
    util::CFileInfo seen;
    EXPECT_CALL(*ops, SetFileMetadata(_, kRest))
        .WillOnce([&](const util::CFileInfo& value, const std::string&) { seen = value; });
    ZuSetFileMetadata(fs, kFullPath, &info, &record);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(seen.Name.value, "renamed");
    EXPECT_EQ(seen.Size.value, 42);
    EXPECT_EQ(seen.FileMeta.LastWriteTime.GetRaw(), 1700000000);
    EXPECT_EQ(seen.FileMeta.Mode.value, 640u);
}

// The host's record is converted before the path is looked at: a field whose length promises data
// that its pointer does not hold is refused like a null argument, and nothing is resolved.
TEST_F(FsPathExportsTest, HostRecordsWithMissingDataAreRefusedBeforeTheOperation) {
    const ZuSymLinkInfo link{1, 0, nullptr, 3};
    ZuCreateSymLink(fs, kFullPath, &link, &record);
    const std::string linkText = "ZuCreateSymLink: pLinkInfo->pTarget argument is not initialized";
    EXPECT_EQ(TakeRecord(), linkText);

    char name[] = "user.x";
    ZuXattrInfo xattrs[2] = {{name, 6, name, 1}, {name, 6, nullptr, 5}};
    ZuFileAttributes attributes{};
    attributes.pXattrs = xattrs;
    attributes.xattrsCount = 2;
    const ZuFileInfo info{0, 0, nullptr, 0, 0, &attributes};
    ZuSetFileMetadata(fs, kFullPath, &info, &record);
    const std::string infoText =
        "ZuSetFileMetadata: pFileInfo->pAttributes->pXattrs[1].pValue argument is not initialized";
    EXPECT_EQ(TakeRecord(), infoText);

    // A null name with a length fails in the converter, which the host sees as a failure.
    const ZuFileInfo nullName{0, 0, nullptr, 4, 0, nullptr};
    ZuSetFileMetadata(fs, kFullPath, &nullName, &record);
    EXPECT_EQ(TakeRecord(), "basic_string::_M_construct null not valid");

    EXPECT_THAT(resolved, IsEmpty());
    EXPECT_THAT(
        Log(),
        ElementsAre(log_line_t{0, linkText}, log_line_t{0, infoText},
                    log_line_t{0, "ZuSetFileMetadata failed basic_string::_M_construct null not valid"}));
}

// ---- Failures inside an operation

struct op_failure_case_t {
    const char* name;
    // Sets the mock to throw, calls the export and checks its failure value.
    std::function<void(StrictMock<MockFsOperations>&, ZuFsHandle, ZuErrInfo**)> call;
    friend std::ostream& operator<<(std::ostream& out, const op_failure_case_t& c) { return out << c.name; }
};

class FsPathExportOpFailure : public FsPathExportsTest,
                              public ::testing::WithParamInterface<op_failure_case_t> {};

// The record holds the exception's text; the log line is the export's name, " failed " and the text.
TEST_P(FsPathExportOpFailure, BecomesARecordAndALogLine) {
    GetParam().call(*ops, fs, &record);
    EXPECT_EQ(TakeRecord(), "operation broke");
    EXPECT_THAT(Log(), ElementsAre(log_line_t{0, std::string(GetParam().name) + " failed operation broke"}));
}

const exc::runtime_exc_t kBroke("operation broke");

INSTANTIATE_TEST_SUITE_P(
    Exports, FsPathExportOpFailure,
    ::testing::Values(op_failure_case_t{"ZuCreateDir",
                                        [](auto& ops, auto fs, auto pp) {
                                            EXPECT_CALL(ops, CreateDir(_)).WillOnce(Throw(kBroke));
                                            ZuCreateDir(fs, kFullPath, pp);
                                        }},
                      op_failure_case_t{"ZuDeleteDir",
                                        [](auto& ops, auto fs, auto pp) {
                                            EXPECT_CALL(ops, DeleteDir(_, false)).WillOnce(Throw(kBroke));
                                            ZuDeleteDir(fs, kFullPath, nullptr, 0, pp);
                                        }},
                      op_failure_case_t{"ZuIsObjectExist",
                                        [](auto& ops, auto fs, auto pp) {
                                            EXPECT_CALL(ops, IsObjectExist(_)).WillOnce(Throw(kBroke));
                                            EXPECT_EQ(ZuIsObjectExist(fs, kFullPath, pp), 0);
                                        }},
                      op_failure_case_t{"ZuMergePath",
                                        [](auto& ops, auto fs, auto pp) {
                                            EXPECT_CALL(ops, MergePath(_, _)).WillOnce(Throw(kBroke));
                                            uint64_t size = 5;
                                            EXPECT_EQ(ZuMergePath(fs, kFullPath, "x", &size, pp), nullptr);
                                            EXPECT_EQ(size, 5u);
                                        }},
                      op_failure_case_t{"ZuGetFileMetadata",
                                        [](auto& ops, auto fs, auto pp) {
                                            EXPECT_CALL(ops, GetFileMetadata(_, _)).WillOnce(Throw(kBroke));
                                            EXPECT_EQ(ZuGetFileMetadata(fs, kFullPath, 0, pp), nullptr);
                                        }},
                      op_failure_case_t{
                          "ZuEnumerateDirectoryContent",
                          [](auto& ops, auto fs, auto pp) {
                              EXPECT_CALL(ops, EnumerateDirectoryContent(_)).WillOnce(Throw(kBroke));
                              uint64_t count = 5;
                              EXPECT_EQ(ZuEnumerateDirectoryContent(fs, kFullPath, &count, pp), nullptr);
                          }},
                      op_failure_case_t{"ZuOpenDisk4Read",
                                        [](auto& ops, auto fs, auto pp) {
                                            EXPECT_CALL(ops, OpenDisk4Read(_)).WillOnce(Throw(kBroke));
                                            EXPECT_EQ(ZuOpenDisk4Read(fs, kFullPath, pp), nullptr);
                                        }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FsPathExportsTest, ResolverFailureIsTheExportsFailure) {
    mongo::CFsHandle unbound(nullptr, &mongo::ParseFsPath);
    EXPECT_EQ(ZuOpenFile4Read(unbound.ToHandle(), "mongoFS://oplog", &record), nullptr);
    EXPECT_EQ(TakeRecord(), "Operations type is required in path.");
    EXPECT_THAT(Log(),
                ElementsAre(log_line_t{0, "ZuOpenFile4Read failed Operations type is required in path."}));
}

// ---- Opening and reading

TEST_F(FsPathExportsTest, EachOpenExportGivesAHandleOnItsOwnOperation) {
    const auto stream = boost::make_shared<BytesStream>("file.bson", "0123456789");
    EXPECT_CALL(*ops, OpenFile4Read(kRest)).WillOnce(Return(stream));
    EXPECT_CALL(*ops, OpenFile4ReadWithoutWriteShare(kRest)).WillOnce(Return(stream));
    EXPECT_CALL(*ops, OpenDisk4Read(kRest)).WillOnce(Return(stream));
    std::vector<ZuFileHandle> handles = {ZuOpenFile4Read(fs, kFullPath, &record),
                                         ZuOpenFile4ReadWithoutWriteShare(fs, kFullPath, &record),
                                         ZuOpenDisk4Read(fs, kFullPath, &record)};
    EXPECT_EQ(record, nullptr);
    // One reference per handle beside ours.
    EXPECT_EQ(stream.use_count(), 4);
    for (ZuFileHandle h : handles) {
        ASSERT_NE(h, nullptr);
        ZuReleaseFileHandle(h);
    }
    EXPECT_EQ(stream.use_count(), 1);
}

TEST_F(FsPathExportsTest, AnOperationThatOpensNothingIsAFailureNotAHandle) {
    EXPECT_CALL(*ops, OpenFile4Read(kRest)).WillOnce(Return(fslib::file_rstream_ptr_t()));
    EXPECT_EQ(ZuOpenFile4Read(fs, kFullPath, &record), nullptr);
    EXPECT_EQ(TakeRecord(), std::string("No stream was opened on path: [") + kFullPath + "]");
}

TEST_F(FsPathExportsTest, FileHandleExportsCallTheStream) {
    const auto stream = boost::make_shared<BytesStream>("file.bson", "0123456789");
    EXPECT_CALL(*ops, OpenFile4Read(kRest)).WillOnce(Return(stream));
    ZuFileHandle file = ZuOpenFile4Read(fs, kFullPath, &record);
    ASSERT_NE(file, nullptr);

    EXPECT_EQ(ZuFileGetSize(file, &record), 10u);
    uint64_t size = 0;
    char* path = ZuFileGetPath(file, &size, &record);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "file.bson");
    EXPECT_EQ(size, 9u);
    ZuReleaseString(path);

    char buffer[8] = {};
    EXPECT_EQ(ZuFileReadBytes(file, buffer, 4, &record), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(ZuFileReadBytes(file, buffer, 0, &record), 0u);  // passed on unchanged
    // The offset asked for comes back, not a position the stream reports.
    EXPECT_EQ(ZuFileSeekTo(file, 8, 12345, &record), 8u);
    EXPECT_EQ(ZuFileReadBytes(file, buffer, sizeof(buffer), &record), 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    ZuFileFinishRead(file, &record);
    EXPECT_EQ(stream->finishCalls, 1);
    EXPECT_EQ(record, nullptr);

    EXPECT_EQ(ZuFileSeekTo(file, 11, 0, &record), 0u);
    EXPECT_EQ(TakeRecord(), "Seek beyond the end: 11");
    EXPECT_THAT(Log(), ElementsAre(log_line_t{0, "ZuFileSeekTo failed Seek beyond the end: 11"}));
    ZuReleaseFileHandle(file);
    EXPECT_EQ(stream.use_count(), 1);
}

}  // namespace
