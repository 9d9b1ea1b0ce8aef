// Releasing records the way the host hands them back: whatever a record points to is freed once,
// null pointers and counts that promise more than is there are skipped (the leak checker of the
// sanitizer build sees what is not freed, and any double free).

#include "plugin/filesys/oplog/fs_c_records.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace mongo {
namespace {

char* NewCText(std::string_view text) {
    uint64_t size = 0;
    return CopyToCText<char>(text, size);
}

// A record built the way the host would get one, every pointer filled.
ZuFileInfo* NewFullFileInfo() {
    ZuFileInfo* info = new ZuFileInfo();
    info->pName = NewCText("file.bson");
    info->pAttributes = new ZuFileAttributes();
    info->pAttributes->pXattrs = new ZuXattrInfo[2]();
    info->pAttributes->xattrsCount = 2;
    info->pAttributes->pXattrs[0].pName = NewCText("user.a");
    info->pAttributes->pXattrs[0].pValue = NewCText(std::string_view("\0v", 2));
    info->pAttributes->pXattrs[1].pName = NewCText("user.b");  // no value
    info->pAttributes->pReserved = new uint8_t[3]();
    return info;
}

TEST(ReleaseFileInfo, FreesEverythingARecordPointsTo) {
    ReleaseFileInfo(NewFullFileInfo());
    ReleaseFileInfo(nullptr);
    ReleaseFileInfo(new ZuFileInfo());  // nothing but the record
}

// A count the array does not back is not followed when there is no array.
TEST(ReleaseFileInfo, NullXattrArrayWithACountFreesNoEntries) {
    ZuFileInfo* info = new ZuFileInfo();
    info->pAttributes = new ZuFileAttributes();
    info->pAttributes->xattrsCount = 5;
    ReleaseFileInfo(info);
}

TEST(ReleaseFileInfoList, NullArrayEmptyArrayAndNullElements) {
    ReleaseFileInfoList(nullptr, 4);
    ReleaseFileInfoList(new ZuFileInfo*[0], 0);
    // Count 0 frees the array alone.
    ZuFileInfo** single = new ZuFileInfo* [1] { nullptr };
    ReleaseFileInfoList(single, 0);

    ZuFileInfo** list = new ZuFileInfo* [3] { NewFullFileInfo(), nullptr, NewFullFileInfo() };
    ReleaseFileInfoList(list, 3);
}

TEST(ReleaseRecords, OtherRecordsAndNull) {
    ZuFsOperationsInfo* info = new ZuFsOperationsInfo();
    info->pPathPrefix = NewCText("mongoFS://");
    ReleaseFsOperationsInfo(info);
    ReleaseFsOperationsInfo(new ZuFsOperationsInfo());
    ReleaseFsOperationsInfo(nullptr);

    ZuSymLinkInfo* link = new ZuSymLinkInfo();
    uint64_t size = 0;
    link->pTarget = CopyToCText<uint8_t>("../t", size);
    link->targetSize = size;
    ReleaseSymLinkInfo(link);
    ReleaseSymLinkInfo(new ZuSymLinkInfo());
    ReleaseSymLinkInfo(nullptr);
}

TEST(CopyToCText, KeepsZeroBytesAndAddsOneNul) {
    uint64_t size = 99;
    char* text = CopyToCText<char>(std::string_view("a\0b", 3), size);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(text, 4), std::string("a\0b\0", 4));
    delete[] text;
    text = CopyToCText<char>("", size);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(text[0], '\0');
    delete[] text;
}

}  // namespace
}  // namespace mongo
