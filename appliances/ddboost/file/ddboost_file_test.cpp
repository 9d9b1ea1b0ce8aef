#include "appliances/ddboost/file/ddboost_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <limits>
#include <string>
#include <vector>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/testing/context_env.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "threads/testing/manual_tick_clock.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;

constexpr uint64_t kMiB = 1048576;

CDDBoostPath::ptr_t FilePathOf(const std::wstring& path) {
    return CDDBoostPath::Create(L"dd01", L"su1", path);
}

// A context with the given options over the stand-in, one connection, "/f.bin" holding `content`,
// and a manual tick clock that records the retry waits.
class ddboost_file_env_t {
public:
    explicit ddboost_file_env_t(const std::string& configuration = "",
                                const std::string& content = "0123456789")
        : env(configuration) {
        env.standIn.add_file("dd01", "su1", "/f.bin", content.data(), content.size(), 0644);
        connection = env.context->GetConnection(L"dd01", L"su1", guid::guid_t());
        env.standIn.reset_calls();
    }
    std::string Content() {
        std::string bytes(env.standIn.read_item("dd01", "su1", "/f.bin", nullptr, 0), '\0');
        env.standIn.read_item("dd01", "su1", "/f.bin", bytes.data(), bytes.size());
        return bytes;
    }

    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock scopedClock{clock};
    testing::context_env_t env;
    boost::shared_ptr<CDDBoostConnection> connection;
};

TEST(DDBoostFile, ReadsWithinTheFile) {
    ddboost_file_env_t f("DDBoostMaxReadBlockSizeKb=1\n", std::string(3000, 'r'));
    const auto file = CDDBoostFile::OpenForRead(f.connection, FilePathOf(L"/f.bin"), false);
    EXPECT_EQ(file->GetSize(), 3000u);
    std::vector<char> buffer(4000);
    EXPECT_EQ(file->Read(buffer.data(), 2500), 2500u);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_read"), 3u) << "pieces of 1 KiB";
    EXPECT_EQ(file->GetPosition(), 2500u);

    logging::log_capture_t capture;
    file->SetPosition(3000);
    EXPECT_EQ(file->Read(buffer.data(), 0), 0u);
    EXPECT_TRUE(testing::LogTails(capture, "Number of bytes read").empty());
    EXPECT_EQ(file->Read(buffer.data(), 10), 0u);
    EXPECT_EQ(
        testing::LogTails(capture, "Number of bytes read"),
        std::vector<std::string>{"Number of bytes read less or not equal than requested. '0' vs '10'. File: "
                                 "'[dd01] su1:/f.bin'. Offset: '3000'."});
    file->SetPosition(3001);
    EXPECT_NE(FailureOf([&] {
                  file->Read(buffer.data(), 1);
              }).find("Unable to read outside of a file boundary. Offset: 3001, file size: 3000"),
              std::string::npos);
    EXPECT_EQ(file->GetPosition(), 3001u);
}

TEST(DDBoostFile, OpenRetries) {
    {
        ddboost_file_env_t f("DDBoostRetryOpenFileCount=2\n");
        f.env.standIn.push_status("ddp_open_file", 5008, 100);
        logging::log_capture_t capture;
        try {
            CDDBoostFile::OpenForReadWrite(f.connection, FilePathOf(L"/f.bin"), false);
            ADD_FAILURE() << "opened";
        } catch (const ddboost_exc_t& e) {
            EXPECT_EQ(e.GetErrorCode(), 5008);
            EXPECT_NE(std::string(e.what()).find("Failed to open file [[dd01] su1:/f.bin]"),
                      std::string::npos);
        }
        EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), 3u);
        EXPECT_EQ(f.clock.Sleeps(), (std::vector<int32_t>{5000, 10000}));
        EXPECT_EQ(testing::LogTails(capture, "Retrying open file"),
                  (std::vector<std::string>{"Retrying open file. Retry: [1]. Wait: [5000] msec",
                                            "Retrying open file. Retry: [2]. Wait: [10000] msec"}));
    }
    struct case_t {
        int32_t status;
        bool readAheadDisabled;
        uint64_t opens;
    };
    for (const case_t& c : std::vector<case_t>{{5056, false, 2}, {5004, false, 1}, {5008, true, 1}}) {
        SCOPED_TRACE(c.status);
        ddboost_file_env_t f;
        f.env.standIn.push_status("ddp_open_file", c.status, 1);
        const std::string failure = FailureOf(
            [&] { CDDBoostFile::OpenForRead(f.connection, FilePathOf(L"/f.bin"), c.readAheadDisabled); });
        EXPECT_EQ(failure == testsupport::kNoFailure, c.opens == 2) << failure;
        EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), c.opens);
        if (c.readAheadDisabled) {
            EXPECT_EQ(f.env.standIn.call_arg(0, 2), 0x10000u);
        }
    }
}

