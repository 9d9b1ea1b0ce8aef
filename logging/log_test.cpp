/*
 * Tests the path of a block from Write to the receiver, with memory receivers and a fake rotator
 * in place of files. Without a receiver, blocks collect in a bounded pending list, and the first
 * write after SetReceiver hands them over ahead of its own block. With the size check on, stored
 * blocks are counted and the rotator is called at a thousand; if it rotated, the log writes a
 * banner and its header. Other tests cover failing receivers, cancellation of the writing thread
 * and the stdout receiver.
 */
#include "logging/log.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "core/exc/runtime_exc.h"
#include "logging/log_kind.h"
#include "logging/log_rotator.h"
#include "logging/receiver/memory_log_file.h"
#include "logging/receiver/stdout_log_file.h"
#include "logging/test_support.h"

namespace logging {
namespace {

using receiver::memory_log_file_t;

// A memory receiver whose writes can be made to fail.
class flaky_receiver_t : public memory_log_file_t {
public:
    // Throws before the block is stored, so a failed write leaves no trace in the receiver and
    // does not count towards m_written.
    void Write(const std::string& block) override {
        if (m_failing || (m_failAfter >= 0 && m_written >= m_failAfter))
            throw exc::runtime_exc_t("flaky_receiver_t: Failed to write.");
        ++m_written;
        memory_log_file_t::Write(block);
    }
    void SetFailing(bool failing) { m_failing = failing; }
    // Lets the given number of writes through, then fails the later ones; a negative value
    // switches this limit off. Resetting m_written makes the count begin at this call.
    void FailAfter(int blocks) {
        m_failAfter = blocks;
        m_written = 0;
    }

private:
    bool m_failing = false;
    int m_failAfter = -1;
    int m_written = 0;
};

class LogTest : public ::testing::Test {
protected:
    void Write(const std::string& text, int kind = LK_MESSAGE, int indent = 0) {
        m_log->Write(kind, indent, m_format, text);
    }

