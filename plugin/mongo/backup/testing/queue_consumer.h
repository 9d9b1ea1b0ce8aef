#pragma once

// A consumer of an oplog backup queue for tests, doing what the queue's file enumerator does, and
// a time bound for calls that must not hang (header only; not part of the library).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/mongo/backup/mongo_oplog_backup.h"

namespace mongo::backup::testing {

struct ConsumedChunk {
    SChunkStats stats;
    std::string bytes;
};

struct ConsumedQueue {
    std::vector<ConsumedChunk> chunks;
    std::optional<std::string> failure;  // what RethrowIfProducerFailed threw at the end

    std::string Bytes() const {
        std::string all;
        for (const auto& chunk : chunks)
            all += chunk.bytes;
        return all;
    }
    std::vector<uint64_t> Sizes() const {
        std::vector<uint64_t> sizes;
        for (const auto& chunk : chunks)
            sizes.push_back(chunk.stats.Size);
        return sizes;
    }
};

// Reads one popped chunk's bytes in reads of at most `step` bytes.
inline std::string ReadChunk(CMongoOplogBackup& queue, const SChunkStats& stats, std::size_t step = 4096) {
    std::string bytes(stats.Size, '\0');
    uint64_t done = 0;
    while (done < stats.Size) {
        const uint64_t got =
            queue.ReadChunkData(bytes.data() + done, std::min<uint64_t>(step, stats.Size - done));
        if (got == 0) throw std::logic_error("a popped chunk's bytes are missing from the byte ring");
        done += got;
    }
    return bytes;
}

// Takes chunks until the producer has finished and none is left, then asks for its failure.
inline ConsumedQueue ConsumeAll(CMongoOplogBackup& queue, std::size_t step = 4096) {
    ConsumedQueue result;
    for (;;) {
        std::optional<SChunkStats> chunk = queue.PopChunk();
        if (!chunk && !queue.IsRunning()) chunk = queue.PopChunk();  // published just before the end
        if (chunk) {
            result.chunks.push_back({*chunk, ReadChunk(queue, *chunk, step)});
            continue;
        }
        if (!queue.IsRunning()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    try {
        queue.RethrowIfProducerFailed();
    } catch (const std::exception& e) {
        result.failure = e.what();
    }
    return result;
}

// Takes the chunks published so far, without waiting for more (a stopped queue whose producer
// still waits in a read of its source keeps running).
inline ConsumedQueue ConsumeReady(CMongoOplogBackup& queue) {
    ConsumedQueue result;
    while (std::optional<SChunkStats> chunk = queue.PopChunk())
        result.chunks.push_back({*chunk, ReadChunk(queue, *chunk)});
    return result;
}

// Runs `body` and aborts the test program when it has not returned within the bound: a hang is
// a failure, never a stuck test run.
template <class Body>
auto Bounded(Body body, std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto task = std::packaged_task<decltype(body())()>(std::move(body));
    auto result = task.get_future();
    std::thread runner(std::move(task));
    if (result.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "A call that must end did not end within %lld s.\n",
                     static_cast<long long>(bound.count()));
        std::abort();
    }
    runner.join();
    return result.get();
}

}  // namespace mongo::backup::testing
