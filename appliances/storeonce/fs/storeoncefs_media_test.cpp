#include "appliances/storeonce/fs/storeoncefs_media.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "appliances/storeonce/fs/storeoncefs_operations.h"
#include "appliances/storeonce/testing/memory_store_once_file.h"
#include "appliances/storeonce/testing/store_once_storage.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "io/devices/io_dev.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/write_requests.h"

namespace {

using fslib::SWriteRequest;
using fslib::storeoncefs::storeoncefs_file_item_t;
using storeoncetest::CStoreOnceStorage;
using storeoncetest::memory_file_t;
using testing::HasSubstr;
using testing::Not;
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

const std::string kMediaRoot = "storeonce://so-a:S@";

struct ItemOnMemory {
    explicit ItemOnMemory(uint64_t size) : file(boost::make_shared<memory_file_t>()) {
        file->bytes.resize(size);
        item = boost::make_shared<storeoncefs_file_item_t>(CStoreOnceStorage::Path(L"/f"), file, false);
    }
    boost::shared_ptr<memory_file_t> file;
    boost::shared_ptr<storeoncefs_file_item_t> item;
};

TEST(StoreOnceFsItem, KeptRangesGrowTheObjectOnlyPastItsEnd) {
    const struct {
        uint64_t start, size;
        Ranges wips;
        uint64_t position;
    } cases[] = {
        {100, 50, Ranges{{100, 50}}, 150},
        {20, 50, Ranges{}, 70},
        {80, 50, Ranges{{100, 30}}, 130},
        {100, 0, Ranges{}, 100},
    };
    for (const auto& c : cases) {
        ItemOnMemory on(100);
        on.item->SetPosition(c.start);
        EXPECT_EQ(on.item->Write(testsupport::WriteRequest(SWriteRequest::kKeepContent, c.size)), c.size);
        EXPECT_EQ(on.file->wips, c.wips) << c.start;
        EXPECT_TRUE(on.file->writes.empty());
        EXPECT_EQ(on.item->GetPosition(), c.position);
    }
}

TEST(StoreOnceFsItem, DataAndZeroesAreWrittenAtThePosition) {
    ItemOnMemory on(0);
    EXPECT_EQ(on.item->Write(testsupport::WriteRequest(SWriteRequest::kWriteData, 3, "abc")), 3u);
    EXPECT_EQ(on.item->Write(testsupport::WriteRequest(SWriteRequest::kWriteZeroes, 2)), 2u);
    EXPECT_EQ(on.item->Write(testsupport::WriteRequest(SWriteRequest::kWriteZeroes, 0)), 0u);
    EXPECT_EQ(on.item->Write(testsupport::WriteRequest(SWriteRequest::kWriteData, 0, "")), 0u);
    EXPECT_EQ(on.file->writes, (Ranges{{0, 3}, {3, 2}}));  // the empty requests make no call
    EXPECT_EQ(std::string(on.file->bytes.begin(), on.file->bytes.end()), std::string("abc\0\0", 5));
    EXPECT_EQ(on.item->GetPosition(), 5u);

    on.item->SetPosition(1);
    char data[8] = {};
    EXPECT_EQ(on.item->Read(data, sizeof data), 4u);
    EXPECT_EQ(std::string(data, 2), "bc");
    EXPECT_EQ(on.item->GetPosition(), 5u);

    // Pieces the client takes: 2^31 - 1 bytes in one call, one byte more in two.
    on.file->reads.clear();
    on.item->SetPosition(0);
    on.item->Read(nullptr, 0x7FFFFFFFu);
    on.item->SetPosition(0);
    on.item->Read(nullptr, 0x80000000u);
    EXPECT_EQ(on.file->reads.size(), 3u);

    const uint64_t before = on.item->GetPosition();
    EXPECT_EQ(testsupport::FailureOf([&] { on.item->Write(testsupport::WriteRequest(3, 10, "0123456789")); }),
              "Unsupported write mode '3'");
    EXPECT_EQ(on.item->GetPosition(), before);
}

TEST(StoreOnceFsItem, AnExtendingWriteGrowsTheObjectBeforeItsData) {
    const struct {
        const char* name;
        uint64_t objectSize, position;
        uint32_t mode;
        uint64_t size;
        bool extend;
        Ranges wips, writes;
    } cases[] = {
        {"data at 0 of an empty object", 0, 0, SWriteRequest::kWriteData, 4, true, Ranges{{0, 4}},
         Ranges{{0, 4}}},
        {"without extend", 0, 0, SWriteRequest::kWriteData, 4, false, Ranges{}, Ranges{{0, 4}}},
        {"zeros past the end", 10, 8, SWriteRequest::kWriteZeroes, 6, true, Ranges{{10, 4}}, Ranges{{8, 6}}},
        {"inside the object", 10, 2, SWriteRequest::kWriteData, 4, true, Ranges{}, Ranges{{2, 4}}},
        {"empty zeros", 0, 0, SWriteRequest::kWriteZeroes, 0, true, Ranges{}, Ranges{}},
        {"empty data", 0, 0, SWriteRequest::kWriteData, 0, true, Ranges{}, Ranges{}},
    };
    const std::string data(16, 'd');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ItemOnMemory on(c.objectSize);
        on.item->SetPosition(c.position);
        SWriteRequest request = testsupport::WriteRequest(c.mode, c.size, data.data());
        request.reserved = c.extend ? 1 : 0;
        EXPECT_EQ(on.item->Write(request), c.size);
        EXPECT_EQ(on.file->wips, c.wips);
        EXPECT_EQ(on.file->writes, c.writes);
        EXPECT_EQ(on.item->GetPosition(), c.position + c.size);
    }
}

