/*
 * Recycles byte blocks through a map sorted by capacity. Get looks for the first block that is
 * large enough and allocates when there is none; Put takes a block back, and a full pool must then
 * either grow or give up its smallest block. Requests that fail on a full pool are counted as
 * misses, and these counters, a pause and the available memory decide in Grow whether the limit
 * rises. Capacity, not current size, is the key throughout.
 */
#include "io/buffers/bufs_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "io/buffers/cached_singleton.h"
#include "logging/log_section.h"
#include "threads/synch/timing.h"

namespace io::block {

namespace {

std::atomic<available_memory_probe_t> g_memoryProbe{nullptr};

uint64_t AvailableMemoryMb() {
    const available_memory_probe_t probe = g_memoryProbe.load();
    return probe == nullptr ? 0 : probe();
}

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGrowthPauseMs = 1000;
// Growth needs more than 4 GiB available and adds one block per 130 MiB of it.
constexpr uint64_t kGrowthMinAvailable = 4294967295u;
constexpr uint64_t kBytesPerGrowthBlock = 136314880;

}  // namespace

available_memory_probe_t SetAvailableMemoryProbe(available_memory_probe_t probe) noexcept {
    return g_memoryProbe.exchange(probe);
}

bufs_pool_t::bufs_pool_t() : bufs_pool_t(kDefaultPoolSize, kDefaultMinBlock, kDefaultMaxBlock) {}

bufs_pool_t::bufs_pool_t(size_t poolSize, size_t minBlock, size_t maxBlock)
    : m_poolSize(poolSize), m_maxPoolSize(poolSize), m_minBlock(minBlock), m_maxBlock(maxBlock) {
    if (poolSize < 2)
        throw exc::runtime_exc_t("Buffer pool size [%1] is too small: a pool keeps at least 2 free blocks.",
                                 poolSize);
}

block_t bufs_pool_t::Take(size_t size, bool exact) {
    // The upper limit is inclusive here but exclusive in Put, so a block of exactly m_maxBlock
    // bytes is looked for but never kept.
    if (size < m_minBlock || size > m_maxBlock) return cnt::MakeSharedArray(size);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_free.lower_bound(size);  // the first of the smallest fitting capacity
        if (found != m_free.end() && (!exact || found->first == size)) {
            block_t block = std::move(found->second);
            m_free.erase(found);
            ++m_hits;
            return block;
        }
        // A pool with room to spare would not have helped by being larger, so only a failed search
        // in a full pool speaks for growth.
        if (m_free.size() == m_poolSize) ++m_misses;
    }
    // Allocation and zeroing happen after the lock is released, so other threads need not wait for
    // them.
    return cnt::MakeSharedArray(size);
}

block_t bufs_pool_t::Get(size_t size) {
    return Take(size, false);
}

block_t bufs_pool_t::GetExact(size_t size) {
    return Take(size, true);
}

block_t bufs_pool_t::GetCopy(size_t size, const void* src) {
    block_t block = Get(size);
    if (size != 0) std::memcpy(block->data(), src, size);
    return block;
}

void bufs_pool_t::Put(const block_t& block) {
    if (!block) return;
    const size_t capacity = block->capacity();
    if (capacity < m_minBlock || capacity >= m_maxBlock) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_free.size() >= m_poolSize && !Grow()) {
        // Grow has declined, so a block must go. With 70000 and 80000 kept, an offered 70000 is
        // turned away, while 75000 replaces the 70000.
        if (m_free.begin()->first >= capacity) return;
        m_free.erase(m_free.begin());
    }
    // A user may have shrunk the block. Stored blocks have size equal to capacity, which is what
    // lets Take promise at least the requested size.
    if (block->size() < capacity) block->resize(capacity);
    m_free.emplace(capacity, block);  // behind the blocks of equal capacity
}

bool bufs_pool_t::Grow() {
    if (m_poolSize >= m_maxPoolSize) return false;
    if (m_misses < m_poolSize) return false;
    // With 4 misses, 400 hits refuse growth and 399 allow it.
    if (m_hits >= m_misses * 100) return false;
    const uint32_t now = synch::GetTickCountMs();
    if (m_nextGrowthTime > now) return false;
    // The pause is taken even when the memory test below fails: the probe reads a file.
    m_nextGrowthTime = now + kGrowthPauseMs;
    const uint64_t availableMb = AvailableMemoryMb();
    // 4095 MiB is refused, while 4096 MiB is 4294967296 bytes and passes.
    if (availableMb * kMiB <= kGrowthMinAvailable) return false;
    // The probe is asked a second time and may answer lower than before; the next test keeps the
    // memory share at one block or more.
    const uint64_t bytes = AvailableMemoryMb() * kMiB;
    if (bytes < kBytesPerGrowthBlock) return false;
    // With 8192 MiB available, size 4 and bound 10, the candidates are 63, 2 and 6, so the pool
    // grows by 2. None can be 0: the size is at least 2 and lies below the bound here.
    const uint64_t increment =
        std::min({bytes / kBytesPerGrowthBlock, m_poolSize / 2, m_maxPoolSize - m_poolSize});
    logging::default_section.Message(FormatMessage(
        "[dbg] Increasing buffer pool size from %1 to %2 (mem avail: %3 MB, hits: %4, misses: %5)",
        m_poolSize, m_poolSize + increment, availableMb, m_hits, m_misses));
    m_poolSize += increment;
    // Starting from zero means the next growth needs as many new misses as the enlarged pool has
    // places.
    m_hits = 0;
    m_misses = 0;
    return true;
}

void bufs_pool_t::SetMaxPoolSize(uint32_t n) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A bound below the present size takes no blocks away; it only stops further growth.
    m_maxPoolSize = n;
}

size_t bufs_pool_t::GetPooledBytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t total = 0;
    for (const auto& entry : m_free)
        total += entry.first;
    return total;
}

size_t bufs_pool_t::GetFreeCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_free.size();
}

uint64_t bufs_pool_t::GetPoolSize() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_poolSize;
}

uint64_t bufs_pool_t::GetHits() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_hits;
}

uint64_t bufs_pool_t::GetMisses() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_misses;
}

boost::shared_ptr<bufs_pool_t> bufs_pool_t::Instance() {
    return GetCachedSingleton<bufs_pool_t>();
}

}  // namespace io::block
