// Releasing records the way the host hands them back: whatever a record points to is freed once,
// null pointers and counts that promise more than is there are skipped. The allocations of each
// case are counted by this program's own operator new and delete, so a block left over or freed
// twice fails the case in every build, not only under the sanitizers.

#include "plugin/filesys/oplog/fs_c_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// The blocks this thread allocated while a count runs, and the frees of blocks it did not hand
// out. Fixed storage: the tracker must not allocate itself.
struct allocation_count_t {
    bool on = false;
    void* live[256] = {};
    int liveCount = 0;
    int overflow = 0;
    int strayFrees = 0;
};
thread_local allocation_count_t t_count;

void* CountedNew(std::size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    if (t_count.on) {
        if (t_count.liveCount < 256)
            t_count.live[t_count.liveCount++] = block;
        else
            ++t_count.overflow;
    }
    return block;
}

void CountedDelete(void* block) noexcept {
    if (block == nullptr) return;
    if (t_count.on) {
        for (int i = 0; i < t_count.liveCount; ++i) {
            if (t_count.live[i] != block) continue;
            t_count.live[i] = t_count.live[--t_count.liveCount];
            std::free(block);
            return;
        }
        // Not one of ours, or freed already: counted and not passed on.
        ++t_count.strayFrees;
        return;
    }
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return CountedNew(size);
}
void* operator new[](std::size_t size) {
    return CountedNew(size);
}
void operator delete(void* block) noexcept {
    CountedDelete(block);
}
void operator delete[](void* block) noexcept {
    CountedDelete(block);
}
void operator delete(void* block, std::size_t) noexcept {
    CountedDelete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    CountedDelete(block);
}

namespace mongo {
namespace {

// Runs the body with this thread's allocations counted: everything it allocated must be freed
// exactly once by the time it returns.
template <class Body>
void ExpectAllFreedOnce(Body body) {
    t_count = allocation_count_t();
    t_count.on = true;
    body();
    t_count.on = false;
    EXPECT_EQ(t_count.overflow, 0);
    EXPECT_EQ(t_count.liveCount, 0) << "blocks left over";
    EXPECT_EQ(t_count.strayFrees, 0) << "blocks freed twice or never handed out";
}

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
    ExpectAllFreedOnce([] {
        ReleaseFileInfo(NewFullFileInfo());
        ReleaseFileInfo(nullptr);
        ReleaseFileInfo(new ZuFileInfo());  // nothing but the record
    });
}

// A count the array does not back is not followed when there is no array.
TEST(ReleaseFileInfo, NullXattrArrayWithACountFreesNoEntries) {
    ExpectAllFreedOnce([] {
        ZuFileInfo* info = new ZuFileInfo();
        info->pAttributes = new ZuFileAttributes();
        info->pAttributes->xattrsCount = 5;
        ReleaseFileInfo(info);
    });
}

TEST(ReleaseFileInfoList, NullArrayEmptyArrayAndNullElements) {
    ExpectAllFreedOnce([] {
        ReleaseFileInfoList(nullptr, 4);
        ReleaseFileInfoList(new ZuFileInfo*[0], 0);
        // Count 0 frees the array alone.
        ZuFileInfo** single = new ZuFileInfo* [1] { nullptr };
        ReleaseFileInfoList(single, 0);

        ZuFileInfo** list = new ZuFileInfo* [3] { NewFullFileInfo(), nullptr, NewFullFileInfo() };
        ReleaseFileInfoList(list, 3);
    });
}

TEST(ReleaseRecords, OtherRecordsAndNull) {
    ExpectAllFreedOnce([] {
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
    });
}

// The count itself: a block left over and a block freed twice are both seen.
TEST(ReleaseRecords, TheCountSeesALeftOverAndADoubleFree) {
    t_count = allocation_count_t();
    t_count.on = true;
    void* kept = CountedNew(4);
    void* twice = CountedNew(4);
    CountedDelete(twice);
    CountedDelete(twice);
    t_count.on = false;
    EXPECT_EQ(t_count.liveCount, 1);
    EXPECT_EQ(t_count.strayFrees, 1);
    CountedDelete(kept);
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
