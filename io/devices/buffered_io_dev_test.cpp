/*
 * Checks when bytes leave the write cache, in what order, and what remains after a failure. A
 * scripted device stands behind the cache, records sizes, bytes and calls, and can be told to take
 * less, take nothing or throw. Most tests use a cache of 16 bytes so that the limits can be
 * followed by hand, and a hand-moved clock covers the two-minute rule. The last test runs the same
 * cache beneath a binary stream.
 */
#include "io/devices/buffered_io_dev.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "io/devices/buffered_bin_stream.h"
#include "io/devices/mem_dev.h"
#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "io/testing/scripted_device.h"

namespace {

using iotest::ScriptedDevice;
using std::chrono::milliseconds;

using iotest::FailureOf;

// The seed shifts the alphabet, so that pieces written in the wrong order or twice show up in the
// comparison: Pattern(3, 25) gives "zab".
std::string Pattern(size_t n, size_t seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i + seed) % 26);
    return s;
}

// A clock the test moves by hand.
struct FakeClock {
    io::buffered_io_dev_t::clock_t::time_point now{};
    // The function refers to this object, so the clock must outlive every use the device makes of
    // it.
    io::buffered_io_dev_t::now_fn_t Fn() {
        return [this] { return now; };
    }
};

TEST(BufferedIoDevTest, ManySmallWritesBecomeOneInnerWrite) {
    auto inner = boost::make_shared<ScriptedDevice>();
    io::buffered_io_dev_t dev(inner, false);
    std::string expected;
    // 1000 pieces of 10 bytes make 10000, far below the default capacity of 1048576, so nothing
    // may reach the inner device before Flush.
    for (int i = 0; i < 1000; ++i) {
        const std::string piece = Pattern(10, i);
        EXPECT_EQ(dev.Write(piece.data(), piece.size()), 10u);
        expected += piece;
    }
    EXPECT_TRUE(inner->writeSizes.empty());
    dev.Flush();
    EXPECT_EQ(inner->writeSizes, (std::vector<size_t>{10000}));
    EXPECT_EQ(inner->written, expected);
    EXPECT_EQ(dev.GetFlushedBytes(), 10000u);
    dev.ResetFlushedBytes();
    EXPECT_EQ(dev.GetFlushedBytes(), 0u);
}

TEST(BufferedIoDevTest, WritesFillTheCacheFlushAndPassLargePiecesDirectly) {
    struct Case {
        const char* name;
        std::vector<size_t> writes;       // sizes written in turn into a 16-byte cache
        std::vector<size_t> innerWrites;  // what reached the inner device, before any Flush
        size_t cachedAfter;               // bytes the final Flush then sends
    };
    // In the first case 10 bytes are cached, 6 of the next 20 fill the cache, 16 go out and 14
    // stay. A write of 16 is not larger than the capacity, so it is copied into the cache and
    // flushed from there, while 17 skips the cache.
    const std::vector<Case> cases = {
        {"tops up, flushes 16, caches the 14 left", {10, 20}, {16}, 14},
        {"larger than an empty cache goes direct", {17}, {17}, 0},
        {"exactly the capacity fills and flushes at once", {16}, {16}, 0},
        {"rest larger than the cache goes direct after the top-up", {10, 40}, {16, 34}, 0},
        {"small writes stay cached", {3, 4, 5}, {}, 12},
        {"a zero write does nothing", {0}, {}, 0},
    };
    for (const auto& c : cases) {
        auto inner = boost::make_shared<ScriptedDevice>();
        io::buffered_io_dev_t dev(16, inner, false);
        std::string expected;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            const std::string piece = Pattern(c.writes[i], i * 7);
            EXPECT_EQ(dev.Write(piece.data(), piece.size()), piece.size()) << c.name;
            expected += piece;
        }
        EXPECT_EQ(inner->writeSizes, c.innerWrites) << c.name;
        dev.Flush();
        std::vector<size_t> all = c.innerWrites;
        // Flushing an empty cache makes no inner write, so a size is expected only if something
        // was pending.
        if (c.cachedAfter != 0) all.push_back(c.cachedAfter);
        EXPECT_EQ(inner->writeSizes, all) << c.name;
        EXPECT_EQ(inner->written, expected) << c.name;
        EXPECT_EQ(dev.GetFlushedBytes(), expected.size()) << c.name;
    }
}