    // The log starts without a receiver, so a test that sets none, or sets it late, goes through
    // the pending list.
    boost::shared_ptr<log_t> m_log = boost::make_shared<log_t>();
    boost::shared_ptr<format::line_format_t> m_format = boost::make_shared<format::line_format_t>("test");
};

TEST_F(LogTest, PendingBlocksAreHandedOverFirstAndInOrder) {
    Write("one");
    Write("two\nthree");
    EXPECT_EQ(m_log->GetPendingCount(), 2u);

    const auto receiver = boost::make_shared<memory_log_file_t>();
    m_log->SetReceiver(receiver);
    EXPECT_TRUE(receiver->GetBlocks().empty()) << "setting a receiver writes nothing";

    Write("four");
    EXPECT_EQ(testing::LineTails(receiver->GetLines()),
              (std::vector<std::string>{"test     | one", "test     | two", "test     | three",
                                        "test     | four"}));
    EXPECT_EQ(receiver->GetBlocks().size(), 3u) << "one block per write";
    EXPECT_EQ(m_log->GetPendingCount(), 0u);
}

TEST_F(LogTest, NothingAfterStop) {
    Write("kept before stop");
    // The block still pending at Stop is gone too: neither it nor the later one reaches the
    // receiver.
    m_log->Stop();
    const auto receiver = boost::make_shared<memory_log_file_t>();
    m_log->SetReceiver(receiver);
    Write("after stop");
    EXPECT_TRUE(receiver->GetBlocks().empty());
    EXPECT_TRUE(m_log->IsStopped());
}

TEST_F(LogTest, EmptyFormatWritesNothing) {
    const auto receiver = boost::make_shared<memory_log_file_t>();
    m_log->SetReceiver(receiver);
    m_log->Write(LK_ERROR, 0, nullptr, "lost");
    EXPECT_TRUE(receiver->GetBlocks().empty());
}

TEST_F(LogTest, PendingListIsBoundedAndReportsDroppedLines) {
    m_log->SetPendingLimits(100, 1 << 20);
    for (int i = 0; i < 10000; ++i)
        Write("flood " + std::to_string(i) + "\nsecond line");
    EXPECT_EQ(m_log->GetPendingCount(), 100u);

    const auto receiver = boost::make_shared<memory_log_file_t>();
    m_log->SetReceiver(receiver);
    Write("first after receiver");
    const auto lines = testing::LineTails(receiver->GetLines());
    ASSERT_EQ(lines.size(), 1u + 200u + 1u);
    // Of 10000 blocks 100 stay; the 9900 dropped had two lines each, so the report says 19800. It
    // counts lines, not blocks, and comes before the kept ones.
    EXPECT_EQ(lines.front(),
              "         | LOG: Dropped 19800 log lines written while the log had no destination "
              "(at most 100 blocks and 1048576 bytes are kept).");
    EXPECT_EQ(lines[1], "test     | flood 9900") << "the newest blocks are kept";
    EXPECT_EQ(lines[200], "test     | second line");
    EXPECT_EQ(lines.back(), "test     | first after receiver");

    Write("later");
    EXPECT_EQ(testing::LineTails(receiver->GetLines()).back(), "test     | later")
        << "the drop is reported once";
    EXPECT_EQ(receiver->GetLines().size(), lines.size() + 1);
}

TEST_F(LogTest, PendingListIsBoundedByBytes) {
    m_log->SetPendingLimits(1000000, 4096);
    for (int i = 0; i < 1000; ++i)
        Write(std::string(100, 'x'));
    // The slack of one 150-byte block makes the bound 4246, which a count of 28 meets (4200) and
    // 29 misses (4350). The block limit of a million never comes into play.
    EXPECT_LE(m_log->GetPendingCount() * 150, 4096u + 150u);
    EXPECT_GT(m_log->GetPendingCount(), 0u);
}

TEST_F(LogTest, FailedHandOverNeverRepeatsWrittenBlocks) {
    for (int i = 0; i < 5; ++i)
        Write("pending " + std::to_string(i));
    const auto receiver = boost::make_shared<flaky_receiver_t>();
    receiver->FailAfter(2);
    m_log->SetReceiver(receiver);

    Write("during failure");  // two blocks pass, the third write fails
    EXPECT_EQ(testing::LineTails(receiver->GetLines()),
              (std::vector<std::string>{"test     | pending 0", "test     | pending 1"}));

    // Pending 2 to 4 and "during failure" are still in the list, as a block leaves it only once it
    // is stored. The next write sends these four and then its own.
    receiver->FailAfter(-1);
    Write("after recovery");
    EXPECT_EQ(
        testing::LineTails(receiver->GetLines()),
        (std::vector<std::string>{"test     | pending 0", "test     | pending 1", "test     | pending 2",
                                  "test     | pending 3", "test     | pending 4", "test     | during failure",
                                  "test     | after recovery"}));
}

TEST_F(LogTest, FailingReceiverLosesOnlyThatBlock) {
    const auto receiver = boost::make_shared<flaky_receiver_t>();
    m_log->SetReceiver(receiver);
    receiver->SetFailing(true);
    // Nothing is pending here, so the failed block is not queued for a retry, unlike the one that
    // came behind pending blocks in the test above. The receiver's exception does not leave Write.
    Write("lost");
    receiver->SetFailing(false);
    Write("kept");
    EXPECT_EQ(testing::LineTails(receiver->GetLines()), std::vector<std::string>{"test     | kept"});
}

TEST_F(LogTest, GetPathNeedsAReceiver) {
    try {
        (void)m_log->GetPath();
        FAIL() << "no exception";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ(e.what(), "Value of the log path is unavailable: log is not initialized yet.");
    }
    m_log->SetReceiver(boost::make_shared<memory_log_file_t>("/some/where.log"));
    EXPECT_EQ(m_log->GetPath(), "/some/where.log");
}

TEST_F(LogTest, SwitchesAndLimits) {
    EXPECT_FALSE(m_log->IsSensitiveHidden());
    m_log->SetHideSensitive(true);
    EXPECT_TRUE(m_log->IsSensitiveHidden());
    // The default size is 15 * 1024 * 1024 bytes.
    EXPECT_EQ(m_log->GetLimits().maxSize, 15728640u);
    EXPECT_EQ(m_log->GetLimits().maxCount, 10);
    m_log->SetLimits(1024, 3);
    EXPECT_EQ(m_log->GetLimits().maxSize, 1024u);
    EXPECT_EQ(m_log->GetLimits().maxCount, 3);
    m_log->SetFormatMode(2);
    const auto receiver = boost::make_shared<memory_log_file_t>();
    m_log->SetReceiver(receiver);
    Write("plain", LK_WARNING);
    // Compares the whole text, not the line tail: in mode 2 the line holds the level word and the
    // message, with no section name.
    EXPECT_EQ(receiver->GetText(), "Warning  plain\n");
}

// A rotator that records its calls and can rotate, fail, or write to the log itself.
class fake_rotator_t : public ILogRotator {
public:
    bool RotateIfNeeded(const boost::shared_ptr<receiver::log_file_t>& receiver,
                        const SLogLimits* limits) override {
        ++calls;
        // Copies the limits, so that a later change to them cannot alter what this call was given;
        // a null pointer is recorded as nullopt.
        givenLimits.push_back(limits ? std::optional<SLogLimits>(*limits) : std::nullopt);
        if (during) during();
        if (fail) throw exc::runtime_exc_t("fake_rotator_t: Failed to rotate.");
        if (!rotate) return false;
        // Keeps later checks from clearing the lines a test still has to compare.
        if (rotateOnce) rotate = false;
        // Emptying the receiver stands in for a fresh file. The cast is unchecked, so this rotator
        // must be used with memory receivers only.
        static_cast<memory_log_file_t&>(*receiver).Clear();
        return true;
    }
    int calls = 0;
    std::vector<std::optional<SLogLimits>> givenLimits;  // per call
    bool rotate = false;
    bool rotateOnce = false;
    bool fail = false;
    std::function<void()> during;
};

class SizeCheckTest : public LogTest {
protected:
    void SetUp() override {
        m_log->SetReceiver(m_receiver);
        m_log->SetRotator(m_rotator);
        m_log->SetSizeCheck(true);
    }
    void WriteBlocks(int count) {
        for (int i = 0; i < count; ++i)
            Write("block " + std::to_string(i));
    }

