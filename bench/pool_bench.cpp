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
// same size. Ratio = pool / other: below 1 means the pool is faster.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "io/buffers/bufs_pool.h"
#include "io/buffers/content_buf.h"

namespace {

volatile char g_sink = 0;  // keeps the writes alive

// Seconds per cycle: `threads` threads each run `cycles` cycles; the median of five rounds.
template <class Cycle>
double SecondsPerCycle(int threads, int cycles, Cycle cycle) {
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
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
        rounds.push_back(elapsed.count() / (static_cast<double>(cycles) * threads));
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[2];
}

void Fill(char* data, size_t n) {
    std::memset(data, 0x5a, n);
    g_sink = g_sink + data[n - 1];
}

}  // namespace

int main() {
    const auto pool = io::block::bufs_pool_t::Instance();
    std::printf("%-9s %7s %10s %10s %10s %9s %9s\n", "size", "threads", "pool us", "shared us", "malloc us",
                "/shared", "/malloc");
    for (const size_t size : {size_t{65536}, size_t{262144}, size_t{1048576}, size_t{4194304}}) {
        for (const int threads : {1, 8}) {
            const int cycles = static_cast<int>(std::max<size_t>(20, (64u << 20) / size));
            const double pooled = SecondsPerCycle(threads, cycles, [&] {
                const io::block::block_t block = pool->Get(size);
                Fill(block->data(), size);
                pool->Put(block);
            });
            const double shared = SecondsPerCycle(threads, cycles, [&] {
                const auto block = std::make_shared<std::vector<char>>(size);
                Fill(block->data(), size);
            });
            const double plain = SecondsPerCycle(threads, cycles, [&] {
                const std::unique_ptr<char, decltype(&std::free)> block(static_cast<char*>(std::malloc(size)),
                                                                        &std::free);
                Fill(block.get(), size);
            });
            std::printf("%-9zu %7d %10.2f %10.2f %10.2f %9.3f %9.3f\n", size, threads, pooled * 1e6,
                        shared * 1e6, plain * 1e6, pooled / shared, pooled / plain);
        }
    }

    std::printf("\n%-9s %10s %10s %9s\n", "content", "pool us", "shared us", "/shared");
    for (const size_t size : {size_t{4096}, size_t{65536}, size_t{1048576}}) {
        const int cycles = static_cast<int>(std::max<size_t>(20, (64u << 20) / size));
        const double pooled = SecondsPerCycle(1, cycles, [&] {
            const io::block::content_buf_ptr buffer = io::block::CContentBuf::Create(size);
            Fill(static_cast<char*>(buffer->GetData()), size);
        });
        const double shared = SecondsPerCycle(1, cycles, [&] {
            const auto block = std::make_shared<std::vector<char>>(size + 8192);
            Fill(block->data(), size);
        });
        std::printf("%-9zu %10.2f %10.2f %9.3f\n", size, pooled * 1e6, shared * 1e6, pooled / shared);
    }
    return 0;
}
