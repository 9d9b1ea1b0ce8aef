#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appliances/storeonce/fs/storeoncefs_streams.h"
#include "appliances/storeonce/testing/store_once_storage.h"
#include "core/exc/already_exists_exc.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace {

using storeoncetest::CStoreOnceStorage;
using testing::HasSubstr;

TEST(StoreOnceFsOpening, UpdateCutsALongerObjectAndNeverExtendsAShorterOne) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|d|x", 100);
    const auto path = CStoreOnceStorage::Path(L"/d/x");
    // Nothing is written between open and Close, so the cut from 100 to 40 bytes comes from the
    // open alone.
    fslib::storeoncefs::OpenFileForUpdate(path, 40)->Close();
    EXPECT_EQ(storage.Data("|d|x").size(), 40u);

    logging::log_capture_t capture;
    // Asking 90 of an object that now has 40 bytes adds nothing: the open logs a message and the
    // size stays 40.
    auto stream = fslib::storeoncefs::OpenFileForUpdate(path, 90);
    // Zeroes are always sent on an object opened for update.
    EXPECT_EQ(stream->WriteZeroes(5), 5u);
    const char tail[] = "end";
    // The zeroes moved the position to 5, so these bytes land at 5 to 7.
    stream->Write(tail, 3);
    stream->Close();
    EXPECT_THAT(capture.GetText(), HasSubstr("Inserting sparse data on StoreOnce was disabled"));
    const std::string data = storage.Data("|d|x");
    EXPECT_EQ(data.size(), 40u);
    EXPECT_EQ(data.substr(0, 8), std::string(5, '\0') + "end");

    EXPECT_EQ(testsupport::FailureOf(
                  [&] { fslib::storeoncefs::OpenFileForUpdate(CStoreOnceStorage::Path(L"/no"), 1); }),
              "StoreOnce file '[so-a] S:/no' not found.\nFailed to open file [[so-a] S:/no].");
    // A refused update must not leave a new, empty object behind.
    EXPECT_FALSE(storage.StandIn().HasObject("S", "|no"));
}

TEST(StoreOnceFsOpening, OutputStreamRefusesOrReplacesAnExistingObject) {
    CStoreOnceStorage storage;
    storage.StandIn().AddObject("S", "|a", 10);
    const auto path = CStoreOnceStorage::Path(L"/a");
    EXPECT_THROW(fslib::storeoncefs::CreateOutputStream(path, 1000, false), exc::CAlreadyExistsExc);
    EXPECT_EQ(storage.Data("|a").size(), 10u);

    logging::log_capture_t capture;
    auto stream = fslib::storeoncefs::CreateOutputStream(path, 1000, true);
    EXPECT_THAT(capture.GetText(), HasSubstr("There is StoreOnce file [[so-a] S:/a]. It will be removed."));
    // The size is 0 and not 1000: the size asked only tells the stream which zeroes it may skip.
    EXPECT_EQ(storage.Data("|a").size(), 0u);
    stream->WriteZeroes(500);  // below the size asked: nothing sent
    // The skipped run still moved the position, so this goes to offset 500 and the object ends at
    // 503.
    stream->Write("xyz", 3);
    stream->Close();
    const std::string data = storage.Data("|a");
    ASSERT_EQ(data.size(), 503u);
    EXPECT_EQ(data.substr(500), "xyz");

    auto fresh = fslib::storeoncefs::CreateOutputStream(CStoreOnceStorage::Path(L"/new"), 0, false);
    // Opening and closing without a write is enough to make the object.
    fresh->Close();
    EXPECT_TRUE(storage.StandIn().HasObject("S", "|new"));
}

}  // namespace

namespace {

TEST(StoreOnceFsOpening, AWholeObjectWrittenThroughAStreamReadsBackThroughAFreshOne) {
    CStoreOnceStorage storage;
    const auto path = CStoreOnceStorage::Path(L"/d/whole");
    {
        auto out = fslib::storeoncefs::CreateOutputStream(path, 64, false);
        out->Write("head", 4);
        // The run ends at 4 + 16 = 20, below 64, so it is skipped and the tail starts at offset
        // 20.
        out->WriteZeroes(16);
        out->Write("tail", 4);
        out->Close();
    }
    fslib::storeoncefs::storeoncefs_file_rstream_t in(path);
    EXPECT_EQ(in.GetFileSize(), 24u);
    std::string back(100, 'x');
    // Asking for more than the object holds is no error: 24 of the 100 bytes come back.
    EXPECT_EQ(in.Read(back.data(), back.size()), 24u);
    back.resize(24);
    EXPECT_EQ(back, "head" + std::string(16, '\0') + "tail");
    EXPECT_EQ(in.GetPath(), path->ToStringA());
    in.FinishRead();

    logging::log_capture_t capture;
    EXPECT_THAT(testsupport::FailureOf([] {
                    fslib::storeoncefs::storeoncefs_file_rstream_t(CStoreOnceStorage::Path(L"/none"));
                }),
                HasSubstr("Failed to open file [[so-a] S:/none] for reading."));
    EXPECT_THAT(capture.GetText(), HasSubstr("Opening file [[so-a] S:/none] for reading. Failed."));
}

}  // namespace
