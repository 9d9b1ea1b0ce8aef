// The synchronous message queue handing messages from producer threads to consumer threads,
// against the plain form of the same thing: a std::deque under a std::mutex with a
// std::condition_variable that wakes one consumer per push.
//
//   1 x 1   one producer, one consumer
//   4 x 4   four producers, four consumers
//
// Each run moves 200,000 message handles (made once beforehand, so neither side measures
// allocation); every consumer pops a fixed share, so each run ends without a sentinel. Messages per
// second of the median of five runs of each side, interleaved, and the ratio of our time over the
// plain queue's (above 1: slower).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "io/message/generic_message.h"
#include "io/message/sync_message_queue.h"

namespace {

using namespace io::message;
using message_ptr_t = boost::shared_ptr<IMessage>;

constexpr size_t kMessages = 200000;

class plain_queue_t {
public:
    void Push(message_ptr_t message) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(std::move(message));
        }
        m_notEmpty.notify_one();
    }
    message_ptr_t Pop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return !m_items.empty(); });
        message_ptr_t message = std::move(m_items.front());
        m_items.pop_front();
        return message;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::deque<message_ptr_t> m_items;
};

// Seconds and CPU seconds to move every message through the queue with `threads` producers and as
// many consumers.
template <class Queue>
bench::call_time_t Run(Queue& queue, const std::vector<message_ptr_t>& messages, size_t threads) {
    const size_t share = messages.size() / threads;
    std::vector<std::thread> workers;
    const double cpuBefore = bench::ProcessCpuNow();
    const auto began = std::chrono::steady_clock::now();
    for (size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (size_t i = t * share; i < (t + 1) * share; ++i)
                queue.Push(messages[i]);
        });
        workers.emplace_back([&] {
            size_t received = 0;
            for (size_t i = 0; i < share; ++i)
                received += queue.Pop() ? 1 : 0;
            if (received != share) std::fprintf(stderr, "a consumer missed %zu messages\n", share - received);
        });
    }
    for (auto& w : workers)
        w.join();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
            bench::ProcessCpuNow() - cpuBefore};
}

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bench::command_line_t line("message_queue_bench",
                               "200,000 messages through the synchronous message queue from 1 producer to 1 "
                               "consumer and from\n4 to 4, against a std::deque under a std::mutex with a "
                               "std::condition_variable.");
    if (const auto status = line.Parse(argc, argv)) return *status;
    std::vector<message_ptr_t> messages;
    for (size_t i = 0; i < kMessages; ++i)
        messages.push_back(CGenericMessage::Create());

    std::printf("%-6s %14s %14s %8s %14s %14s\n", "case", "ours msg/s", "plain msg/s", "ratio",
                "ours CPU ns/msg", "plain CPU ns/msg");
    for (const size_t threads : {size_t{1}, size_t{4}}) {
        std::vector<double> ours, plain, oursCpu, plainCpu;
        // The rounds take turns, the first side changing from round to round.
        for (int round = 0; round < 5; ++round)
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + round) % 2 == 0) {
                    const auto queue = CSyncMessageQueue::Create();
                    const bench::call_time_t t = Run(*queue, messages, threads);
                    ours.push_back(t.seconds);
                    oursCpu.push_back(t.cpuSeconds);
                } else {
                    plain_queue_t baseline;
                    const bench::call_time_t t = Run(baseline, messages, threads);
                    plain.push_back(t.seconds);
                    plainCpu.push_back(t.cpuSeconds);
                }
            }
        const double o = Median(ours), p = Median(plain);
        std::printf("%zu x %-2zu %14.0f %14.0f %8.3f %14.1f %14.1f\n", threads, threads, kMessages / o,
                    kMessages / p, o / p, Median(oursCpu) * 1e9 / kMessages,
                    Median(plainCpu) * 1e9 / kMessages);
    }
    return 0;
}
