#pragma once

#include <cstdint>

#include "plugin/mongo/backup/chunk_stats.h"
#include "plugin/mongo/backup/progress_signal.h"
#include "plugin/mongo/backup/spsc_ring.h"

namespace mongo::backup {

// The two rings of an oplog backup queue, sized from the processing buffer B and the minimum chunk
// size C: a byte ring that holds B bytes (B + 1 slots) and a chunk ring that holds B / C + 1 chunk
// records (B / C + 2 slots). Every record in the chunk ring describes bytes that are all still in the
// byte ring, so at most B / C chunks of at least C bytes plus one smaller chunk can wait at once.
//
// Threads: the producer thread pushes into both, the consumer pops from both (see spsc_ring_tt);
// the signals wake the side that waits (see progress_signal_t).
struct SOplogRings {
    // Refuses C = 0 and sizes that overflow or cannot be allocated, with exc::runtime_exc_t.
    SOplogRings(uint64_t bufferSize, uint64_t chunkSize);

    static uint64_t ChunkSlots(uint64_t bufferSize, uint64_t chunkSize);
    static uint64_t ByteSlots(uint64_t bufferSize);

    spsc_ring_tt<SChunkStats> chunks;
    spsc_ring_tt<uint8_t> bytes;
    // The consumer has freed room (or the queue is stopping): for the producer's pauses.
    progress_signal_t room;
    // A chunk was published (or the producer has finished): for the consumer's pauses.
    progress_signal_t published;
};

}  // namespace mongo::backup
