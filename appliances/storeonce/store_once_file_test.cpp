#include "appliances/storeonce/store_once_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "appliances/storeonce/store_once_credentials.h"
#include "appliances/storeonce/testing/recording_data_connection.h"
#include "appliances/storeonce/testing/store_once_test_env.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace {

using storeonce::CStoreOnceFile;
using storeonce::CStoreOncePath;
using storeoncetest::CRecordingDataConnection;
using testing::HasSubstr;
using strings = std::vector<std::string>;

struct SFileFixture {
    explicit SFileFixture(bool readOnly = false, uint64_t size = 0) {
        connection->objectSize = size;
        file = boost::make_shared<CStoreOnceFile>(connection,
                                                  boost::make_shared<storeonce::CDataSessionSettings>(),
                                                  CStoreOncePath::Create(L"so-a", L"S", L"/f"), readOnly);
        connection->calls.clear();
    }
    boost::shared_ptr<CRecordingDataConnection> connection = boost::make_shared<CRecordingDataConnection>();
    boost::shared_ptr<CStoreOnceFile> file;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(1024);
};

TEST(StoreOnceFile, OpeningReadsTheSizeAndStandsAtTheStart) {
    const auto connection = boost::make_shared<CRecordingDataConnection>();
    connection->objectSize = 321;
    CStoreOnceFile file(connection, boost::make_shared<storeonce::CDataSessionSettings>(),
                        CStoreOncePath::Create(L"so-a", L"S", L"/f"), true);
    EXPECT_EQ(connection->calls, strings({"CheckWIPExtent", "SeekToRead 0"}));
    EXPECT_EQ(file.GetSize(), 321u);
}

TEST(StoreOnceFile, SeeksOnlyWhenStateOrPositionChange) {
    struct SCase {
        const char* name;
        uint64_t size;
        std::function<void(SFileFixture&)> run;
        strings calls;
        uint64_t finalSize;
    };
    const std::vector<SCase> cases = {
        {"sequential writes",
         0,
         [](SFileFixture& f) {
             f.file->Write(0, 100, f.buffer.data());
             f.file->Write(100, 50, f.buffer.data());
             f.file->Write(150, 1, f.buffer.data());
         },
         {"SeekToWrite 0", "Write 100", "Write 50", "Write 1"},
         151},
        {"write then reads",
         0,
         [](SFileFixture& f) {
             f.file->Write(0, 100, f.buffer.data());
             f.file->Read(0, f.buffer.data(), 10);
             f.file->Read(10, f.buffer.data(), 10);
         },
         {"SeekToWrite 0", "Write 100", "SeekToRead 0", "Read 10", "Read 10"},
         100},
        {"a write below the size keeps it",
         500,
         [](SFileFixture& f) { f.file->Write(0, 10, f.buffer.data()); },
         {"SeekToWrite 0", "Write 10"},
         500},
        {"zero-byte read seeks and warns",
         0,
         [](SFileFixture& f) { f.file->Read(5, f.buffer.data(), 0); },
         {"SeekToRead 5"},
         0},
        {"zero-byte parent read neither seeks nor opens",
         0,
         [](SFileFixture& f) {
             f.file->ReadFromParent(CStoreOncePath::Create(L"so-a", L"S", L"/p"), 5, f.buffer.data(), 0);
         },
         {},
         0},
        {"parent reads share a seek",
         0,
         [](SFileFixture& f) {
             const auto parent = CStoreOncePath::Create(L"so-a", L"S", L"/p");
             f.file->ReadFromParent(parent, 0, f.buffer.data(), 10);
             f.file->ReadFromParent(parent, 100, f.buffer.data(), 10);
             f.file->Read(0, f.buffer.data(), 1);
             f.file->ReadFromParent(parent, 7, f.buffer.data(), 10);
         },
         {"OpenSecondary |p", "CheckParentWIP |p", "SeekToReadParent", "ReadParent |p 0", "ReadParent |p 100",
          "SeekToRead 0", "Read 1", "SeekToReadParent", "ReadParent |p 7"},
         0},
        {"overlapped reads",
         0,
         [](SFileFixture& f) {
             const auto parent = CStoreOncePath::Create(L"so-a", L"S", L"/p");
             f.file->AsyncReadFromParent(parent, 0, f.buffer.data(), 10);
             f.file->AsyncReadFromParent(parent, 3, f.buffer.data(), 10);
         },
         {"OpenSecondary |p", "CheckParentWIP |p", "SeekToReadOverlapped", "ReadOverlapped |p 0",
          "ReadOverlapped |p 3"},
         0},
        {"WIP at the end grows the size",
         40,
         [](SFileFixture& f) {
             f.file->InsertWIPExtent(40, 10);
             f.file->InsertWIPExtent(20, 10);
         },
         {"SeekToWrite 40", "InsertWIPExtent 40 10"},
         50},
        {"touch of an empty file", 0, [](SFileFixture& f) { f.file->Touch(); }, {}, 0},
        {"touch of a file with data",
         30,
         [](SFileFixture& f) { f.file->Touch(); },
         {"SeekToRead 30", "SeekToRead 0"},
         30},
        {"set size resizes", 30, [](SFileFixture& f) { f.file->SetSize(10); }, {"SeekToWrite 10 resize"}, 10},
        {"flush without parents",
         0,
         [](SFileFixture& f) {
             f.file->Write(0, 150, f.buffer.data());
             f.file->Flush();
         },
         {"SeekToWrite 0", "Write 150", "Flush"},
         150},
        {"flush with parents clones and closes them",
         0,
         [](SFileFixture& f) {
             f.file->WriteSynthetic(0, CStoreOncePath::Create(L"so-a", L"S", L"/p"), 0, 100);
             f.file->Flush();
         },
         {"SeekToClone 0", "OpenSecondary |p", "CheckParentWIP |p", "CloneExtent |p 0 100", "SeekToWrite 100",
          "Flush", "SeekToClone 150", "CloseSecondary |p"},
         150},
    };
    for (const SCase& c : cases) {
        SFileFixture f(false, c.size);
        logging::log_capture_t capture;
        c.run(f);
        EXPECT_EQ(f.connection->calls, c.calls) << c.name;
        EXPECT_EQ(f.file->GetSize(), c.finalSize) << c.name;
        if (std::string(c.name).find("zero-byte") != std::string::npos) {
            EXPECT_THAT(capture.GetText(),
                        HasSubstr("Trying to read zero bytes. File: [[so-a] S:/f:1], Offset: [5]"))
                << c.name;
        }
        if (std::string(c.name).find("WIP") != std::string::npos) {
            EXPECT_THAT(
                capture.GetText(),
                HasSubstr("Trying to insert WIP to [storeonce://so-a:S@/f] on offset [20], size [10]. Skip "
                          "operation."));
        }
    }
}