TEST(BufferedIoDevTest, AWriteTwoMinutesAfterTheLastTimedFlushFlushes) {
    auto inner = boost::make_shared<ScriptedDevice>();
    FakeClock clock;
    io::buffered_io_dev_t dev(16, inner, false);
    // SetClock also restarts the two minutes, so they count from the fake clock's starting point.
    dev.SetClock(clock.Fn());

    dev.Write("abc", 3);
    // One millisecond short of the limit: the next write must stay in the cache.
    clock.now += milliseconds(119999);
    EXPECT_FALSE(dev.IsFlushTimeoutExpired());
    dev.Write("d", 1);
    EXPECT_TRUE(inner->writeSizes.empty());

    clock.now += milliseconds(1);
    EXPECT_TRUE(dev.IsFlushTimeoutExpired());
    dev.Write("e", 1);
    // The write that finds the time expired is cached first and goes out with the rest: 3 + 1 + 1
    // bytes in one piece.
    EXPECT_EQ(inner->writeSizes, (std::vector<size_t>{5}));
    EXPECT_FALSE(dev.IsFlushTimeoutExpired());  // the timed flush restarted the two minutes

    // An explicit Flush does not restart them.
    dev.Write("f", 1);
    clock.now += milliseconds(120000);
    dev.Flush();
    // The flush emptied the cache, yet the last timed flush is still 120000 ms back.
    EXPECT_TRUE(dev.IsFlushTimeoutExpired());
}

TEST(BufferedIoDevTest, ReadsFlushFirstUnlessSwitchedOff) {
    for (bool noFlushBeforeRead : {false, true}) {
        auto inner = boost::make_shared<ScriptedDevice>("reply");
        io::buffered_io_dev_t dev(16, inner, noFlushBeforeRead);
        dev.Write("req", 3);
        char buf[8];
        EXPECT_EQ(dev.Read(buf, 8), 5u);
        EXPECT_EQ(std::string(buf, 5), "reply");
        if (noFlushBeforeRead) {
            EXPECT_EQ(inner->log, (std::vector<std::string>{"read 8"}));
        } else {
            // The request has to go out before the read, or the other side would have nothing to
            // reply to.
            EXPECT_EQ(inner->log, (std::vector<std::string>{"write 3", "read 8"}));
        }
    }
}

// Answers with a fixed size whatever is proposed, and keeps the proposals so that the test can see
// what the buffered device asked for.
class CacheAwareDevice : public ScriptedDevice, public io::cache_aware_dev_t {
public:
    explicit CacheAwareDevice(size_t size) : m_size(size) {}
    size_t GetCacheSize(size_t proposed) override {
        proposals.push_back(proposed);
        return m_size;
    }
    std::vector<size_t> proposals;

private:
    size_t m_size;
};

TEST(BufferedIoDevTest, TheInnerDeviceMayChooseTheCacheSize) {
    // With a capacity of 0 even a single byte is larger than the cache, so each write takes the
    // direct path.
    auto inner = boost::make_shared<CacheAwareDevice>(0);
    io::buffered_io_dev_t dev(inner, 4096, false);
    EXPECT_EQ(inner->proposals, (std::vector<size_t>{4096}));
    dev.Write("a", 1);
    dev.Write("bc", 2);
    EXPECT_EQ(inner->writeSizes, (std::vector<size_t>{1, 2}));  // a capacity of 0 caches nothing
    EXPECT_EQ(inner->written, "abc");

    // The largest size_t lies above the int64 limit, so the constructor throws before it tries to
    // allocate.
    auto tooLarge = boost::make_shared<CacheAwareDevice>(static_cast<size_t>(-1));
    EXPECT_THROW(io::buffered_io_dev_t(tooLarge, 16, false), std::length_error);
}

