/*
 * Checks what scope traces write, how they move the indent and what they report to the thread
 * state. The tests log through a section into a memory receiver, then mostly compare the captured
 * lines with stamp, thread id and name cut off. Many traces sit in inner blocks because their
 * destructors may write, unindent or pop, so results are compared after the block closes. The last
 * tests install a global stack provider or clock and remove it again, since either would otherwise
 * reach later tests.
 */
#include "logging/trace.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <thread>

#include "logging/elapsed_time_scope.h"
#include "logging/log.h"
#include "logging/log_section.h"
#include "logging/receiver/memory_log_file.h"
#include "logging/test_support.h"

namespace logging {
namespace {

class TraceTest : public ::testing::Test {
protected:
    // Joins tag and body without the section name, so a warning reads "WARN|text"; a line that
    // does not parse fails the test but is kept whole for the comparison.
    std::vector<std::string> Lines() const {
        std::vector<std::string> tails;
        for (const auto& line : m_receiver->GetLines()) {
            const auto parts = testing::ParseLine(line);
            EXPECT_TRUE(parts) << line;
            tails.push_back(parts ? parts->tag + parts->body : line);
        }
        return tails;
    }
    int Indent() const { return GetIndent(m_section.GetIndentCounter()); }

    boost::shared_ptr<receiver::memory_log_file_t> m_receiver =
        boost::make_shared<receiver::memory_log_file_t>();
    // Must stay declared after m_receiver: members are initialized in declaration order, and this
    // one hands that pointer to its log.
    log_section_t m_section{"trc", boost::make_shared<log_t>(m_receiver)};
};

TEST_F(TraceTest, NestedTracesIndentAndEndOnce) {
    {
        trace_t outer(m_section, "outer");
        m_section.Message("in outer");
        {
            trace_t inner(m_section, "inner");
            m_section.Info("in inner");
            m_section.Warning("warnings start at 0");
            inner.Ok();
            // The trace is already done, so this call and the Fail below add no line and take back
            // no level.
            inner.Ok();
            inner.Fail();
        }
        outer.Done("outer finished its own way");
    }
    EXPECT_EQ(Indent(), 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"outer", "  in outer", "  inner", "    in inner",
                                                 "WARN|warnings start at 0", "  inner ok.",
                                                 "outer finished its own way"}));
}

TEST_F(TraceTest, ExceptionWritesFailedAtTheOpeningIndent) {
    trace_t outer(m_section, "outer");
    try {
        trace_t inner(m_section, "inner");
        m_section.Message("working");
        // Unwinding destroys inner before the handler runs, so " Failed." comes ahead of "caught".
        // The level is taken back before that line is written, which puts it at two blanks like
        // its opening.
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
        m_section.Message("caught");
    }
    outer.Ok();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"outer", "  inner", "    working", "  inner Failed.",
                                                 "  caught", "outer ok."}));
}

TEST_F(TraceTest, LeaveQuietAndFailForms) {
    {
        trace_t left(m_section, "left");
        left.Leave();
        left.Ok();
    }
    {
        // Writes neither an opening nor an ending but still indents, so the message inside gets
        // two blanks with no line above to explain them.
        trace_t quiet(true, m_section, "quiet");
        m_section.Message("inside quiet");
        EXPECT_EQ(Indent(), 1);
    }
    {
        trace_t failed(m_section, "failed");
        failed.Fail();
    }
    EXPECT_EQ(Indent(), 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"left", "  inside quiet", "failed", "failed Failed."}));
}

TEST_F(TraceTest, UnbalancedFinishNeverGoesNegative) {
    // The counter stops at 0 instead of going to -1; otherwise the two increments below would give
    // 1, not 2.
    DecIndent(m_section.GetIndentCounter());
    EXPECT_EQ(Indent(), 0);
    IncIndent(m_section.GetIndentCounter());
    IncIndent(m_section.GetIndentCounter());
    EXPECT_EQ(Indent(), 2);
    DecIndent(m_section.GetIndentCounter());
    DecIndent(m_section.GetIndentCounter());
    DecIndent(m_section.GetIndentCounter());
    EXPECT_EQ(Indent(), 0);
}

TEST_F(TraceTest, IndentIsPerThreadAndPerLog) {
    const log_section_t other("oth",
                              boost::make_shared<log_t>(boost::make_shared<receiver::memory_log_file_t>()));
    trace_t scope(m_section, "scope");
    EXPECT_EQ(Indent(), 1);
    EXPECT_EQ(GetIndent(other.GetIndentCounter()), 0);
    int seenOnOtherThread = -1;
    // The join orders the other thread's write before the read below, so a plain int is enough.
    std::thread([&] { seenOnOtherThread = Indent(); }).join();
    EXPECT_EQ(seenOnOtherThread, 0);
    scope.Ok();
}