// The largest count of the option means that many retries, not an overflow to none.
TEST(DDBoostFile, TheLargestOpenRetryCountStillTries) {
    ddboost_file_env_t f("DDBoostRetryOpenFileCount=4294967295\nDDBoostRetryWaitSec=0\n");
    f.env.standIn.push_status("ddp_open_file", 5056, 3);
    EXPECT_NE(CDDBoostFile::OpenForRead(f.connection, FilePathOf(L"/f.bin"), false), nullptr);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), 4u);
}

TEST(DDBoostFile, WriteRetries) {
    {
        ddboost_file_env_t f;
        const auto file = CDDBoostFile::OpenForReadWrite(f.connection, FilePathOf(L"/f.bin"), false);
        f.env.standIn.push_status("ddp_write", 5009, 1);
        logging::log_capture_t capture;
        EXPECT_NE(FailureOf([&] { file->Write(2, "ab"); }), testsupport::kNoFailure);
        EXPECT_EQ(testing::LogTails(capture, "Failed to write data").size(), 1u) << capture.GetText();
        EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), 1u) << "no retry, no reopen";
    }
    ddboost_file_env_t f("DDBoostRetryCount=1\n");
    const auto file = CDDBoostFile::OpenForReadWrite(f.connection, FilePathOf(L"/f.bin"), false);
    f.env.standIn.push_status("ddp_write", 5040, 1);
    EXPECT_EQ(file->Write(2, "ab"), 2u);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), 2u) << "reopened once";
    EXPECT_EQ(f.Content(), "ab23456789");
    EXPECT_EQ(f.clock.Sleeps(), std::vector<int32_t>{0}) << "the first retry does not wait";

    f.env.standIn.push_status("ddp_write", 5040, 2);
    try {
        file->Write(2, "cd");
        ADD_FAILURE() << "written";
    } catch (const ddboost_exc_t& e) {
        EXPECT_EQ(e.GetErrorCode(), 5040) << "a retry's 5040 is not retried";
    }
    EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), 3u);
    EXPECT_EQ(file->GetPosition(), 2u);
}

TEST(DDBoostFile, FlushRetries) {
    ddboost_file_env_t f("DDBoostRetryCount=2\nDDBoostRetryWaitSec=1\n");
    const auto file = CDDBoostFile::OpenForReadWrite(f.connection, FilePathOf(L"/f.bin"), false);
    f.env.standIn.push_status("ddp_fsync", 5009, 2);
    file->Flush();
    EXPECT_EQ(f.env.standIn.calls_of("ddp_fsync"), 3u);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), 3u);
    EXPECT_EQ(f.clock.Sleeps(), (std::vector<int32_t>{0, 1000}));
    f.env.standIn.push_status("ddp_fsync", 5009, 3);
    EXPECT_NE(FailureOf([&] { file->Flush(); }), testsupport::kNoFailure);
    f.env.standIn.push_status("ddp_fsync", 5056, 1);
    EXPECT_NE(FailureOf([&] { file->Flush(); }), testsupport::kNoFailure);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), 5u) << "5056 is not retried";
}