TEST(BufferedIoDevTest, AShortCountFromTheInnerDeviceIsWrittenAgain) {
    // Every inner call takes at most 3 bytes: nothing may be counted as written that was not taken.
    auto inner = boost::make_shared<ScriptedDevice>();
    inner->writeCap = 3;
    io::buffered_io_dev_t dev(8, inner, false);
    const std::string data = Pattern(100);
    EXPECT_EQ(dev.Write(data.data(), 5), 5u);
    EXPECT_EQ(dev.Write(data.data() + 5, 30), 30u);  // tops up 3, flushes 8, then 27 directly
    // The cache is empty again and 65 is more than 8, so this goes directly, in 22 inner calls: 21
    // of 3 bytes and one of 2. The Flush that follows finds nothing pending.
    EXPECT_EQ(dev.Write(data.data() + 35, 65), 65u);
    dev.Flush();
    EXPECT_EQ(inner->written, data);
    EXPECT_EQ(dev.GetFlushedBytes(), 100u);
}

TEST(BufferedIoDevTest, AnInnerDeviceThatTakesNothingFailsWithoutLosingOrRepeatingBytes) {
    auto inner = boost::make_shared<ScriptedDevice>();
    inner->writeCap = 4;
    io::buffered_io_dev_t dev(16, inner, false);
    dev.Write("0123456789", 10);
    inner->writesBeforeFailure = 1;  // the first call takes 4 bytes, the second throws
    EXPECT_EQ(FailureOf([&] { dev.Flush(); }), "inner write failed");
    EXPECT_EQ(inner->written, "0123");
    // The 4 bytes taken before the exception are counted and dropped from the cache; "456789" is
    // still pending.
    EXPECT_EQ(dev.GetFlushedBytes(), 4u);

    inner->writesBeforeFailure = -1;
    // A device that takes nothing without throwing must fail as well, and the text names the 6
    // bytes left over from the first attempt.
    inner->takeNothing = true;
    EXPECT_EQ(FailureOf([&] { dev.Flush(); }),
              "buffered_io_dev_t: Failed to write to the inner device: it accepted 0 of 6 bytes.");

    inner->takeNothing = false;
    dev.Flush();  // the rest goes out exactly once
    EXPECT_EQ(inner->written, "0123456789");
    EXPECT_EQ(dev.GetFlushedBytes(), 10u);

    inner->takeNothing = true;
    // The cache is empty and 40 is more than 16, so the failure comes from the direct path and
    // names the whole write.
    EXPECT_EQ(FailureOf([&] { dev.Write(Pattern(40).data(), 40); }),
              "buffered_io_dev_t: Failed to write to the inner device: it accepted 0 of 40 bytes.");
}

// Notes its name before it may throw, so a failing subscriber still appears in the list. The list
// is held by reference and must outlive the subscriber.
class Subscriber : public io::IFlushSubscriber {
public:
    explicit Subscriber(std::vector<std::string>& calls, std::string name, bool fail = false)
        : m_calls(calls), m_name(std::move(name)), m_fail(fail) {}
    void OnFlush() override {
        m_calls.push_back(m_name);
        if (m_fail) throw exc::runtime_exc_t("subscriber failed");
    }

private:
    std::vector<std::string>& m_calls;
    std::string m_name;
    bool m_fail;
};

TEST(BufferedIoDevTest, SubscribersAreToldAfterEveryFlushInOrder) {
    std::vector<std::string> calls;
    auto first = boost::make_shared<Subscriber>(calls, "first");
    auto gone = boost::make_shared<Subscriber>(calls, "gone");
    auto failing = boost::make_shared<Subscriber>(calls, "failing", true);
    auto last = boost::make_shared<Subscriber>(calls, "last");
    auto inner = boost::make_shared<ScriptedDevice>();
    io::buffered_io_dev_t dev(16, inner, false);
    dev.Subscribe(first);
    dev.Subscribe(gone);
    // Drops the only owner: the device's weak reference must not keep the subscriber alive, and
    // its name never appears in the calls.
    gone.reset();

    dev.Flush();  // told also when nothing was pending
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));

    dev.Write(Pattern(40).data(), 40);  // a direct write tells no one
    EXPECT_EQ(calls.size(), 1u);

    dev.Subscribe(failing);
    // Subscribed behind the failing one to show that the first failure ends the round: "last" is
    // not told.
    dev.Subscribe(last);
    calls.clear();
    dev.Write("abc", 3);
    EXPECT_EQ(
        FailureOf([&] { dev.Flush(); }),
        "subscriber failed\n--tr:Failed to notify subscribers about flush of buffered io device cache.");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "failing"}));
    // 40 bytes from the direct write and the 3 flushed just now.
    EXPECT_EQ(inner->written.size(), 43u);  // the bytes went out before the subscribers were told
}

