#include "appliances/ddboost/pool/read_pool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/testing/context_env.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "threads/testing/await.h"
#include "threads/testing/long_waits.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;
using threads_testing::Await;

// The outcomes of a pool's tasks in the order they arrived: "<name> ok <bytes>" or "<name> failed
// <first line of the failure>".
class outcomes_t {
public:
    class callback_t : public IPoolTaskCallback {
    public:
        callback_t(outcomes_t& owner, std::string name, const std::vector<char>& buffer)
            : m_owner(owner), m_name(std::move(name)), m_buffer(buffer) {}
        void OnCompleted() override {
            m_owner.Add(m_name + " ok " +
                        std::string(m_buffer.data(), strnlen(m_buffer.data(), m_buffer.size())));
        }
        void OnFailed(const std::exception& e) override {
            const std::string text = e.what();
            m_owner.Add(m_name + " failed " + text.substr(0, text.find('\n')));
        }

    private:
        outcomes_t& m_owner;
        std::string m_name;
        const std::vector<char>& m_buffer;
    };

    // A task's buffer (zero-filled, one byte more than asked so that it reads as a text) and its
    // callback.
    boost::shared_ptr<IPoolTaskCallback> Task(const std::string& name, uint64_t size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_buffers.emplace_back(size + 1, '\0');
        return boost::make_shared<callback_t>(*this, name, m_buffers.back());
    }
    char* Buffer() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_buffers.back().data();
    }
    void Add(const std::string& outcome) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back(outcome);
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }
    size_t Count() { return Get().size(); }

private:
    std::mutex m_mutex;
    std::list<std::vector<char>> m_buffers;  // node-based: buffers keep their address
    std::vector<std::string> m_outcomes;
};

class DDBoostReadPoolTest : public ::testing::Test {
protected:
    // With fullDrainWaits off, a completion waits 1 ms for each worker.
    explicit DDBoostReadPoolTest(bool fullDrainWaits = true) {
        if (fullDrainWaits) m_waits.Keep(1814400000);  // completions wait for the workers as they should
        m_env.standIn.add_file("dd01", "su1", "/a.bin", "abcdefghij", 10, 0644);
        m_env.standIn.add_file("dd01", "su1", "/b.bin", "0123456789", 10, 0644);
    }
    boost::shared_ptr<CDDBoostFileReadPool> Pool(size_t connections) {
        std::vector<boost::shared_ptr<CDDBoostConnection>> made;
        for (size_t i = 0; i < connections; ++i)
            made.push_back(m_env.context->CreateConnection(L"dd01", L"su1"));
        return boost::make_shared<CDDBoostFileReadPool>(made);
    }
    void Queue(CDDBoostFileReadPool& pool, uint64_t file, const std::string& name, uint64_t offset,
               uint64_t size) {
        auto callback = m_outcomes.Task(name, size);
        pool.QueueRead(file, offset, m_outcomes.Buffer(), size, callback);
    }
    static CDDBoostPath::ptr_t PoolPath(const std::wstring& path) {
        return CDDBoostPath::Create(L"dd01", L"su1", path);
    }

    threads_testing::CScopedLongWaits m_waits;  // waiting workers look at their stop event every 1 ms
    testing::context_env_t m_env;
    outcomes_t m_outcomes;
};

TEST_F(DDBoostReadPoolTest, FilesAndTheirIndexes) {
    auto pool = Pool(1);
    EXPECT_EQ(pool->AddFile(PoolPath(L"/a.bin")), 0u);
    EXPECT_EQ(pool->AddFile(PoolPath(L"/b.bin")), 1u);
    EXPECT_EQ(pool->AddFile(PoolPath(L"/A.BIN")), 0u);
    EXPECT_EQ(pool->AddFile(CDDBoostPath::Create(L"DD01", L"SU1", L"/b.bin")), 1u);
    EXPECT_EQ(FailureOf([&] { Queue(*pool, 2, "x", 0, 1); }), "Link file 2 was not found");
    EXPECT_EQ(FailureOf([&] { pool->QueueRead(0, 0, m_outcomes.Buffer(), 1, nullptr); }),
              "A read task needs a callback. File index: 0");
    EXPECT_EQ(FailureOf([&] { pool->QueueRead(0, 0, nullptr, 1, m_outcomes.Task("y", 1)); }),
              "A read task of 1 bytes needs a buffer.");
    EXPECT_EQ(m_env.standIn.calls_of("ddp_open_file"), 0u) << "idle";
    Queue(*pool, 1, "b", 2, 3);
    ASSERT_TRUE(Await([&] { return m_outcomes.Count() == 1; }));
    EXPECT_EQ(m_outcomes.Get(), std::vector<std::string>{"b ok 234"});
}

