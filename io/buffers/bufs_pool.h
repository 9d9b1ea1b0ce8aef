#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/cnt/array.h"

namespace io::block {

// A pooled byte block: its capacity is the array's reserved storage, its size the element count.
using block_t = cnt::byte_array_ptr;

// The available memory in whole MiB, for the growth decision of the buffer pool. The os layer, which
// reads /proc/meminfo, installs its reader here; until then (and with nullptr) the pool sees no memory
// to spare and never grows. Called under the pool's lock: it must be thread-safe and must not throw.
using available_memory_probe_t = uint64_t (*)();
// Installs a probe and returns the previous one. Any thread.
available_memory_probe_t SetAvailableMemoryProbe(available_memory_probe_t probe) noexcept;

// The process-wide recycler of large transient byte blocks (64 KiB to 65 MiB by default): a bounded
// number of free blocks ordered by capacity, handed out best fit and taken back when their last user
// lets them go. A full pool keeps the largest blocks it has seen; it raises its bound only when it
// keeps missing while the machine has memory to spare (see Put).
//
// Blocks come back with their last user's bytes: nothing is cleared on the way through, since that
// is the zero fill the pool exists to save. Callers never serialise more than the size they wrote.
//
// Every operation may be called from any thread; one mutex guards all the fields.
class bufs_pool_t {
public:
    static constexpr size_t kDefaultPoolSize = 17;
    static constexpr size_t kDefaultMinBlock = 65536;
    static constexpr size_t kDefaultMaxBlock = 68157440;  // 65 MiB

    bufs_pool_t();
    // Pool size and bound both poolSize. A pool size below 2 is refused: the eviction in Put compares
    // with the smallest free block, and growth by half the size must add at least one block.
    bufs_pool_t(size_t poolSize, size_t minBlock, size_t maxBlock);
    bufs_pool_t(const bufs_pool_t&) = delete;
    bufs_pool_t& operator=(const bufs_pool_t&) = delete;

    // A block of at least size bytes: the smallest free block that fits, else a fresh zeroed block of
    // exactly size bytes. Sizes outside the block bounds never touch the pool.
    block_t Get(size_t size);
    // The same, but only a free block of exactly size bytes is taken.
    block_t GetExact(size_t size);
    // Get (size) with the first size bytes copied from src.
    block_t GetCopy(size_t size, const void* src);
    // Offers a block back; the caller drops its own reference afterwards. A null block, a capacity
    // outside [min block, max block) or a full pool whose smallest block is not smaller: not kept.
    void Put(const block_t& block);

    void SetMaxPoolSize(uint32_t n);
    // The capacities of the free blocks together.
    size_t GetPooledBytes() const;

    // Counters for diagnostics and tests.
    size_t GetFreeCount() const;
    uint64_t GetPoolSize() const;
    uint64_t GetHits() const;
    uint64_t GetMisses() const;

    // The process-wide pool, kept by the singleton manager (its failures pass through unchanged).
    static boost::shared_ptr<bufs_pool_t> Instance();

private:
    block_t Take(size_t size, bool exact);
    bool Grow();  // under the lock

    mutable std::mutex m_lock;
    std::multimap<size_t, block_t> m_free;  // by capacity; equal capacities in the order they came
    uint64_t m_hits = 0;
    uint64_t m_misses = 0;
    uint64_t m_poolSize;
    uint64_t m_maxPoolSize;
    uint64_t m_minBlock;
    uint64_t m_maxBlock;
    uint32_t m_nextGrowthTime = 0;
};

}  // namespace io::block