TEST(DDBoostFile, WritesInPiecesAndKeepsTheSize) {
    ddboost_file_env_t f("", "");
    const auto file = CDDBoostFile::OpenForReadWrite(f.connection, FilePathOf(L"/f.bin"), false);
    std::string data(3 * kMiB, 'w');
    EXPECT_EQ(file->Write(data.size(), data.data()), data.size());
    ASSERT_EQ(f.env.standIn.calls_of("ddp_write"), 3u);
    std::vector<uint64_t> offsets;
    for (uint64_t i = 0; i < f.env.standIn.call_count(); ++i)
        if (std::string(f.env.standIn.call_name(i)) == "ddp_write") {
            EXPECT_EQ(f.env.standIn.call_arg(i, 2), kMiB);
            offsets.push_back(f.env.standIn.call_arg(i, 3));
        }
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0, kMiB, 2 * kMiB}));
    EXPECT_EQ(file->GetSize(), 3 * kMiB);

    file->SetPosition(100);
    file->SetSize(10);
    EXPECT_EQ(file->GetSize(), 100u);

    EXPECT_NE(FailureOf([&] {
                  file->SeekFromEnd(101);
              }).find("Seek value is greater than file size. Size: 100, seek: 101"),
              std::string::npos);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_fsync"), 0u);
    EXPECT_EQ(file->SeekFromEnd(0), 100u);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_fsync"), 1u);

    // An end past the signed 64-bit range fails before anything is written.
    const uint64_t writes = f.env.standIn.calls_of("ddp_write");
    file->SetPosition(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - 1);
    EXPECT_NE(FailureOf([&] { file->Write(2, "xy"); }).find("Offset is not greater or equal to 0"),
              std::string::npos);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_write"), writes);
}

TEST(DDBoostFile, SyntheticWrites) {
    ddboost_file_env_t f;
    const auto source = CDDBoostFile::OpenForRead(f.connection, FilePathOf(L"/f.bin"), false);
    const auto target = CDDBoostFile::OpenForReadWrite(f.connection, FilePathOf(L"/t.bin"), false);
    EXPECT_EQ(target->WriteSynthetic(2, source->GetDataSource("src"), 4, 3), 3u);
    EXPECT_EQ(target->GetPosition(), 5u);
    EXPECT_EQ(target->GetSize(), 5u);

    class other_t : public io::stg::IStgDataSource {
        std::string GetName() const override { return "other"; }
    };
    EXPECT_NE(FailureOf([&] {
                  target->WriteSynthetic(0, boost::make_shared<other_t>(), 0, 1);
              }).find("Failed to get DataSource. Type: "),
              std::string::npos);
    boost::shared_ptr<IDDBoostFile> gone =
        CDDBoostFile::OpenForRead(f.connection, FilePathOf(L"/f.bin"), false);
    const auto dataSource = gone->GetDataSource("named source");
    gone.reset();
    EXPECT_EQ(FailureOf([&] { target->WriteSynthetic(0, dataSource, 0, 1); }),
              "File connection is already closed. Path: named source");
}

TEST(DDBoostFile, DspResetAndTouch) {
    ddboost_file_env_t f(
        "DDBoostReopenWriteFileOnTouchEnabled=1\nDDBoostReopenWriteFileOnTouchIntervalSec=10\n");
    const auto file = CDDBoostFile::Open(f.connection, FilePathOf(L"/f.bin"), O_RDWR, 0644, true);
    logging::log_capture_t capture;
    file->Write(2, "ab");  // at 0, the file holding 10 bytes: DSP is seen off
    EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), 1u);
    file->SetPosition(10);
    file->Write(2, "cd");  // at the end of the checker's data: reopened first
    EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), 2u);
    EXPECT_EQ(testing::LogTails(capture, "DSP will be reset").size(), 1u);

    file->Touch();
    EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), 2u);
    f.clock.Advance(10000);
    file->Touch();
    EXPECT_EQ(f.env.standIn.calls_of("ddp_open_file"), 3u);
    EXPECT_EQ(f.env.standIn.calls_of("ddp_fsync"), 1u);
}

TEST(DDBoostFile, StatisticsAtClose) {
    ddboost_file_env_t f("DDBoostFileConnectionStatsLoggingEnabled=1\n");
    logging::log_capture_t capture;
    CDDBoostFile::OpenForRead(f.connection, FilePathOf(L"/f.bin"), false).reset();
    EXPECT_TRUE(testing::LogTails(capture, "Write statistics").empty());
    EXPECT_EQ(testing::LogTails(capture, "Read statistics").size(), 1u);
    EXPECT_EQ(testing::LogTails(capture, "File size: '10'").size(), 1u) << capture.GetText();
    CDDBoostFile::Open(f.connection, FilePathOf(L"/f.bin"), O_RDWR, 0666, false).reset();
    EXPECT_EQ(testing::LogTails(capture, "Write statistics").size(), 1u);
}

}  // namespace
}  // namespace ddboost
