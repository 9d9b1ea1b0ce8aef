// File-system values as records for the host: unset values, invalid times, extended attributes
// with zero bytes, empty lists, and symbolic links.

#include "plugin/filesys/oplog/fs_records_to_c.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugin/filesys/oplog/fs_c_records.h"
#include "tests/support/failure_of.h"

namespace mongo {
namespace {

constexpr int64_t kCreated = 1700000000;
constexpr int64_t kWritten = 1700000100;
constexpr int64_t kRead = 1700000200;

struct file_info_releaser_t {
    void operator()(ZuFileInfo* info) const { ReleaseFileInfo(info); }
};
using file_info_owner_t = std::unique_ptr<ZuFileInfo, file_info_releaser_t>;

file_info_owner_t ToC(const util::CFileInfo& info) {
    return file_info_owner_t(FileInfoToC(info));
}

::FileMeta ValidMeta() {
    ::FileMeta meta;
    meta.CreationTime = util::CUnixTime(kCreated);
    meta.LastWriteTime = util::CUnixTime(kWritten);
    meta.LastAccessTime = util::CUnixTime(kRead);
    return meta;
}

std::string ValueOf(const ZuXattrInfo& entry) {
    return std::string(entry.pValue, entry.valueSize);
}

TEST(FileInfoToC, UnsetFieldsBecomeZeroAndNoName) {
    const util::CFileInfo info;  // nothing set; the file type's own value is "unknown"
    ASSERT_EQ(info.FileType.value, util::ftUnknown);
    const file_info_owner_t record = ToC(info);
    EXPECT_EQ(record->fileType, 0);  // the value of a regular file
    EXPECT_EQ(record->linksCount, 0);
    EXPECT_EQ(record->pName, nullptr);
    EXPECT_EQ(record->nameSize, 0u);
    EXPECT_EQ(record->size, 0);
    EXPECT_EQ(record->pAttributes, nullptr);
}

TEST(FileInfoToC, SetFieldsAreCopied) {
    util::CFileInfo info;
    info.FileType.Set(util::ftFifo);
    info.LinkCount.Set(3);
    info.Name.Set("chunk 7.bson");
    info.Size.Set(int64_t{1} << 40);
    const file_info_owner_t record = ToC(info);
    EXPECT_EQ(record->fileType, 7);
    EXPECT_EQ(record->linksCount, 3);
    ASSERT_NE(record->pName, nullptr);
    EXPECT_STREQ(record->pName, "chunk 7.bson");
    EXPECT_EQ(record->nameSize, 12u);
    EXPECT_EQ(record->size, int64_t{1} << 40);
}

TEST(FileInfoToC, EmptyNameIsAnEmptyTextNotNull) {
    util::CFileInfo info;
    info.Name.Set("");
    const file_info_owner_t record = ToC(info);
    ASSERT_NE(record->pName, nullptr);
    EXPECT_EQ(record->pName[0], '\0');
    EXPECT_EQ(record->nameSize, 0u);
}

// Only metadata whose three times are valid is handed over; owner, group, permissions and
// extended attributes go with it or not at all.
TEST(FileInfoToC, OneInvalidTimeDropsTheWholeAttributesRecord) {
    for (int invalid = 0; invalid < 3; ++invalid) {
        util::CFileInfo info;
        info.FileMeta = ValidMeta();
        info.FileMeta.Uid.Set(1000);
        info.FileMeta.Gid.Set(1000);
        info.FileMeta.Mode.Set(755);
        info.FileMeta.Xattrs.Set(PosixXattrs());
        util::CUnixTime* times[] = {&info.FileMeta.CreationTime, &info.FileMeta.LastWriteTime,
                                    &info.FileMeta.LastAccessTime};
        *times[invalid] = util::CUnixTime(0);
        EXPECT_EQ(ToC(info)->pAttributes, nullptr) << "time " << invalid;
    }
}

TEST(FileInfoToC, ValidMetadataWithEverySetValue) {
    util::CFileInfo info;
    info.FileMeta = ValidMeta();
    CFileAttributes bits;
    bits.Set(CFileAttributes::kReadOnly | CFileAttributes::kArchive | 0x80000000u);
    info.FileMeta.Attributes.Set(bits);
    info.FileMeta.Uid.Set(uint64_t{1} << 33);
    info.FileMeta.Gid.Set(42);
    info.FileMeta.Mode.Set(4755);
    const file_info_owner_t record = ToC(info);
    ASSERT_NE(record->pAttributes, nullptr);
    const ZuFileAttributes& a = *record->pAttributes;
    EXPECT_EQ(a.creationTime, kCreated);
    EXPECT_EQ(a.modificationTime, kWritten);
    EXPECT_EQ(a.accessTime, kRead);
    EXPECT_EQ(static_cast<uint32_t>(a.attributes), 0x80000021u);
    EXPECT_EQ(a.ownerId, uint64_t{1} << 33);
    EXPECT_EQ(a.groupId, 42u);
    EXPECT_EQ(a.permissions, 4755);
    EXPECT_EQ(a.pXattrs, nullptr);  // no list set
    EXPECT_EQ(a.xattrsCount, 0u);
    EXPECT_EQ(a.pReserved, nullptr);
    EXPECT_EQ(a.reservedValue, 0u);
}

TEST(FileAttributesToC, UnsetValuesAndInvalidTimesAreZero) {
    ::FileMeta meta;
    meta.LastWriteTime = util::CUnixTime(kWritten);
    // Set values of 0 and absent ones look alike: the value is dropped when the flag is off.
    meta.Uid.value = 99;
    meta.Mode.value = 644;
    std::unique_ptr<ZuFileAttributes, c_record_deleter_t> record(FileAttributesToC(meta));
    EXPECT_EQ(record->creationTime, 0);
    EXPECT_EQ(record->modificationTime, kWritten);
    EXPECT_EQ(record->accessTime, 0);
    EXPECT_EQ(record->attributes, 0);
    EXPECT_EQ(record->ownerId, 0u);
    EXPECT_EQ(record->groupId, 0u);
    EXPECT_EQ(record->permissions, 0);
}

TEST(FileAttributesToC, SetButEmptyXattrListIsANonNullArrayOfNone) {
    ::FileMeta meta = ValidMeta();
    meta.Xattrs.Set(PosixXattrs());
    std::unique_ptr<ZuFileAttributes, c_record_deleter_t> record(FileAttributesToC(meta));
    EXPECT_NE(record->pXattrs, nullptr);
    EXPECT_EQ(record->xattrsCount, 0u);
}

// Values are bytes: zero bytes inside, at the end, or none at all; each is copied whole and
// followed by one NUL.
TEST(FileAttributesToC, XattrValuesAreCopiedWholeWithOneNulAfter) {
    const std::vector<std::vector<char>> values = {
        {'a', '\0', 'b'}, {'x', 'y', '\0'}, {'\0'}, {}, {'p', 'l', 'a', 'i', 'n'}};
    PosixXattrs xattrs;
    for (std::size_t i = 0; i < values.size(); ++i)
        xattrs.Add(PosixXattr("user.v" + std::to_string(i), values[i]));
    ::FileMeta meta = ValidMeta();
    meta.Xattrs.Set(xattrs);

    std::unique_ptr<ZuFileAttributes, c_record_deleter_t> record(FileAttributesToC(meta));
    ASSERT_EQ(record->xattrsCount, values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const ZuXattrInfo& entry = record->pXattrs[i];
        EXPECT_EQ(std::string(entry.pName), "user.v" + std::to_string(i));
        EXPECT_EQ(entry.nameSize, entry.pName ? std::strlen(entry.pName) : 99u);
        ASSERT_NE(entry.pValue, nullptr);
        EXPECT_EQ(entry.valueSize, values[i].size());
        EXPECT_EQ(ValueOf(entry), std::string(values[i].begin(), values[i].end()));
        EXPECT_EQ(entry.pValue[entry.valueSize], '\0') << i;
    }
}

TEST(FileInfoListToC, CountFirstThenOneRecordPerElementInOrder) {
    util::file_info_list_t list(3);
    int n = 0;
    for (util::CFileInfo& info : list)
        info.Name.Set("f" + std::to_string(n++));
    uint64_t count = 99;
    ZuFileInfo** array = FileInfoListToC(list, &count);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(array[0]->pName, "f0");
    EXPECT_STREQ(array[1]->pName, "f1");
    EXPECT_STREQ(array[2]->pName, "f2");
    ReleaseFileInfoList(array, count);
}

TEST(FileInfoListToC, EmptyListIsANonNullArray) {
    uint64_t count = 99;
    ZuFileInfo** array = FileInfoListToC({}, &count);
    EXPECT_NE(array, nullptr);
    EXPECT_EQ(count, 0u);
    ReleaseFileInfoList(array, count);
}

TEST(SymLinkInfoToC, PosixLinksGiveTheirTargetText) {
    for (int32_t type : {fslib::CSymlinkData::kPosixFileLink, fslib::CSymlinkData::kPosixDirLink}) {
        const fslib::CSymlinkData link(type, 5u, std::vector<char>{'.', '.', '/', 'x'});
        std::unique_ptr<ZuSymLinkInfo, c_record_deleter_t> record(SymLinkInfoToC(link));
        EXPECT_EQ(record->type, type);
        EXPECT_EQ(record->flags, 5);
        EXPECT_EQ(record->targetSize, 4u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->pTarget)), "../x");
    }
}

TEST(SymLinkInfoToC, OtherLinkTypesFailWithTheLinksOwnText) {
    for (int32_t type : {fslib::CSymlinkData::kNoLink, fslib::CSymlinkData::kReparsePointFile,
                         fslib::CSymlinkData::kReparsePointDir}) {
        const fslib::CSymlinkData link(type, 0u, std::vector<char>{1, 2, 3});
        // The record made before the target is freed again (the leak checker watches).
        EXPECT_THAT(testsupport::FailureOf([&] { SymLinkInfoToC(link); }),
                    ::testing::HasSubstr("Symlink is empty or not posix-compatible"))
            << type;
    }
}

}  // namespace
}  // namespace mongo