TEST_F(DDBoostReadPoolTest, OneConnectionKeepsQueueOrderAndTheEndOfTheFileCounts) {
    auto pool = Pool(1);
    pool->AddFile(PoolPath(L"/a.bin"));
    m_env.standIn.block("ddp_read");
    for (int i = 0; i < 5; ++i)
        Queue(*pool, 0, "t" + std::to_string(i), static_cast<uint64_t>(i), 2);
    Queue(*pool, 0, "tail", 8, 5);
    Queue(*pool, 0, "beyond", 11, 1);
    m_env.standIn.wait_blocked("ddp_read", 1);
    m_env.standIn.release("ddp_read");
    ASSERT_TRUE(Await([&] { return m_outcomes.Count() == 7; }));
    const std::vector<std::string> outcomes = m_outcomes.Get();
    EXPECT_EQ(
        std::vector<std::string>(outcomes.begin(), outcomes.begin() + 6),
        (std::vector<std::string>{"t0 ok ab", "t1 ok bc", "t2 ok cd", "t3 ok de", "t4 ok ef", "tail ok ij"}));
    EXPECT_NE(outcomes[6].find("beyond failed Unable to read outside of a file boundary"), std::string::npos)
        << outcomes[6];
}

TEST_F(DDBoostReadPoolTest, AnotherFileWaitsForTheFirstToDrain) {
    auto pool = Pool(2);
    pool->AddFile(PoolPath(L"/a.bin"));
    pool->AddFile(PoolPath(L"/b.bin"));
    logging::log_capture_t capture;
    m_env.standIn.block("ddp_read");
    Queue(*pool, 0, "a1", 0, 3);
    Queue(*pool, 0, "a2", 3, 3);
    m_env.standIn.wait_blocked("ddp_read", 2);
    EXPECT_EQ(testing::LogTails(capture, "Starting DDBoost read thread").size(), 2u)
        << "one worker a connection";
    std::thread other([&] { Queue(*pool, 1, "b1", 0, 3); });
    m_env.standIn.release("ddp_read");
    other.join();
    ASSERT_TRUE(Await([&] { return m_outcomes.Count() == 3; }));
    const std::vector<std::string> outcomes = m_outcomes.Get();
    EXPECT_EQ(outcomes.back(), "b1 ok 012") << "file 0 drained first";
    const std::vector<std::string> lines = testing::LogTails(capture, "DDBoost Read Pool for file: ");
    ASSERT_EQ(lines.size(), 2u) << capture.GetText();
    EXPECT_EQ(lines[1], "DDBoost Read Pool for file: [dd01] su1:/a.bin ok.");
    const std::string text = capture.GetText();
    EXPECT_LT(text.find("Read Pool for file: [dd01] su1:/a.bin ok."),
              text.find("Starting DDBoost read pool for file [dd01] su1:/b.bin. Connections: 2"));
}

TEST_F(DDBoostReadPoolTest, AWorkerThatCannotOpenFailsThePool) {
    auto pool = Pool(2);
    pool->AddFile(PoolPath(L"/a.bin"));
    logging::log_capture_t capture;
    m_env.standIn.block("ddp_open_file");
    m_env.standIn.block("ddp_fstat64");
    Queue(*pool, 0, "a1", 0, 3);
    Queue(*pool, 0, "a2", 3, 3);
    m_env.standIn.wait_blocked("ddp_open_file", 2);
    m_env.standIn.push_status("ddp_open_file", 5004, 1);
    m_env.standIn.release("ddp_open_file");
    // The worker that opened waits in its size query until the other has failed the pool.
    m_env.standIn.wait_blocked("ddp_fstat64", 1);
    ASSERT_TRUE(
        Await([&] { return !testing::LogTails(capture, "Failed to process async ddboost task").empty(); }));
    m_env.standIn.release("ddp_fstat64");
    ASSERT_TRUE(Await([&] { return m_outcomes.Count() == 2; }));
    for (const std::string& outcome : m_outcomes.Get())
        EXPECT_NE(outcome.find("failed Failed to open file '[dd01] su1:/a.bin'."), std::string::npos)
            << outcome;
    const std::string next = FailureOf([&] { Queue(*pool, 0, "a3", 0, 1); });
    EXPECT_EQ(next.substr(0, next.find('\n')), "Failed to open file '[dd01] su1:/a.bin'.");
}

