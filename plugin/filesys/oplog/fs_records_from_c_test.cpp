// The host's records as file-system values: null texts and data judged by their lengths, raw
// times, extended attributes and link data as bytes, and the round trip through both converters.

#include "plugin/filesys/oplog/fs_records_from_c.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/filesys/oplog/fs_c_records.h"
#include "plugin/filesys/oplog/fs_records_to_c.h"
#include "plugin/filesys/oplog/uninitialized_field_exc.h"
#include "tests/support/failure_of.h"

namespace mongo {
namespace {

constexpr uint64_t kHuge = uint64_t{1} << 63;
constexpr char kNullText[] = "basic_string::_M_construct null not valid";
constexpr char kTooLong[] = "cannot create std::vector larger than max_size()";

char g_name[] = "user.comment";
char g_value[] = {'v', '\0', 'w'};

TEST(FileInfoFromC, NullRecordGivesADefaultValue) {
    const util::CFileInfo info = FileInfoFromC(nullptr);
    EXPECT_FALSE(info.FileType.present);
    EXPECT_FALSE(info.Name.present);
    EXPECT_FALSE(info.FileMeta.Xattrs.present);
}

TEST(FileInfoFromC, EveryFieldCountsAsSet) {
    char name[] = "a.bson";
    ZuFileInfo record{};
    record.fileType = 1;
    record.linksCount = 2;
    record.pName = name;
    record.nameSize = 4;  // the length rules, not the NUL
    record.size = -1;
    const util::CFileInfo info = FileInfoFromC(&record);
    EXPECT_EQ(info.FileType.value, 1);
    EXPECT_TRUE(info.FileType.present && info.LinkCount.present && info.Name.present && info.Size.present);
    EXPECT_EQ(info.LinkCount.value, 2u);
    EXPECT_EQ(info.Name.value, "a.bs");
    EXPECT_EQ(info.Size.value, -1);
    EXPECT_FALSE(info.FileMeta.Uid.present);  // no attributes record: default metadata
}

struct name_case_t {
    const char* label;
    const char* text;
    uint64_t size;
    std::string outcome;  // the name, or the failure text
};

TEST(FileInfoFromC, NullNamesAreJudgedByTheirLength) {
    const name_case_t cases[] = {
        {"null, length 0", nullptr, 0, ""},
        {"text, length 0", g_name, 0, ""},
        {"null, length 3", nullptr, 3, kNullText},
        {"text, length 4", g_name, 4, "user"},
    };
    for (const name_case_t& c : cases) {
        ZuFileInfo record{};
        record.pName = const_cast<char*>(c.text);
        record.nameSize = c.size;
        std::string outcome;
        const std::string failure =
            testsupport::FailureOf([&] { outcome = FileInfoFromC(&record).Name.value; });
        EXPECT_EQ(failure == testsupport::kNoFailure ? outcome : failure, c.outcome) << c.label;
    }
}

TEST(FileAttributesFromC, TimesAreRawAndEverythingCountsAsSet) {
    ZuFileAttributes record{};
    record.creationTime = -5;  // not a valid time, taken as it is
    record.modificationTime = 1700000000;
    record.accessTime = 0;
    record.attributes = -1;
    record.ownerId = 0;
    record.groupId = 7;
    record.permissions = 640;
    const ::FileMeta meta = FileAttributesFromC(&record);
    EXPECT_EQ(meta.CreationTime.GetRaw(), -5);
    EXPECT_EQ(meta.LastWriteTime.GetRaw(), 1700000000);
    EXPECT_EQ(meta.LastAccessTime.GetRaw(), 0);
    EXPECT_TRUE(meta.Attributes.present);
    EXPECT_EQ(meta.Attributes.value.Get(), 0xFFFFFFFFu);
    EXPECT_TRUE(meta.Uid.present);
    EXPECT_EQ(meta.Uid.value, 0u);
    EXPECT_EQ(meta.Gid.value, 7u);
    EXPECT_EQ(meta.Mode.value, 640u);
    EXPECT_FALSE(meta.Xattrs.present);  // pXattrs null: the list stays unset
}

TEST(FileAttributesFromC, XattrsAreTakenAsBytesFromTheFirstCountEntries) {
    ZuXattrInfo entries[3] = {{g_name, 4, g_value, 3}, {g_name, 12, nullptr, 0}, {nullptr, 0, nullptr, 0}};
    ZuFileAttributes record{};
    record.pXattrs = entries;
    record.xattrsCount = 2;  // the third entry is not read
    const ::FileMeta meta = FileAttributesFromC(&record);
    ASSERT_TRUE(meta.Xattrs.present);
    ASSERT_EQ(meta.Xattrs.value.GetCount(), 2u);
    EXPECT_EQ(meta.Xattrs.value.At(0), PosixXattr("user", std::vector<char>{'v', '\0', 'w'}));
    EXPECT_EQ(meta.Xattrs.value.At(1), PosixXattr("user.comment", std::vector<char>{}));

    record.xattrsCount = 0;  // a set, empty list
    EXPECT_TRUE(FileAttributesFromC(&record).Xattrs.present);
    EXPECT_EQ(FileAttributesFromC(&record).Xattrs.value.GetCount(), 0u);
}

// Data that the lengths promise but the pointers do not hold are refused, naming the field by its
// path within the outermost record.
TEST(FileInfoFromC, NullDataWithALengthIsRefusedByFieldPath) {
    ZuXattrInfo entries[2] = {{g_name, 4, g_value, 1}, {g_name, 4, nullptr, 2}};
    ZuFileAttributes attributes{};
    attributes.pXattrs = entries;
    attributes.xattrsCount = 2;
    ZuFileInfo record{};
    record.pAttributes = &attributes;
    try {
        FileInfoFromC(&record);
        FAIL() << "no failure";
    } catch (const CUninitializedFieldExc& e) {
        EXPECT_EQ(e.GetField(), "pAttributes->pXattrs[1].pValue");
        EXPECT_STREQ(e.what(), "pAttributes->pXattrs[1].pValue argument is not initialized");
    }
}

TEST(FileInfoFromC, LengthsBeyondWhatAVectorHoldsAreRefused) {
    ZuXattrInfo entry{g_name, 4, g_value, kHuge};
    EXPECT_EQ(testsupport::FailureOf([&] { XattrFromC(&entry); }), kTooLong);
    entry.pValue = nullptr;  // the length is judged first
    EXPECT_EQ(testsupport::FailureOf([&] { XattrFromC(&entry); }), kTooLong);
    ZuXattrInfo nullName{nullptr, 1, g_value, 1};
    EXPECT_EQ(testsupport::FailureOf([&] { XattrFromC(&nullName); }), kNullText);

    uint8_t target[] = {'t'};
    ZuSymLinkInfo link{1, 0, target, kHuge};
    EXPECT_EQ(testsupport::FailureOf([&] { SymLinkInfoFromC(&link); }), kTooLong);
}

TEST(SymLinkInfoFromC, TargetIsRawDataWithoutNul) {
    uint8_t target[] = {'/', 't', 'm', 'p', '\0', 'X'};
    const ZuSymLinkInfo record{4, -2, target, 6};
    const fslib::CSymlinkData link = SymLinkInfoFromC(&record);
    EXPECT_EQ(link.GetType(), 4);
    EXPECT_EQ(link.GetFlags(), 0xFFFFFFFEu);
    EXPECT_EQ(link.GetData(), (std::vector<char>{'/', 't', 'm', 'p', '\0', 'X'}));

    const ZuSymLinkInfo empty{1, 0, nullptr, 0};
    EXPECT_TRUE(SymLinkInfoFromC(&empty).GetData().empty());

    const ZuSymLinkInfo missing{1, 0, nullptr, 3};
    EXPECT_EQ(testsupport::FailureOf([&] { SymLinkInfoFromC(&missing); }),
              "pTarget argument is not initialized");
}

TEST(FileInfoListFromC, OneValuePerElementInOrderNullElementsDefault) {
    char a[] = "a";
    char b[] = "b";
    ZuFileInfo first{};
    first.pName = a;
    first.nameSize = 1;
    ZuFileInfo third{};
    third.pName = b;
    third.nameSize = 1;
    const ZuFileInfo* list[] = {&first, nullptr, &third};
    const util::file_info_list_t infos = FileInfoListFromC(list, 3);
    ASSERT_EQ(infos.size(), 3u);
    auto it = infos.begin();
    EXPECT_EQ((it++)->Name.value, "a");
    EXPECT_FALSE((it++)->Name.present);
    EXPECT_EQ(it->Name.value, "b");
    EXPECT_TRUE(FileInfoListFromC(nullptr, 0).empty());
}

// Unset values come back as set zeros; a name that was not set as a set, empty name.
TEST(FileInfoRoundTrip, UnsetValuesComeBackAsSetZeros) {
    util::CFileInfo info;
    info.FileMeta.CreationTime = util::CUnixTime(1600000000);
    info.FileMeta.LastWriteTime = util::CUnixTime(1600000001);
    info.FileMeta.LastAccessTime = util::CUnixTime(1600000002);
    PosixXattrs xattrs;
    xattrs.Add(PosixXattr("user.bin", std::vector<char>{'\0', '\1', '\0'}));
    info.FileMeta.Xattrs.Set(xattrs);

    ZuFileInfo* record = FileInfoToC(info);
    const util::CFileInfo back = FileInfoFromC(record);
    ReleaseFileInfo(record);

    EXPECT_TRUE(back.FileType.present);
    EXPECT_EQ(back.FileType.value, util::ftRegularFile);
    EXPECT_TRUE(back.LinkCount.present);
    EXPECT_EQ(back.LinkCount.value, 0u);
    EXPECT_TRUE(back.Name.present);
    EXPECT_EQ(back.Name.value, "");
    EXPECT_TRUE(back.Size.present);
    EXPECT_EQ(back.Size.value, 0);
    EXPECT_EQ(back.FileMeta.CreationTime.GetRaw(), 1600000000);
    EXPECT_EQ(back.FileMeta.LastAccessTime.GetRaw(), 1600000002);
    EXPECT_TRUE(back.FileMeta.Attributes.present && back.FileMeta.Uid.present && back.FileMeta.Gid.present &&
                back.FileMeta.Mode.present);
    EXPECT_EQ(back.FileMeta.Uid.value, 0u);
    EXPECT_EQ(back.FileMeta.Xattrs.value, xattrs);
}

}  // namespace
}  // namespace mongo