TEST(StoreOnceFsItem, AShortWriteFailsAndThePositionStaysAfterWhatWasWritten) {
    ItemOnMemory on(0);
    on.file->writeLimit = 2;
    EXPECT_THAT(testsupport::FailureOf([&] {
                    on.item->Write(testsupport::WriteRequest(SWriteRequest::kWriteData, 5, "abcde"));
                }),
                HasSubstr("Write operation has failed. File [[so-a] S:/f]. Size of data: [5]."));
    EXPECT_EQ(on.item->GetPosition(), 2u);
}

TEST(StoreOnceFsMedia, EachCallMakesAMediaThatKeepsItsOperations) {
    auto operations = fslib::storeoncefs::storeoncefs_operations_t(fslib::SFsOperationsParams());
    const auto first = operations.GetBackupMedia();
    const auto second = operations.GetBackupMedia();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetExtentOperations(), first->GetExtentOperations());
    EXPECT_EQ(first->GetStgOperations(), first->GetStgOperations());
}

TEST(StoreOnceFsMedia, ExtentOperationsWorkOnObjectsByText) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|a", 100);
    auto extents = fslib::storeoncefs::storeoncefs_backup_media_t().GetExtentOperations();
    EXPECT_EQ(extents->GetFileSize(kMediaRoot + "/a"), 100u);
    EXPECT_EQ(testsupport::FailureOf([&] { extents->GetFileSize(kMediaRoot + "/none"); }),
              "File '" + kMediaRoot + "/none' was not found.");

    logging::log_capture_t capture;
    extents->Truncate(kMediaRoot + "/a", 100);  // the size already there: nothing opened or logged
    EXPECT_THAT(capture.GetText(), Not(HasSubstr("Truncating")));
    EXPECT_THAT(capture.GetText(), Not(HasSubstr("Opening")));
    extents->Truncate(kMediaRoot + "/a", 40);
    EXPECT_EQ(storage.Data("|a").size(), 40u);
    EXPECT_THAT(capture.GetText(),
                HasSubstr("File [" + kMediaRoot + "/a] truncated. Current size: [100]. New size: [40]."));
    extents->Truncate(kMediaRoot + "/a", 60);
    EXPECT_EQ(storage.Data("|a").size(), 60u);

    auto stream = extents->CreateFile(kMediaRoot + "/a", 0);  // replaces the object
    stream->Write("xy", 2);
    stream->Close();
    EXPECT_EQ(storage.Data("|a"), "xy");

    auto device = extents->OpenDevice4Read(kMediaRoot + "/a");
    char data[2] = {};
    EXPECT_EQ(device->Read(data, 2), 2u);
    EXPECT_EQ(std::string(data, 2), "xy");
    EXPECT_THROW(extents->OpenDevice4Read(kMediaRoot + "/none"), std::exception);
    EXPECT_FALSE(storage.StandIn().HasObject("S", "|none"));
    // Making an object checks the appliance's free space, asked with the server's credentials.
    storeonce::SetCredentials(L"so-a", L"", L"backup", L"s3cret-pw");
    extents->OpenDevice4Write(10, kMediaRoot + "/made");
    EXPECT_TRUE(storage.StandIn().HasObject("S", "|made"));
}