TEST_F(DDBoostReadPoolTest, DestroyingLeavesQueuedTasksUncalled) {
    auto pool = Pool(1);
    pool->AddFile(PoolPath(L"/a.bin"));
    m_env.standIn.block("ddp_read");
    Queue(*pool, 0, "running", 0, 2);
    Queue(*pool, 0, "queued1", 2, 2);
    Queue(*pool, 0, "queued2", 4, 2);
    m_env.standIn.wait_blocked("ddp_read", 1);
    logging::log_capture_t capture;
    std::thread destroyer([&] { pool.reset(); });
    EXPECT_TRUE(Await([&] { return !testing::LogTails(capture, "Destroying DDBoost read pool").empty(); }));
    m_env.standIn.release("ddp_read");
    destroyer.join();
    EXPECT_EQ(m_outcomes.Get(), std::vector<std::string>{"running ok ab"});
    EXPECT_EQ(m_env.standIn.calls_of("ddp_read"), 1u);
}

// Callbacks that reach back into their pool. A completion waits only briefly for a worker here, so
// that one waiting for the worker it runs on would end in a time-out rather than hold the test.
class DDBoostReadPoolCallbackTest : public DDBoostReadPoolTest {
protected:
    DDBoostReadPoolCallbackTest() : DDBoostReadPoolTest(false) {}
};

// A client's callback that holds the pool, as a client that keeps it for as long as its reads run:
// it lets go when told or only when it goes itself, and passes what it is told on.
class owning_callback_t : public IPoolTaskCallback {
public:
    enum class let_go_t { onCompleted, onFailed, atItsEnd };

    owning_callback_t(boost::shared_ptr<CDDBoostFileReadPool> pool, let_go_t letGo,
                      boost::shared_ptr<IPoolTaskCallback> outcome)
        : m_pool(std::move(pool)), m_letGo(letGo), m_outcome(std::move(outcome)) {}
    void OnCompleted() override {
        if (m_letGo == let_go_t::onCompleted) m_pool.reset();
        m_outcome->OnCompleted();
    }
    void OnFailed(const std::exception& e) override {
        if (m_letGo == let_go_t::onFailed) m_pool.reset();
        m_outcome->OnFailed(e);
    }

private:
    boost::shared_ptr<CDDBoostFileReadPool> m_pool;
    const let_go_t m_letGo;
    boost::shared_ptr<IPoolTaskCallback> m_outcome;
};

// The pool goes on the worker that runs the callback: the other worker is joined, and the thread
// whose worker went with the pool ends its loop by itself.
TEST_F(DDBoostReadPoolCallbackTest, TheLastReferenceMayDropOnAWorker) {
    using let_go_t = owning_callback_t::let_go_t;
    const struct {
        const char* name;
        let_go_t letGo;
        bool readFails;
    } cases[] = {
        {"in OnCompleted", let_go_t::onCompleted, false},
        {"in OnFailed", let_go_t::onFailed, true},
        {"when the task goes", let_go_t::atItsEnd, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logging::log_capture_t capture;
        {
            auto pool = Pool(2);
            pool->AddFile(PoolPath(L"/a.bin"));
            m_env.standIn.block("ddp_read");
            auto outcome = m_outcomes.Task(c.name, 3);
            pool->QueueRead(0, 0, m_outcomes.Buffer(), 3,
                            boost::make_shared<owning_callback_t>(pool, c.letGo, std::move(outcome)));
            m_env.standIn.wait_blocked("ddp_read", 1);
        }
        if (c.readFails) m_env.standIn.push_status("ddp_read", 5056, 1);
        m_env.standIn.release("ddp_read");
        ASSERT_TRUE(Await([&] {
            return testing::LogTails(capture, "Finishing DDBoost read thread for file").size() == 2;
        })) << capture.GetText();
        EXPECT_EQ(testing::LogTails(capture, "Destroying DDBoost read pool. Workers: 2").size(), 1u);
        const std::vector<std::string> outcomes = m_outcomes.Get();
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.back().find(std::string(c.name) + (c.readFails ? " failed" : " ok abc")), 0u)
            << outcomes.back();
    }
}