TEST(StoreOnceFile, FailuresChangeNeitherStateNorSize) {
    SFileFixture f(false, 10);
    f.connection->failing = {"SeekToWrite"};
    EXPECT_THAT(testsupport::FailureOf([&] { f.file->Write(0, 5, f.buffer.data()); }),
                HasSubstr("Failed to write data. Path: [so-a] S:/f, Offset: 0, Data size: 5, File size: 10"));
    f.connection->failing = {"Write"};
    EXPECT_ANY_THROW(f.file->Write(10, 5, f.buffer.data()));
    EXPECT_EQ(f.file->GetSize(), 10u);
    f.connection->failing.clear();
    f.connection->calls.clear();
    f.file->Write(10, 5, f.buffer.data());  // the seek to 10 succeeded before: no new one
    EXPECT_EQ(f.connection->calls, strings({"Write 5"}));
    EXPECT_EQ(testsupport::FailureOf([&] { f.file->Seek(0, 5, false); }), "Unknown seek operation. State: 5");
    f.connection->failing = {"CloneExtent"};
    EXPECT_THAT(
        testsupport::FailureOf(
            [&] { f.file->WriteSynthetic(3, CStoreOncePath::Create(L"so-a", L"S", L"/p"), 1, 2); }),
        HasSubstr(
            "Failed to write synthetic. Source: [storeonce://so-a:S@/p], Target: [storeonce://so-a:S@/f], "
            "Source offset: [1], Target offset: [3], Data size: [2]"));
    f.connection->failing.clear();
}

TEST(StoreOnceFile, ClosingFlushesWritableFilesOnly) {
    for (const bool readOnly : {false, true}) {
        SFileFixture f(readOnly, 10);
        f.file->Write(10, 5, f.buffer.data());  // a read-only file does not refuse it
        f.connection->calls.clear();
        f.file.reset();
        EXPECT_EQ(f.connection->calls, readOnly ? strings{} : strings({"SeekToWrite 15", "Flush"}))
            << readOnly;
        EXPECT_EQ(f.connection.use_count(), 1) << readOnly;
    }
    SFileFixture f(false, 10);
    f.connection->failing = {"Flush"};
    logging::log_capture_t capture;
    f.file.reset();
    EXPECT_THAT(capture.GetText(), HasSubstr("Failed to perform final file flush."));
    EXPECT_EQ(f.connection.use_count(), 1);
}

TEST(StoreOnceFile, OpenedFilesMoveTheirBytesThroughTheStandIn) {
    storeoncetest::CStoreOnceTestEnv env;
    env.StandIn().AddStore("Store1");
    env.StandIn().AddObject("Store1", "|f", 0);
    const auto credentials = boost::make_shared<storeonce::CStoreOnceCredentials>(L"backup", L"pw");
    const auto path = CStoreOncePath::Create(L"so-a", L"Store1", L"/f");
    const std::string text = "the bytes of the object";
    logging::log_capture_t capture;
    {
        const auto file = storeonce::OpenFileReadWrite(path, credentials, false);
        file->Write(0, text.size(), text.data());
        file->Write(text.size(), 1, "!");
    }
    EXPECT_EQ(env.StandIn().OpenSessionCount(), 0u);
    EXPECT_EQ(env.StandIn().OpenDataSessionCount(), 0u);
    const auto file = storeonce::OpenFileReadOnly(path, credentials);
    EXPECT_EQ(file->GetSize(), text.size() + 1);
    std::string back(text.size() + 1, '\0');
    EXPECT_EQ(file->Read(0, back.data(), 4), 4u);
    EXPECT_EQ(file->Read(4, back.data() + 4, back.size() - 4), back.size() - 4);
    EXPECT_EQ(back, text + "!");
    EXPECT_THAT(capture.GetText(), HasSubstr("File [so-a] Store1:/f was opened. Mode: High, ReadBuff: 0"));
}

}  // namespace