    boost::shared_ptr<memory_log_file_t> m_receiver = boost::make_shared<memory_log_file_t>();
    boost::shared_ptr<fake_rotator_t> m_rotator = boost::make_shared<fake_rotator_t>();
};

TEST_F(SizeCheckTest, EveryThousandthBlockIsChecked) {
    WriteBlocks(999);
    EXPECT_EQ(m_rotator->calls, 0);
    WriteBlocks(1);
    EXPECT_EQ(m_rotator->calls, 1);
    WriteBlocks(1000);
    EXPECT_EQ(m_rotator->calls, 2);
    m_log->SetSizeCheck(false);
    WriteBlocks(3000);
    EXPECT_EQ(m_rotator->calls, 2);
}

TEST_F(SizeCheckTest, RotationWritesBannerAndHeaderUncounted) {
    m_log->SetHeader({"first header", "second header"});
    EXPECT_EQ(testing::LineTails(m_receiver->GetLines()),
              (std::vector<std::string>{"         | {", "         |   first header",
                                        "         |   second header", "         | }"}));
    m_rotator->rotate = true;
    WriteBlocks(1000);
    // The 1000 blocks and the first copy of the header are gone, so the check ran after the
    // thousandth block was stored; the new content is the banner followed by the header again.
    EXPECT_EQ(
        testing::LineTails(m_receiver->GetLines()),
        (std::vector<std::string>{
            "         | LOG: Resuming log session", "         | " + std::string(84, '='), "         | {",
            "         |   first header", "         |   second header", "         | }"}));
    // One short of the next check: if a single banner or header block were counted, the rotator
    // would be called a second time.
    WriteBlocks(999);
    EXPECT_EQ(m_rotator->calls, 1) << "banner lines are not counted";
}

TEST_F(SizeCheckTest, FailedCheckRepeatsAtTheNextBlockAndIsReportedOnce) {
    m_rotator->fail = true;
    // Checks run at blocks 1000, 1001 and 1002, since a failed one does not restart the count;
    // only the first failure is written to the log.
    WriteBlocks(1002);
    EXPECT_EQ(m_rotator->calls, 3);
    auto lines = testing::LineTails(m_receiver->GetLines());
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "         | LOG: Failed to check the log size: fake_rotator_t: Failed to rotate."),
              1);
    m_rotator->fail = false;
    // This check succeeds although it rotates nothing, and that is enough to restart the count:
    // 999 more blocks stay below the next one.
    WriteBlocks(1);
    EXPECT_EQ(m_rotator->calls, 4);
    WriteBlocks(999);
    EXPECT_EQ(m_rotator->calls, 4) << "a successful check restarts the count";
}