TEST(StoreOnceFsMedia, ItemsOpenAsAskedAndLogWhileTheSectionIsEnabled) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|a", 10);
    for (const bool enabled : {true, false}) {
        fslib::SFsOperationsParams params;
        params.logOperations = enabled;
        fslib::storeoncefs::storeoncefs_operations_t operations(params);
        logging::log_capture_t capture;

        EXPECT_TRUE(operations.OpenFileItem4Read(kMediaRoot + "/a")->IsReadOnly());
        EXPECT_FALSE(operations.OpenFileItem4Write(kMediaRoot + "/a")->IsReadOnly());
        const std::string opened = "fs       | File was opened for read. Path: [" + kMediaRoot + "/a]";
        EXPECT_EQ(capture.GetText().find(opened) != std::string::npos, enabled);

        EXPECT_THAT(testsupport::FailureOf([&] { operations.OpenFileItem4Write(kMediaRoot + "/none"); }),
                    HasSubstr("HPE StoreOnce file not found. Path: [[so-a] S:/none]"));
        EXPECT_FALSE(storage.StandIn().HasObject("S", "|none"));
        EXPECT_THAT(capture.GetText(), HasSubstr("fs       | ERR |Failed to open file for writing. Path: [" +
                                                 kMediaRoot + "/none]"));

        EXPECT_THAT(testsupport::FailureOf([&] { operations.CreateNewFileItem(kMediaRoot + "/a"); }),
                    HasSubstr("HP StoreOnce file '[so-a] S:/a' is already exist."));
        EXPECT_EQ(storage.Data("|a").size(), 10u);
        EXPECT_THAT(capture.GetText(),
                    HasSubstr("fs       | ERR |Failed to create file [" + kMediaRoot + "/a]"));
    }
}

TEST(StoreOnceFsMedia, AFileWrittenAsAnItemReadsBackThroughFreshOperations) {
    CStoreOnceStorage storage;
    {
        fslib::storeoncefs::storeoncefs_operations_t operations{fslib::SFsOperationsParams()};
        auto item = operations.CreateNewFileItem(kMediaRoot + "/d/f");
        EXPECT_FALSE(item->IsReadOnly());
        item->Write(testsupport::WriteRequest(SWriteRequest::kWriteData, 4, "head"));
        item->Write(testsupport::WriteRequest(SWriteRequest::kKeepContent, 6));
        item->Write(testsupport::WriteRequest(SWriteRequest::kWriteData, 4, "tail"));
        item->Write(testsupport::WriteRequest(SWriteRequest::kWriteZeroes, 2));
        item->Flush();
        EXPECT_EQ(item->GetSize(), 16u);
    }
    fslib::storeoncefs::storeoncefs_operations_t fresh{fslib::SFsOperationsParams()};
    auto stream = fresh.OpenFile4Read(kMediaRoot + "/d/f");
    std::string data(32, 'x');
    data.resize(stream->Read(data.data(), data.size()));
    EXPECT_EQ(data, std::string("head") + std::string(6, '\0') + "tail" + std::string(2, '\0'));
}

}  // namespace
