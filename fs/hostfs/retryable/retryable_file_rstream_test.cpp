#include "fs/hostfs/retryable/retryable_file_rstream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "fs/hostfs/hostfs_file_stream.h"
#include "logging/log_capture.h"
#include "posix/async/testing/aio_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/manual_tick_clock.h"

namespace retryable_rstream_test {

using fslib::file_rstream_t;
using fslib::stream_size_t;
using fslib::hostfs::retryable::CRetryableFileRstream;
using testsupport::FailureOf;

// Which calls fail, counted over every stream the retrying one opens: numbers of the reads, seeks
// and size queries (from 0), and whether a failure is a standard exception.
struct failure_plan_t {
    std::set<int> reads, seeks, sizes;
    bool failAllSeeks = false;
    bool throwNonStandard = false;
    int readCalls = 0, seekCalls = 0, sizeCalls = 0, opens = 0;

    void Fail(const char* what) const {
        if (throwNonStandard) throw 42;
        throw exc::runtime_exc_t(std::string(what) + " dropped");
    }
};

// The host stream with failures from the plan.
class flaky_rstream_t : public file_rstream_t {
public:
    flaky_rstream_t(const std::string& path, failure_plan_t& plan) : m_real(path, false), m_plan(plan) {}
    std::string GetPath() override { return m_real.GetPath(); }
    stream_size_t GetFileSize() override {
        if (m_plan.sizes.count(m_plan.sizeCalls++)) m_plan.Fail("size");
        return m_real.GetFileSize();
    }
    void SeekTo(stream_size_t offset) override {
        if (m_plan.failAllSeeks || m_plan.seeks.count(m_plan.seekCalls++)) m_plan.Fail("seek");
        m_real.SeekTo(offset);
    }
    size_t Read(void* buffer, size_t count) override {
        if (m_plan.reads.count(m_plan.readCalls++)) m_plan.Fail("read");
        return m_real.Read(buffer, count);
    }
    void FinishRead() override { m_real.FinishRead(); }

private:
    fslib::hostfs::hostfs_file_rstream_t m_real;
    failure_plan_t& m_plan;
};

struct fixture_t {
    fixture_t() : path(dir.WriteFile("share.bin", asynctest::RandomBytes(100000))) {}

    std::unique_ptr<CRetryableFileRstream> Open(int32_t retries) {
        return std::make_unique<CRetryableFileRstream>(path, false, retries, 7,
                                                       [this](const std::string& p, bool) {
                                                           ++plan.opens;
                                                           return std::make_unique<flaky_rstream_t>(p, plan);
                                                       });
    }