TEST_F(SizeCheckTest, CheckRotationCalledDirectlyThrows) {
    m_rotator->fail = true;
    EXPECT_THROW(m_log->CheckRotation(), exc::runtime_exc_t);
}

TEST_F(SizeCheckTest, LinesWrittenDuringTheCheckNeverStartAnotherCheck) {
    // The rotation's own first-time set-up (reading the limits once per process) writes to the
    // log; were that to start a nested check, call_once would wait for itself.
    std::once_flag limitsRead;
    m_rotator->during = [&] {
        std::call_once(limitsRead, [&] {
            for (int i = 0; i < 2500; ++i)
                Write("from the limits reader " + std::to_string(i));
        });
    };
    m_rotator->rotate = true;
    m_rotator->rotateOnce = true;
    WriteBlocks(1000);
    const auto lines = testing::LineTails(m_receiver->GetLines());
    // The 2500 lines are held until the rotation is over; stored at once, they would have been
    // cleared with the rest. They follow the two banner lines in order, with no header between,
    // since none was set.
    ASSERT_EQ(lines.size(), 2u + 2500u);
    EXPECT_EQ(lines[0], "         | LOG: Resuming log session");
    EXPECT_EQ(lines[2], "test     | from the limits reader 0");
    EXPECT_EQ(lines.back(), "test     | from the limits reader 2499");
    // Block 1000 gives the first check; the 2500 held lines then pass 1000 twice more, which makes
    // three, with 500 left over.
    EXPECT_EQ(m_rotator->calls, 3) << "the handed-over lines count as blocks";
}

TEST_F(SizeCheckTest, LimitsCanBeReadWhileACheckRuns) {
    SLogLimits seen;
    m_rotator->during = [&] {
        // The rotator waits for another thread that reads the limits. If the log held a lock that
        // GetLimits needs during the check, join would never return and the test would hang
        // instead of failing.
        std::thread reader([&] { seen = m_log->GetLimits(); });
        reader.join();
    };
    m_log->SetLimits(77, 5);
    WriteBlocks(1000);
    EXPECT_EQ(seen.maxSize, 77u);
    EXPECT_EQ(seen.maxCount, 5);
}

