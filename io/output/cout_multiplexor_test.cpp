/*
 * Checks how messages pass through the multiplexor to fake redirectors, and what reaches the
 * process log when no redirector takes them or one fails. Recorder keeps the messages it gets and
 * can be told to throw; Holding blocks inside its write so that a test can overlap a write with
 * Remove. Each test builds its own multiplexor, so no registration carries over to the next test.
 */
#include "io/output/cout_multiplexor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "threads/testing/await.h"

namespace {

using io::CCoutMultiplexor;
using iotest::LinesWith;

// Stores messages under a mutex of its own, so they may be read from a thread other than the
// writing one. The fail flag lies outside that mutex and has to be set before writes can start.
class Recorder : public io::IStdInOutRedirector {
public:
    void WriteMessage(const std::string& message) override {
        if (fail) throw exc::runtime_exc_t("pipe is gone");
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(message);
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    bool fail = false;

private:
    std::mutex mutex;
    std::vector<std::string> messages;
};

// The lines of the log section "cli", without their time and thread prefix.
std::vector<std::string> CliLines(const logging::log_capture_t& log) {
    std::vector<std::string> lines;
    for (const std::string& line : log.GetLines()) {
        const size_t at = line.find("cli      | ");
        // The marker is 11 characters long (3 letters, 6 blanks, a bar, a blank), so a line ending
        // in "cli      | ERR |--err:" yields "ERR |--err:". A change of the marker needs a change
        // of the 11.
        if (at != std::string::npos) lines.push_back(line.substr(at + 11));
    }
    return lines;
}

TEST(CoutMultiplexorTest, AnUnclaimedErrorGoesToTheLogAndOtherOutputIsDropped) {
    CCoutMultiplexor multiplexor;
    logging::log_capture_t log;
    multiplexor.WriteOutput("progress", 2);
    multiplexor.WriteOutput("plain", 1);
    multiplexor.WriteNamedNotification("n", "t");
    EXPECT_TRUE(log.GetLines().empty());

    // The framed message holds two line ends, so the log shows it as three continuation lines
    // tagged ">>" between the heading and the end mark.
    multiplexor.WriteError("disk failed");
    EXPECT_EQ(CliLines(log),
              (std::vector<std::string>{"ERR |Redirectors are empty. Writing message to log:", ">>  |--err:",
                                        ">>  |disk failed", ">>  |:err--", ">>  | ...end of message"}));
}

TEST(CoutMultiplexorTest, MessagesReachEveryRedirectorInTheirForms) {
    CCoutMultiplexor multiplexor;
    auto recorder = boost::make_shared<Recorder>();
    multiplexor.Register(recorder);
    multiplexor.WriteOutput("as is", 1);
    multiplexor.WriteOutput("extent 5", 2);
    multiplexor.WriteNamedNotification("job", "done");
    multiplexor.WriteError("bad");
    EXPECT_EQ(recorder->Messages(),
              (std::vector<std::string>{"as is", "--asyncNtf:extent 5", "--asyncNtf:--named_wn:job:done",
                                        "--err:\nbad\n:err--"}));
    EXPECT_EQ(CCoutMultiplexor::MakeOutputText("x", 2), "--asyncNtf:x");
    EXPECT_EQ(CCoutMultiplexor::MakeOutputText("x", 0), "x");
}

TEST(CoutMultiplexorTest, AFailingRedirectorDoesNotStopTheOthers) {
    CCoutMultiplexor multiplexor;
    auto first = boost::make_shared<Recorder>();
    auto second = boost::make_shared<Recorder>();
    // The failing one must be written first: in the other order second would already hold the
    // message, and the test would pass even if a failure ended the loop. The allocator decides
    // which object lies lower, hence the swap.
    if (second.get() < first.get()) std::swap(first, second);  // the registry writes in address order
    first->fail = true;
    multiplexor.Register(first);
    multiplexor.Register(second);
    logging::log_capture_t log;
    multiplexor.WriteError("e");
    EXPECT_EQ(second->Messages(), (std::vector<std::string>{"--err:\ne\n:err--"}));
    EXPECT_EQ(LinesWith(log, "WARN|Cannot write message:").size(), 1u);
    EXPECT_EQ(LinesWith(log, "Error: [pipe is gone]").size(), 1u);
    EXPECT_TRUE(LinesWith(log, "Redirectors are empty").empty());
}

TEST(CoutMultiplexorTest, RegistryChangesAreLogged) {
    CCoutMultiplexor multiplexor;
    auto recorder = boost::make_shared<Recorder>();
    const std::string address = std::to_string(reinterpret_cast<uintptr_t>(recorder.get()));
    logging::log_capture_t log;
    multiplexor.Clear();
    EXPECT_TRUE(log.GetLines().empty());  // an empty registry is cleared silently

    multiplexor.Register(recorder);
    multiplexor.Register(recorder);
    EXPECT_EQ(LinesWith(log, "Registering stdin/stdout redirector: '" + address + "'.").size(), 2u);
    multiplexor.WriteOutput("once", 1);
    EXPECT_EQ(recorder->Messages().size(), 1u);  // one record for both registrations

    auto stranger = boost::make_shared<Recorder>();
    // Removing an unregistered redirector is still logged, but it leaves recorder's record in
    // place, as the next write shows.
    multiplexor.Remove(stranger);
    EXPECT_EQ(LinesWith(log, "Removing stdin/stdout redirector: '").size(), 1u);
    multiplexor.WriteOutput("twice", 1);
    EXPECT_EQ(recorder->Messages().size(), 2u);

    multiplexor.Clear();
    EXPECT_EQ(LinesWith(log, "Clearing collection of cout multiplexors.").size(), 1u);
    multiplexor.WriteOutput("nobody", 1);
    EXPECT_EQ(recorder->Messages().size(), 2u);
}

// A redirector that holds its write until released.
class Holding : public io::IStdInOutRedirector {
public:
    void WriteMessage(const std::string&) override {
        inWrite = true;
        threads_testing::AwaitFlag(release);
        // Counted after the wait, so the count rises only once a write has been released.
        ++writes;
    }
    std::atomic<bool> inWrite{false};
    std::atomic<bool> release{false};
    std::atomic<int> writes{0};
};

TEST(CoutMultiplexorTest, RemoveWaitsForAWriteInProgressAndNoneStartsAfterIt) {
    CCoutMultiplexor multiplexor;
    auto holding = boost::make_shared<Holding>();
    multiplexor.Register(holding);
    std::thread writer([&] { multiplexor.WriteOutput("slow", 1); });
    // The write must be inside the redirector before the remover starts; otherwise Remove could
    // come first, the write would find no record and inWrite would stay false.
    ASSERT_TRUE(threads_testing::AwaitFlag(holding->inWrite));
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        multiplexor.Remove(holding);
        removed = true;
    });
    // release is still false here, so the write is in progress and Remove must not have returned.
    EXPECT_FALSE(removed.load());
    holding->release = true;
    writer.join();
    remover.join();
    EXPECT_EQ(holding->writes.load(), 1);
    multiplexor.WriteOutput("after", 1);
    EXPECT_EQ(holding->writes.load(), 1);
}

}  // namespace