TEST_F(TraceTest, FailOnlyTrace) {
    {
        trace_fail_t ok(m_section, "silent");
        m_section.Message("inside");
        ok.SetOk();
    }
    try {
        trace_fail_t failing(m_section, "failing");
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    {
        trace_fail_t done(m_section, "done");
        // Done ends the trace, so the second Done, the Fail and the destructor's own Fail write
        // nothing.
        done.Done("done once");
        done.Done("not twice");
        done.Fail();
    }
    EXPECT_EQ(Lines(), (std::vector<std::string>{"inside", "failing Failed.", "done once"}));
}

TEST_F(TraceTest, CreateTrace) {
    {
        const auto full = CreateTrace(false, m_section, "full");
        const auto failOnly = CreateTrace(true, m_section, "fail only");
        EXPECT_TRUE(dynamic_cast<trace_t*>(full.get()));
        EXPECT_TRUE(dynamic_cast<trace_fail_t*>(failOnly.get()));
        failOnly->Ok();
        full->Ok();
    }
    EXPECT_EQ(Lines(), (std::vector<std::string>{"full", "full ok."}));
}

// Records the thread-state calls of the traces.
class recording_stack_t : public IThreadFunctionStack {
public:
    void PushFunction(const std::string& name) override { calls.push_back("push " + name); }
    void PopFunction() override { calls.push_back("pop"); }
    std::vector<std::string> calls;
};

// A provider is a plain function pointer and cannot capture, so the stack it returns has to be
// reachable through a global.
boost::shared_ptr<recording_stack_t> g_stack;
boost::shared_ptr<IThreadFunctionStack> RecordingStack() {
    return g_stack;
}

TEST_F(TraceTest, TracesRegisterWithTheThreadState) {
    g_stack = boost::make_shared<recording_stack_t>();
    SetThreadFunctionStackProvider(&RecordingStack);
    {
        trace_t outer(m_section, "outer");
        trace_fail_t inner(m_section, "inner");
        // Only silences the trace; both pops come from the destructors, inner first, when the
        // block closes.
        inner.SetOk();
    }
    SetThreadFunctionStackProvider(nullptr);
    EXPECT_EQ(g_stack->calls, (std::vector<std::string>{"push outer", "push inner", "pop", "pop"}));
    g_stack.reset();
}

std::int64_t g_now = 0;
std::int64_t FakeMonotonic() {
    return g_now;
}

// Time moves only when a test changes g_now, which counts nanoseconds: a step of 1500000000 is
// shown as 00:00:01.500.
class ElapsedTimeScopeTest : public TraceTest {
protected:
    void SetUp() override { SetElapsedTimeClock(&FakeMonotonic); }
    void TearDown() override { SetElapsedTimeClock(nullptr); }
};

TEST_F(ElapsedTimeScopeTest, OkWritesTheElapsedTime) {
    g_now = 1000;
    {
        CElapsedTimeScope scope(m_section, "copy");
        m_section.Message("inside");
        g_now += 1500000000;
        scope.Ok();
        EXPECT_EQ(Indent(), 0);
        // The start time is kept after the first Ok: 1.5 s plus 2 ms gives 1.502. The second call
        // warns and writes again, but the indent stays at 0.
        g_now += 2000000;
        scope.Ok("again");
        EXPECT_EQ(Indent(), 0);
    }
    EXPECT_EQ(Lines(), (std::vector<std::string>{"copy", "  inside", "copy. Ok. Elapsed time: [00:00:01.500]",
                                                 "WARN|ok method called twice",
                                                 "again. Ok. Elapsed time: [00:00:01.502]"}));
}

TEST_F(ElapsedTimeScopeTest, LeftWithoutOkIsAnError) {
    g_now = 0;
    try {
        // Quiet drops the opening line but not the failure: leaving without Ok still writes the
        // error line.
        CElapsedTimeScope scope(true, m_section, "quiet work");
        EXPECT_EQ(Indent(), 1);
        g_now = 90061001000000;  // 1 day, 1 hour, 1 minute, 1.001 seconds
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Indent(), 0);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"ERR |quiet work. Failed. Elapsed time: [1d 01:01:01.001]"}));
}

}  // namespace
}  // namespace logging