// Recorded limits stay out of the size check; rotation limits reach it from then on, on direct
// checks and on the counted ones alike.
TEST_F(SizeCheckTest, RotationLimitsReachEveryLaterCheck) {
    m_log->SetLimits(77, 5);
    WriteBlocks(1000);
    m_log->SetRotationLimits(4096, 1);
    EXPECT_EQ(m_log->GetLimits().maxSize, 4096u);
    EXPECT_EQ(m_log->GetLimits().maxCount, 1);
    m_log->CheckRotation();
    WriteBlocks(1000);
    m_log->SetRotationLimits(0, -1);
    m_log->CheckRotation();
    // Four checks in turn: counted, direct, counted, direct. The first gets a null pointer
    // although SetLimits had been called.
    ASSERT_EQ(m_rotator->givenLimits.size(), 4u);
    EXPECT_FALSE(m_rotator->givenLimits[0]);
    for (size_t call : {1, 2}) {
        ASSERT_TRUE(m_rotator->givenLimits[call]) << call;
        EXPECT_EQ(m_rotator->givenLimits[call]->maxSize, 4096u);
        EXPECT_EQ(m_rotator->givenLimits[call]->maxCount, 1);
    }
    ASSERT_TRUE(m_rotator->givenLimits[3]);
    EXPECT_EQ(m_rotator->givenLimits[3]->maxSize, 0u);
    EXPECT_EQ(m_rotator->givenLimits[3]->maxCount, -1);
}

// Records whether the writing thread could be cancelled while its block was being stored.
class cancel_state_receiver_t : public memory_log_file_t {
public:
    void Write(const std::string& block) override {
        int state = 0;
        // POSIX gives the state only in exchange for a new one: this call returns the old value,
        // and the next line puts it back before the block is stored.
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
        pthread_setcancelstate(state, nullptr);
        statesSeen.push_back(state);
        memory_log_file_t::Write(block);
    }
    std::vector<int> statesSeen;
};

// A cancellation request reaching a writer inside the receiver (a file write is a cancellation
// point) would unwind through the log half-way: the log holds it off until the block is stored,
// and the thread's own setting is back afterwards.
TEST(LogCancellationTest, WritesHoldOffCancellation) {
    const auto receiver = boost::make_shared<cancel_state_receiver_t>();
    log_t log(receiver);
    const auto format = boost::make_shared<format::line_format_t>();
    log.Write(LK_INFO, 0, format, "a block");
    log.SetHeader({"header"});
    // One state for the block and three for the header, whose opening and closing braces are
    // stored as blocks of their own.
    EXPECT_EQ(receiver->statesSeen, std::vector<int>(4, PTHREAD_CANCEL_DISABLE));
    int state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
    EXPECT_EQ(state, PTHREAD_CANCEL_ENABLE);
}

TEST(StdoutLogFileTest, FramedByLinesOfSlashes) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        std::list<std::string> setup;
        const auto log = boost::make_shared<log_t>(OpenStdoutLog(setup, out));
        EXPECT_TRUE(setup.empty());
        EXPECT_EQ(log->GetReceiver()->GetPath(), "");
        EXPECT_EQ(log->GetReceiver()->GetSize(), 0u);
        log->Write(LK_INFO, 0, boost::make_shared<format::line_format_t>(), "on stdout");
    }
    // The log went out of scope above, which is when the closing frame is written. The stream is
    // still open after that, so closing it is left to the caller.
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(out);
    const std::string frame = std::string(74, '/') + "\n";
    // Rules out one frame being matched at both ends, and keeps the subtraction below from
    // wrapping around.
    ASSERT_GT(text.size(), 2 * frame.size());
    EXPECT_EQ(text.substr(0, frame.size()), frame);
    EXPECT_EQ(text.substr(text.size() - frame.size()), frame);
    EXPECT_NE(text.find("         | on stdout\n"), std::string::npos);
}

TEST(StdoutLogFileTest, FailureBecomesSetupLines) {
    std::list<std::string> setup;
    // A null stream yields an empty pointer and two lines in the list, rather than an exception.
    EXPECT_FALSE(OpenStdoutLog(setup, nullptr));
    EXPECT_EQ(setup, (std::list<std::string>{
                         "Error: Failed to initialize stdout log.",
                         "Error: stdout_log_file_t: Failed to open the log: no output stream."}));
}

}  // namespace
}  // namespace logging
