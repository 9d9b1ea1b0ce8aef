#include "plugin/mongo/backup/oplog_rings.h"

#include <unistd.h>

#include <cstddef>
#include <limits>
#include <new>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace mongo::backup {
namespace {

// Beyond this a block cannot be addressed (malloc refuses more than PTRDIFF_MAX bytes anyway).
constexpr uint64_t kMaxBlockBytes = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());

// The machine's memory in bytes, or the largest value when it cannot be told. A ring beyond it could
// never be filled; refusing it gives a clear text where the allocator would only say std::bad_alloc
// (or succeed lazily and fail once the ring fills).
uint64_t PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::numeric_limits<uint64_t>::max();
    const auto count = static_cast<uint64_t>(pages);
    const auto size = static_cast<uint64_t>(pageSize);
    return count > std::numeric_limits<uint64_t>::max() / size ? std::numeric_limits<uint64_t>::max()
                                                               : count * size;
}

template <class T>
std::size_t SlotsOf(uint64_t slots, const char* ring) {
    if (slots > kMaxBlockBytes / sizeof(T))
        throw exc::runtime_exc_t("The %1 of [%2] slots of [%3] bytes does not fit in memory.", ring, slots,
                                 sizeof(T));
    const uint64_t bytes = slots * sizeof(T);
    const uint64_t memory = PhysicalMemory();
    if (bytes > memory)
        throw exc::runtime_exc_t(
            "The %1 of [%2] bytes is larger than the [%3] bytes of memory of this machine.", ring, bytes,
            memory);
    return static_cast<std::size_t>(slots);
}

}  // namespace

uint64_t SOplogRings::ChunkSlots(uint64_t bufferSize, uint64_t chunkSize) {
    if (chunkSize == 0) throw exc::runtime_exc_t("The minimum chunk size must not be 0.");
    const uint64_t records = bufferSize / chunkSize;
    if (records > std::numeric_limits<uint64_t>::max() - 2)
        throw exc::runtime_exc_t("A chunk ring for [%1] bytes in chunks of [%2] bytes is too large.",
                                 bufferSize, chunkSize);
    return records + 2;
}

uint64_t SOplogRings::ByteSlots(uint64_t bufferSize) {
    if (bufferSize == 0) throw exc::runtime_exc_t("The processing buffer size must not be 0.");
    if (bufferSize == std::numeric_limits<uint64_t>::max())
        throw exc::runtime_exc_t("A processing buffer of [%1] bytes is too large.", bufferSize);
    return bufferSize + 1;
}

SOplogRings::SOplogRings(uint64_t bufferSize, uint64_t chunkSize) try
    : chunks(SlotsOf<SChunkStats>(ChunkSlots(bufferSize, chunkSize), "chunk ring")),
      bytes(SlotsOf<uint8_t>(ByteSlots(bufferSize), "byte ring")) {
} catch (const std::bad_alloc& e) {
    exc::RethrowWithMessage(
        "Failed to allocate the rings of a processing buffer of [%1] bytes in chunks of at least [%2] bytes.",
        bufferSize, chunkSize, e);
} catch (const std::exception& e) {
    exc::RethrowWithTrace(
        "Failed to size the rings of a processing buffer of [%1] bytes in chunks of [%2] bytes.", bufferSize,
        chunkSize, e);
}

}  // namespace mongo::backup
