#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <map>
#include <thread>

#include "core/util/thread_id.h"
#include "logging/log.h"
#include "logging/log_section.h"
#include "logging/receiver/memory_log_file.h"
#include "logging/test_support.h"
#include "logging/trace.h"

namespace logging {
namespace {

// Several threads write three-line texts inside their own traces while the receiver arrives
// part-way: every line must be whole, every block's lines adjacent, each thread's blocks in
// order, and nothing lost or doubled.
TEST(LogConcurrencyTest, ConcurrentWritersProduceWholeBlocks) {
    constexpr int kThreads = 8;
    constexpr int kWrites = 500;
    const auto receiver = boost::make_shared<receiver::memory_log_file_t>();
    const auto log = boost::make_shared<log_t>();
    log->SetPendingLimits(kThreads * kWrites * 2, 64u << 20);
    const log_section_t section("conc", log);

    std::atomic<int> started{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            trace_t scope(true, section, "writer");
            ++started;
            for (int i = 0; i < kWrites; ++i) {
                const std::string tag = std::to_string(t) + ":" + std::to_string(i);
                section.Message(tag + " first\n" + tag + " second\n" + tag + " third");
            }
            scope.Leave();
        });
    }
    while (started.load() < kThreads)
        std::this_thread::yield();
    log->SetReceiver(receiver);
    for (auto& writer : writers)
        writer.join();
    section.Message("end");  // hands over whatever is still kept

    const auto lines = receiver->GetLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kWrites * 3 + 1));
    std::map<std::string, int> nextWrite;  // thread id -> expected write number
    for (std::size_t i = 0; i + 1 < lines.size(); i += 3) {
        std::string tag;
        std::string threadId;
        for (int part = 0; part < 3; ++part) {
            const auto parts = testing::ParseLine(lines[i + part]);
            ASSERT_TRUE(parts) << lines[i + part];
            ASSERT_EQ(parts->name, "conc     ");
            ASSERT_EQ(parts->body.substr(0, 2), "  ") << "the writer's own indent";
            const std::string body = parts->body.substr(2);
            const std::string word = part == 0 ? " first" : part == 1 ? " second" : " third";
            ASSERT_GT(body.size(), word.size());
            ASSERT_EQ(body.substr(body.size() - word.size()), word) << lines[i + part];
            const std::string lineTag = body.substr(0, body.size() - word.size());
            if (part == 0) {
                tag = lineTag;
                threadId = parts->threadId;
            }
            ASSERT_EQ(lineTag, tag) << "a block's lines are adjacent";
            ASSERT_EQ(parts->threadId, threadId);
        }
        const int write = std::stoi(tag.substr(tag.find(':') + 1));
        ASSERT_EQ(write, nextWrite[threadId]++) << "each thread's blocks in order";
    }
    EXPECT_EQ(nextWrite.size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace logging
