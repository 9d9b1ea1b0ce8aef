#pragma once

#include <cstdint>
#include <functional>

namespace mongo::backup {

// How long one read of the queue's cursor may block on a silent server: well above the await
// period and a full batch's transfer on a slow link, and far below the driver's five minutes, so
// that the release of a queue on a stalled server returns within it (a stop does not wait for it).
constexpr int32_t kQueueSocketTimeoutMs = 60000;

// The waits of an oplog backup queue. Production uses the defaults; tests shorten them or watch
// them through `sleep`. Copied into the queue at construction and only read afterwards.
struct SOplogBackupSettings {
    // The producer's pause between two looks at a full ring.
    int32_t producerWaitMs = 500;
    // The consumer's pause between two looks for the next chunk (used by the queue's file
    // enumerator).
    int32_t consumerWaitMs = 100;
    // How long the server may hold one read of the tailable cursor open waiting for new entries; a
    // read that brings nothing within it ends the queue.
    int32_t cursorAwaitMs = 1000;
    // The bound of one read of the cursor's socket (see kQueueSocketTimeoutMs).
    int32_t socketTimeoutMs = kQueueSocketTimeoutMs;
    // Sleeps the given milliseconds (synch::Sleep when empty). Called on the producer thread.
    std::function<void(int32_t)> sleep;
    // The same for the consumer's pauses (used by the queue's file enumerator, on the thread that
    // asks for the next chunk).
    std::function<void(int32_t)> consumerSleep;
    // Called by the queue's file enumerator on the thread that asks for the next chunk, each time a
    // look found none and before the enumerator looks whether it was stopped; tests hold the
    // consumer there while a stop runs.
    std::function<void()> consumerFoundNone;
};

}  // namespace mongo::backup