TEST(BufferedIoDevTest, CloseFlushesBeforeClosingTheInnerDevice) {
    auto inner = boost::make_shared<ScriptedDevice>();
    io::buffered_io_dev_t dev(16, inner, false);
    dev.Write("abc", 3);
    dev.Close();
    EXPECT_EQ(inner->log, (std::vector<std::string>{"write 3", "close"}));
    EXPECT_EQ(inner->written, "abc");
}

TEST(BufferedIoDevTest, ACloseWhoseFlushFailsStillClosesAndReportsIt) {
    auto inner = boost::make_shared<ScriptedDevice>();
    io::buffered_io_dev_t dev(16, inner, false);
    dev.Write("abc", 3);
    // Set after the write, which only fills the cache; the first inner write then happens inside
    // Close.
    inner->writesBeforeFailure = 0;
    EXPECT_EQ(
        FailureOf([&] { dev.Close(); }),
        "inner write failed\n--tr:buffered_io_dev_t: Failed to flush the cache before closing the device.");
    // Closed exactly once, although the flush failed. The three bytes are still pending, so the
    // destructor will try to hand them over again.
    EXPECT_EQ(inner->closeCount, 1);
}

TEST(BufferedIoDevTest, DestructionHandsPendingBytesToTheInnerDevice) {
    // Must exist before the devices, as the lines of interest are logged while they are destroyed.
    logging::log_capture_t log;
    auto inner = boost::make_shared<ScriptedDevice>();
    { io::buffered_io_dev_t empty(16, inner, false); }
    // An empty cache is destroyed without a log line.
    EXPECT_TRUE(log.GetLines().empty());
    {
        io::buffered_io_dev_t dev(16, inner, false);
        dev.Write("tail", 4);
    }
    EXPECT_EQ(inner->written, "tail");
    EXPECT_EQ(inner->closeCount, 0);  // the inner device is not closed
    const auto lines =
        iotest::LinesWith(log, "TCP/IP send cache is not empty and will be cleared in destructor.");
    ASSERT_EQ(lines.size(), 1u);
    // The line has to come from the cli log section, which its prefix shows.
    EXPECT_NE(lines[0].find("cli      | "), std::string::npos) << lines[0];
}

TEST(BufferedIoDevTest, DestructionLogsAFailedFlush) {
    logging::log_capture_t log;
    auto inner = boost::make_shared<ScriptedDevice>();
    {
        io::buffered_io_dev_t dev(16, inner, false);
        dev.Write("tail", 4);
        inner->writesBeforeFailure = 0;
    }
    // One attempt with all 4 bytes: the destructor does not retry after the exception.
    EXPECT_EQ(inner->writeSizes, (std::vector<size_t>{4}));
    // The log holds both the general text and the message of the exception that caused it.
    EXPECT_EQ(iotest::LinesWith(log, "Failed to destroy buffered io device").size(), 1u);
    EXPECT_EQ(iotest::LinesWith(log, "inner write failed").size(), 1u);
}

TEST(BufferedBinStreamTest, WritesValuesThroughTheCacheUntilFlush) {
    auto inner = boost::make_shared<ScriptedDevice>();
    io::buffered_bin_stream_tt stream(inner);
    // Three stream writes of 4, 4 and 2 bytes, which the cache joins into a single inner write of
    // 10.
    stream << uint32_t{1} << std::string("ab");
    EXPECT_TRUE(inner->writeSizes.empty());
    stream.Flush();
    EXPECT_EQ(inner->written, std::string("\x01\x00\x00\x00\x02\x00\x00\x00"
                                          "ab",
                                          10));
    EXPECT_EQ(inner->writeSizes, (std::vector<size_t>{10}));

    io::buffered_bin_stream_tt overExisting(boost::make_shared<io::buffered_io_dev_t>(4, inner, false));
    // 8 bytes do not fit a cache of 4, so the value reaches the inner device without a Flush.
    overExisting << uint64_t{0};
    EXPECT_EQ(inner->writeSizes.back(), 8u);
}

}  // namespace
