#pragma once

#include <cstdint>

namespace mongo {

// The byte ring of a queue must hold a whole chunk and more. When the host names no size, the ring
// holds `multiplier` of the server's largest documents; a server that tells no usable size (none,
// zero or negative) counts as one of the default 16 MiB.
uint64_t DefaultProcessingBufferSize(int32_t serverMaxBsonObjectSize, uint16_t multiplier) noexcept;

// Refuses a chunk size of 0 (a queue could never cut a chunk) and a buffer not above the chunk
// size, naming both numbers.
void CheckQueueSizes(uint64_t fileChunksMinSize, uint64_t processingBufferSize);

}  // namespace mongo
