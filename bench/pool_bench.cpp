// The buffer pool against fresh allocations doing the same work, as ratios in one run.
//
//   pool          bufs_pool_t::Get, fill the block, Put (the process-wide pool)
//   make_shared   std::make_shared<std::vector<char>>(n) (zero-filled), fill, release
//   malloc        malloc(n), fill, free
//
// Every cycle writes the whole block, as a message body or a content buffer is written, so the
// fresh allocations pay their page faults (and make_shared its zero fill) where the pool reuses a
// block that is already mapped. Sizes 64 KiB to 4 MiB, on 1 and on 8 threads (each thread its own
// cycles on the one shared pool); then CContentBuf::Create and release against make_shared of the
// block size a content buffer takes (its size in whole pages and one page more). The sides' rounds
// take turns. Ratio = pool / other: below 1 means the pool is faster.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "io/buffers/bufs_pool.h"
#include "io/buffers/content_buf.h"

namespace {

volatile char g_sink = 0;  // keeps the writes alive

// Seconds and CPU seconds per cycle of one round: `threads` threads each run `cycles` cycles.
bench::call_time_t RoundSecondsPerCycle(int threads, int cycles, const std::function<void()>& cycle) {
    const double cpuBefore = bench::ProcessCpuNow();
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < cycles; ++i)
                cycle();
        });
    for (std::thread& worker : workers)
        worker.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
    const double n = static_cast<double>(cycles) * threads;
    return {elapsed.count() / n, (bench::ProcessCpuNow() - cpuBefore) / n};
}

// Seconds and CPU seconds per cycle of each side, the medians of five rounds; the sides' rounds take
// turns, the first changing from round to round, so that a drift of the machine falls on all alike.
std::vector<bench::call_time_t> SecondsPerCycle(int threads, int cycles,
                                                const std::vector<std::function<void()>>& sides) {
    std::vector<std::vector<double>> seconds(sides.size()), cpu(sides.size());
    for (size_t round = 0; round < 5; ++round)
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            const size_t i = (turn + round) % sides.size();
            const bench::call_time_t t = RoundSecondsPerCycle(threads, cycles, sides[i]);
            seconds[i].push_back(t.seconds);
            cpu[i].push_back(t.cpuSeconds);
        }
    std::vector<bench::call_time_t> medians;
    for (size_t i = 0; i < sides.size(); ++i)
        medians.push_back({bench::MedianOfRounds(seconds[i]), bench::MedianOfRounds(cpu[i])});
    return medians;
}

void Fill(char* data, size_t n) {
    std::memset(data, 0x5a, n);
    g_sink = g_sink + data[n - 1];
}

}  // namespace

int main(int argc, char** argv) {
    bench::command_line_t line(
        "pool_bench",
        "Blocks of 64 KiB to 4 MiB taken, filled and given back through the buffer pool "
        "on 1 and 8 threads,\nand content buffers made and released, against "
        "make_shared of a vector and malloc of the same size.");
    if (const auto status = line.Parse(argc, argv)) return *status;
    const auto pool = io::block::bufs_pool_t::Instance();
    std::printf("%-9s %7s %10s %10s %10s %9s %9s %10s %10s %10s\n", "size", "threads", "pool us", "shared us",
                "malloc us", "/shared", "/malloc", "pool CPU", "shared CPU", "malloc CPU");
    for (const size_t size : {size_t{65536}, size_t{262144}, size_t{1048576}, size_t{4194304}}) {
        for (const int threads : {1, 8}) {
            const int cycles = static_cast<int>(std::max<size_t>(20, (64u << 20) / size));
            const std::vector<bench::call_time_t> seconds =
                SecondsPerCycle(threads, cycles,
                                {[&] {
                                     const io::block::block_t block = pool->Get(size);
                                     Fill(block->data(), size);
                                     pool->Put(block);
                                 },
                                 [&] {
                                     const auto block = std::make_shared<std::vector<char>>(size);
                                     Fill(block->data(), size);
                                 },
                                 [&] {
                                     const std::unique_ptr<char, decltype(&std::free)> block(
                                         static_cast<char*>(std::malloc(size)), &std::free);
                                     Fill(block.get(), size);
                                 }});
            const double pooled = seconds[0].seconds, shared = seconds[1].seconds, plain = seconds[2].seconds;
            std::printf("%-9zu %7d %10.4f %10.4f %10.4f %9.3f %9.3f %10.4f %10.4f %10.4f\n", size, threads,
                        pooled * 1e6, shared * 1e6, plain * 1e6, pooled / shared, pooled / plain,
                        seconds[0].cpuSeconds * 1e6, seconds[1].cpuSeconds * 1e6,
                        seconds[2].cpuSeconds * 1e6);
        }
    }

    std::printf("\n%-9s %10s %10s %9s %10s %10s\n", "content", "pool us", "shared us", "/shared", "pool CPU",
                "shared CPU");
    for (const size_t size : {size_t{4096}, size_t{65536}, size_t{1048576}}) {
        const int cycles = static_cast<int>(std::max<size_t>(20, (64u << 20) / size));
        // A content buffer takes a block of its size in whole pages and one page more (so that its
        // content can start at any offset of a page): the fresh allocation is of that block size.
        const size_t blockSize = ((size + 4095) / 4096 + 1) * 4096;
        const std::vector<bench::call_time_t> seconds = SecondsPerCycle(
            1, cycles,
            {[&] {
                 const io::block::content_buf_ptr buffer = io::block::CContentBuf::Create(size);
                 Fill(static_cast<char*>(buffer->GetData()), size);
             },
             [&] {
                 const auto block = std::make_shared<std::vector<char>>(blockSize);
                 Fill(block->data(), size);
             }});
        const double pooled = seconds[0].seconds, shared = seconds[1].seconds;
        std::printf("%-9zu %10.4f %10.4f %9.3f %10.4f %10.4f\n", size, pooled * 1e6, shared * 1e6,
                    pooled / shared, seconds[0].cpuSeconds * 1e6, seconds[1].cpuSeconds * 1e6);
    }
    return 0;
}