// Switching to another file would wait for the worker the callback runs on: refused at once, and the
// file goes on being served.
TEST_F(DDBoostReadPoolCallbackTest, ACallbackCannotSwitchToAnotherFile) {
    class switching_callback_t : public IPoolTaskCallback {
    public:
        switching_callback_t(CDDBoostFileReadPool& pool, outcomes_t& outcomes)
            : m_pool(pool), m_outcomes(outcomes) {}
        void OnCompleted() override {
            char byte = 0;
            m_outcomes.Add("switch: " +
                           FailureOf([&] { m_pool.QueueRead(1, 0, &byte, 1, m_outcomes.Task("b", 1)); }));
        }
        void OnFailed(const std::exception& e) override { m_outcomes.Add(std::string("failed ") + e.what()); }

    private:
        CDDBoostFileReadPool& m_pool;
        outcomes_t& m_outcomes;
    };
    auto pool = Pool(1);
    pool->AddFile(PoolPath(L"/a.bin"));
    pool->AddFile(PoolPath(L"/b.bin"));
    char first = 0;
    pool->QueueRead(0, 0, &first, 1, boost::make_shared<switching_callback_t>(*pool, m_outcomes));
    ASSERT_TRUE(Await([&] { return m_outcomes.Count() == 1; }));
    EXPECT_EQ(
        m_outcomes.Get()[0],
        "switch: A read callback of the DDBoost read pool cannot switch it to another file. File index: 1");
    Queue(*pool, 0, "a", 1, 2);
    ASSERT_TRUE(Await([&] { return m_outcomes.Count() == 2; }));
    EXPECT_EQ(m_outcomes.Get()[1], "a ok bc");
}

// A callback reaches into the pool while a client is switching it to another file, and so waits
// for the worker the callback runs on: a read of the file served is queued for that worker and read
// in the drain, one of another file is refused, a new file is registered, and the switch ends with
// all of it told. The drain is bounded here so that a callback left waiting for the switching client
// fails the case instead of holding it.
TEST_F(DDBoostReadPoolCallbackTest, ACallbackReachingIntoThePoolWhileAClientSwitches) {
    using reaction_t = std::function<std::string(CDDBoostFileReadPool&, outcomes_t&)>;
    class reaching_callback_t : public IPoolTaskCallback {
    public:
        reaching_callback_t(CDDBoostFileReadPool& pool, outcomes_t& outcomes, logging::log_capture_t& capture,
                            reaction_t reaction)
            : m_pool(pool), m_outcomes(outcomes), m_capture(capture), m_reaction(std::move(reaction)) {}
        void OnCompleted() override {
            // The client holds the pool from this line on, until the worker is done.
            const bool switching = Await([&] {
                return !testing::LogTails(m_capture, "Completing DDBoost Read Pool for file").empty();
            });
            m_outcomes.Add(std::string(switching ? "" : "no switch, ") + m_reaction(m_pool, m_outcomes));
        }
        void OnFailed(const std::exception& e) override { m_outcomes.Add(std::string("failed ") + e.what()); }

    private:
        CDDBoostFileReadPool& m_pool;
        outcomes_t& m_outcomes;
        logging::log_capture_t& m_capture;
        reaction_t m_reaction;
    };
    auto queueing = [](uint64_t file) {
        return [file](CDDBoostFileReadPool& pool, outcomes_t& outcomes) {
            auto again = outcomes.Task("again", 2);
            char* buffer = outcomes.Buffer();
            return "queued: " + FailureOf([&] { pool.QueueRead(file, 5, buffer, 2, again); });
        };
    };
    const struct {
        const char* name;
        reaction_t reaction;
        std::vector<std::string> outcomes;
    } cases[] = {
        {"queues a read of its file",
         queueing(0),
         {"queued: " + testsupport::kNoFailure, "again ok fg", "b ok 012"}},
        {"queues a read of another file",
         queueing(1),
         {"queued: A read callback of the DDBoost read pool cannot switch it to another file. File index: 1",
          "b ok 012"}},
        {"registers a file",
         [](CDDBoostFileReadPool& pool, outcomes_t&) {
             return "added " + std::to_string(pool.AddFile(PoolPath(L"/c.bin")));
         },
         {"added 2", "b ok 012"}},
    };
    m_waits.Map(1814400000, 10000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcomes_t outcomes;
        logging::log_capture_t capture;
        auto pool = Pool(1);
        pool->AddFile(PoolPath(L"/a.bin"));
        pool->AddFile(PoolPath(L"/b.bin"));
        char first = 0;
        pool->QueueRead(0, 0, &first, 1,
                        boost::make_shared<reaching_callback_t>(*pool, outcomes, capture, c.reaction));
        std::string switched;
        std::thread client([&] {
            auto b = outcomes.Task("b", 3);
            char* buffer = outcomes.Buffer();
            switched = FailureOf([&] { pool->QueueRead(1, 0, buffer, 3, b); });
        });
        client.join();
        EXPECT_EQ(switched, testsupport::kNoFailure);
        EXPECT_TRUE(Await([&] { return outcomes.Count() == c.outcomes.size(); }));
        EXPECT_EQ(outcomes.Get(), c.outcomes);
    }
}

}  // namespace
}  // namespace ddboost