    testsupport::TempDir dir{"retryrs"};
    std::string path;
    failure_plan_t plan;
    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock scopedClock{clock};
};

TEST(RetryableFileRstream, ReadsThroughFailuresResumeWhereTheyStopped) {
    fixture_t f;
    f.plan.reads = {1, 4, 5, 9};
    logging::log_capture_t capture;
    auto stream = f.Open(3);
    EXPECT_EQ(stream->GetFileSize(), 100000u);
    std::string copy;
    std::vector<char> buffer(7001);
    for (;;) {
        const size_t n = stream->Read(buffer.data(), buffer.size());
        if (file_rstream_t::IsEndOfData(n)) break;
        copy.append(buffer.data(), n);
        EXPECT_EQ(stream->GetSavedPosition(), copy.size());
    }
    const std::string copyPath = f.dir.WriteFile("copy.bin", copy);
    const auto cmp = testsupport::RunCommand({"cmp", f.path, copyPath});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
    // One reopen per failure, each after one wait.
    EXPECT_EQ(f.plan.opens, 5);
    EXPECT_EQ(f.clock.Sleeps(), std::vector<int32_t>(4, 7));
    EXPECT_EQ(capture.CountLinesWith("ReadExc try 0/3 failed, trying to retry"), 3u) << capture.GetText();
    EXPECT_EQ(capture.CountLinesWith("ReadExc try 1/3 failed, trying to retry"), 1u);
    EXPECT_EQ(capture.CountLinesWith("all tries failed"), 0u);
}

TEST(RetryableFileRstream, TheLastFailureIsPassedOnUnchanged) {
    struct case_t {
        int32_t retries;
        int opens;
        size_t warnings;
    };
    for (const case_t c : {case_t{0, 1, 0}, case_t{3, 4, 3}}) {
        SCOPED_TRACE(c.retries);
        fixture_t f;
        f.plan.reads = {0, 1, 2, 3, 4};
        logging::log_capture_t capture;
        auto stream = f.Open(c.retries);
        char byte = 0;
        EXPECT_EQ(FailureOf([&] { stream->Read(&byte, 1); }), "read dropped");
        EXPECT_EQ(f.plan.opens, c.opens);
        EXPECT_EQ(capture.CountLinesWith("ReadExc all tries failed"), 1u) << capture.GetText();
        EXPECT_EQ(capture.CountLinesWith("trying to retry"), c.warnings);
        // Still open: the next read goes to the file.
        f.plan.reads.clear();
        EXPECT_EQ(stream->Read(&byte, 1), 1u);
    }
}

TEST(RetryableFileRstream, AFailureThatIsNoStandardExceptionIsNotRetried) {
    fixture_t f;
    f.plan.reads = {0};
    f.plan.throwNonStandard = true;
    auto stream = f.Open(3);
    char byte = 0;
    EXPECT_THROW(stream->Read(&byte, 1), int);
    EXPECT_EQ(f.plan.opens, 1);
    EXPECT_TRUE(f.clock.Sleeps().empty());
}

TEST(RetryableFileRstream, ASeekThatAlwaysFailsKeepsTheSavedPosition) {
    fixture_t f;
    auto stream = f.Open(2);
    stream->SeekTo(500);
    // From now on every seek fails, the reopens' seeks too, so the reopens give up.
    f.plan.failAllSeeks = true;
    const std::string failure = FailureOf([&] { stream->SeekTo(900); });
    EXPECT_NE(failure.find("Failed to reopen hostfs file."), std::string::npos) << failure;
    EXPECT_EQ(stream->GetSavedPosition(), 500u);
}

TEST(RetryableFileRstream, AVanishedFileClosesTheStreamWithTheReopenFailure) {
    fixture_t f;
    auto stream = f.Open(3);
    f.plan.reads = {0};
    ASSERT_EQ(::unlink(f.path.c_str()), 0);
    char byte = 0;
    const std::string failure = FailureOf([&] { stream->Read(&byte, 1); });
    EXPECT_NE(failure.find("Failed to reopen hostfs file."), std::string::npos) << failure;
    EXPECT_EQ(failure.find("read dropped"), std::string::npos) << failure;
    EXPECT_EQ(FailureOf([&] { stream->GetFileSize(); }).substr(0, 29), "hostfs read stream was closed");
}

TEST(RetryableFileRstream, AFinishedStreamTriesNothing) {
    fixture_t f;
    auto stream = f.Open(3);
    stream->FinishRead();
    char byte = 0;
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { stream->GetFileSize(); }, [&] { stream->SeekTo(1); }, [&] { stream->Read(&byte, 1); }})
        EXPECT_EQ(FailureOf(operation).substr(0, 29), "hostfs read stream was closed");
    EXPECT_EQ(f.plan.opens, 1);
    EXPECT_EQ(f.plan.sizeCalls + f.plan.seekCalls + f.plan.readCalls, 0);
}

TEST(RetryableFileRstream, ConstructionChecksTheFileAndTheCount) {
    testsupport::TempDir dir("retryrs");
    const std::string path = dir.WriteFile("a.bin", "abc");
    EXPECT_EQ(FailureOf([&] { CRetryableFileRstream(path, false, -1, 1); }).substr(0, 32),
              "Retry count must be non-negative");
    const std::string missing = FailureOf([&] { CRetryableFileRstream(dir / "none", false, 3, 1); });
    EXPECT_NE(missing.find("Failed to open file [" + dir / "none" + "] for reading."), std::string::npos)
        << missing;
    CRetryableFileRstream plain(path, true, 3, 1);
    char text[4] = {};
    EXPECT_EQ(plain.Read(text, 3), 3u);
    EXPECT_EQ(std::string(text), "abc");
    EXPECT_EQ(plain.GetPath(), path);
}

}  // namespace retryable_rstream_test
