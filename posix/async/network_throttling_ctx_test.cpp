#include "posix/async/network_throttling_ctx.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "io/testing/failure_of.h"
#include "io/testing/scripted_device.h"
#include "posix/files/posix_file.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/manual_tick_clock.h"

namespace {

using io::CNetworkTrottlingCtx;
using iotest::FailureOf;

constexpr size_t kMiB = 1048576;

// Serves reads from a size it pretends to hold and takes every write, recording each call's size;
// it can take only a share of each call, and costs ioMs injected milliseconds per call.
class CountingDevice : public io::io_dev_t {
public:
    explicit CountingDevice(threads_testing::CManualTickClock& clock) : m_clock(clock) {}
    size_t Read(void* buf, size_t size) override { return Move(buf, size); }
    size_t Write(const void* buf, size_t size) override { return Move(const_cast<void*>(buf), size); }

    std::vector<size_t> calls;
    size_t divisor = 1;  // takes size / divisor (at least 1) bytes a call
    uint32_t ioMs = 0;
    bool fail = false;

private:
    size_t Move(void*, size_t size) {
        calls.push_back(size);
        m_clock.Advance(ioMs);
        if (fail) throw exc::runtime_exc_t("device broke");
        return std::max<size_t>(size / divisor, 1);
    }
    threads_testing::CManualTickClock& m_clock;
};

struct ThrottleFixture : ::testing::Test {
    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock scoped{clock};
    CNetworkTrottlingCtx ctx;
    boost::shared_ptr<CountingDevice> device = boost::make_shared<CountingDevice>(clock);
    std::vector<char> buffer = std::vector<char>(10 * kMiB);
};

TEST_F(ThrottleFixture, WithoutARateOneCallMovesEverything) {
    EXPECT_EQ(ctx.Read(0, buffer.data(), buffer.size(), device), 10 * kMiB);
    EXPECT_EQ(device->calls, (std::vector<size_t>{10 * kMiB}));
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_EQ(ctx.TakeStatistics(0).bytes, 10 * kMiB);
    EXPECT_EQ(ctx.Read(2, buffer.data(), 0, device), 0u);  // nothing asked: no call
    EXPECT_EQ(device->calls.size(), 1u);
}

TEST_F(ThrottleFixture, ARateCutsTheTransferIntoHalfSecondPieces) {
    ctx.SetRate(1, 1024);
    EXPECT_TRUE(ctx.IsLimited(1));
    EXPECT_EQ(ctx.ClampPiece(1, 10 * kMiB), 524288u);
    EXPECT_EQ(ctx.Write(1, buffer.data(), buffer.size(), device), 10 * kMiB);
    EXPECT_EQ(device->calls, std::vector<size_t>(20, 524288));
    EXPECT_EQ(clock.TotalSlept(), 10000u);  // 10 MiB at 1 MiB/s
    const auto taken = ctx.TakeStatistics(1);
    EXPECT_EQ(taken.bytes, 10 * kMiB);
    EXPECT_EQ(taken.elapsed, 10000u);
    EXPECT_EQ(taken.ioTime, 0u);
}

TEST_F(ThrottleFixture, TheFirstKiBOfAWindowIsFree) {
    ctx.SetRate(1, 1);  // 512-byte pieces
    ctx.Write(1, buffer.data(), 1023, device);
    EXPECT_EQ(device->calls, (std::vector<size_t>{512, 511}));
    EXPECT_TRUE(clock.Sleeps().empty());
    ctx.Write(1, buffer.data(), 1, device);
    EXPECT_EQ(clock.Sleeps(), (std::vector<int32_t>{1000}));  // the window's first whole KiB at 1 KiB/s
}

TEST_F(ThrottleFixture, AShortDeviceNeitherShortensNorShiftsTheTransfer) {
    device->divisor = 2;
    EXPECT_EQ(ctx.Read(0, buffer.data(), 1000, device), 1000u);
    EXPECT_EQ(device->calls, (std::vector<size_t>{1000, 500, 250, 125, 63, 32, 16, 8, 4, 2, 1}));
    EXPECT_EQ(ctx.TakeStatistics(0).bytes, 1000u);
}

TEST_F(ThrottleFixture, RatesThatCannotProgressAreRefused) {
    EXPECT_NE(FailureOf([&] { ctx.SetRate(0, 1.0 / 1024); }).find("Invalid throttling rate"),
              std::string::npos);
    EXPECT_NE(FailureOf([&] { ctx.SetRate(0, std::nan("")); }).find("not a number"), std::string::npos);
    EXPECT_EQ(ctx.GetRate(0), 0.0);
    ctx.SetRate(0, 1.0 / 512);  // one byte a piece
    EXPECT_EQ(ctx.ClampPiece(0, 100), 1u);
    ctx.SetRate(0, -5);  // no limit
    EXPECT_FALSE(ctx.IsLimited(0));
    EXPECT_EQ(ctx.ClampPiece(0, 100), 100u);
    EXPECT_NE(FailureOf([&] { ctx.SetRate(4, 1); }).find("Invalid throttling channel 4."), std::string::npos);
    EXPECT_EQ(FailureOf([&] { ctx.Read(1, buffer.data(), 1, device); }), "Channel 1 is a write channel.");
    EXPECT_EQ(FailureOf([&] { ctx.Write(2, buffer.data(), 1, device); }), "Channel 2 is a read channel.");
}

TEST_F(ThrottleFixture, AFailedPieceIsNotCounted) {
    device->fail = true;
    EXPECT_EQ(FailureOf([&] { ctx.Read(0, buffer.data(), 100, device); }), "device broke");
    EXPECT_EQ(ctx.TakeStatistics(0).bytes, 0u);
}

TEST_F(ThrottleFixture, PairStatistics) {
    // Nothing moved: no rate and not limited; the interval still restarts.
    clock.Advance(700);
    auto idle = ctx.GetPairStatistics(0);
    EXPECT_EQ(idle.readKiBps, 0.0);
    EXPECT_FALSE(idle.limitedRead);
    EXPECT_EQ(ctx.TakeStatistics(0).interval, 0u);

    // 1 MiB in one second, 100 ms of it in the device: 1024 KiB/s, held back by its limit.
    ctx.AddStatistics(0, 1000, 100, kMiB);
    // The write channel moved as much in the same second, all of it in the device.
    ctx.AddStatistics(1, 1000, 1000, kMiB);
    clock.Advance(1000);
    const auto busy = ctx.GetPairStatistics(0);
    EXPECT_DOUBLE_EQ(busy.readKiBps, 1024.0);
    EXPECT_TRUE(busy.limitedRead);
    EXPECT_DOUBLE_EQ(busy.writeKiBps, 1024.0);
    EXPECT_FALSE(busy.limitedWrite);

    // A snapshot taken in the same millisecond as the last has no rate instead of dividing by zero.
    ctx.TakeStatistics(2);
    ctx.AddStatistics(2, 1, 1, 10);
    const auto instant = ctx.GetPairStatistics(1);
    EXPECT_EQ(instant.readKiBps, 0.0);
    EXPECT_NE(FailureOf([&] { ctx.GetPairStatistics(2); }), "(no failure)");
}

TEST_F(ThrottleFixture, MetersCountOnlyFinishedOperations) {
    {
        CNetworkTrottlingCtx::CIoMeter failed(&ctx.GetStats(3), 500);
        clock.Advance(20);
    }
    EXPECT_EQ(ctx.TakeStatistics(3).bytes, 0u);
    {
        CNetworkTrottlingCtx::CIoMeter done(&ctx.GetStats(3), 500);
        clock.Advance(20);
        done.MarkDone();
        clock.Advance(5);
    }
    const auto taken = ctx.TakeStatistics(3);
    EXPECT_EQ(taken.bytes, 500u);
    EXPECT_EQ(taken.elapsed, 25u);
    EXPECT_EQ(taken.ioTime, 20u);
}

// Reads at most half of what it is asked for from a file.
class HalfReader : public io::io_dev_t {
public:
    explicit HalfReader(posix::posix_file_ptr_t file) : m_file(std::move(file)) {}
    size_t Read(void* buf, size_t size) override { return m_file->Read(buf, std::max<size_t>(size / 2, 1)); }
    size_t Write(const void* buf, size_t size) override { return m_file->Write(buf, size); }

private:
    posix::posix_file_ptr_t m_file;
};

TEST_F(ThrottleFixture, AThrottledCopyThroughAShortReaderEqualsItsSource) {
    testsupport::TempDir dir("zu-throttle");
    std::string content(3 * kMiB + 12345, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 3);
    const std::string source = dir.WriteFile("source", content);
    const std::string target = dir / "target";

    ctx.SetRate(0, 2048);  // 1 MiB pieces, each read in halves by the device
    ctx.SetRate(1, 1024);
    auto reader = boost::make_shared<HalfReader>(posix::posix_file_t::OpenFile4Read(util::str_t(source)));
    auto writer = boost::shared_ptr<io::io_dev_t>(posix::posix_file_t::CreateOrOpenFile(util::str_t(target)));
    std::vector<char> chunk(2 * kMiB);
    for (size_t n; (n = ctx.Read(0, chunk.data(), chunk.size(), reader)) != 0;)
        ASSERT_EQ(ctx.Write(1, chunk.data(), n, writer), n);
    writer.reset();
    const auto cmp = testsupport::RunCommand({"cmp", source, target});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
    EXPECT_EQ(ctx.TakeStatistics(0).bytes, content.size());
}

}  // namespace
