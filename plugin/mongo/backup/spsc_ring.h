#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>

namespace mongo::backup {

// The cache-line size the rings lay their indices out for.
inline constexpr std::size_t kRingCacheLine = 64;

// A bounded single-producer single-consumer lock-free ring of trivially copyable items.
// N slots hold at most N - 1 items: one slot stays free to tell a full ring from an empty one.
//
// Threads: exactly one producer thread calls the producer operations and exactly one consumer
// thread the consumer ones; no lock. The write index is written by the producer only and the read
// index by the consumer only, each published with release and read by the other side with acquire,
// so the items a side sees through an index are complete. Each side keeps its own copy of the other
// side's index on its own cache line and reloads it only when that copy says the ring is full (or
// empty), so the two sides touch each other's line only then.
template <class T>
class spsc_ring_tt {
    static_assert(std::is_trivially_copyable_v<T>, "the ring copies items as bytes");

public:
    // `slots` is at least 2; the storage is one block aligned to the cache line. A failed allocation
    // throws std::bad_alloc (the caller checks sizes before).
    explicit spsc_ring_tt(std::size_t slots)
        : m_slots(slots < 2 ? throw std::bad_array_new_length() : slots), m_items(Allocate(slots)) {}
    ~spsc_ring_tt() { ::operator delete(m_items, std::align_val_t(kRingCacheLine)); }
    spsc_ring_tt(const spsc_ring_tt&) = delete;
    spsc_ring_tt& operator=(const spsc_ring_tt&) = delete;

    std::size_t Slots() const { return m_slots; }
    std::size_t Capacity() const { return m_slots - 1; }
    const T* Storage() const { return m_items; }

    // ---- Producer side
    // How many items can be pushed now (at least that many: the consumer may free more).
    std::size_t FreeForProducer() {
        const std::size_t write = m_producer.write.load(std::memory_order_relaxed);
        m_producer.cachedRead = m_consumer.read.load(std::memory_order_acquire);
        return Capacity() - Distance(m_producer.cachedRead, write);
    }
    // Pushes all `count` items or none; false when they do not fit now.
    bool TryPush(const T* items, std::size_t count) {
        const std::size_t write = m_producer.write.load(std::memory_order_relaxed);
        if (Capacity() - Distance(m_producer.cachedRead, write) < count) {
            m_producer.cachedRead = m_consumer.read.load(std::memory_order_acquire);
            if (Capacity() - Distance(m_producer.cachedRead, write) < count) return false;
        }
        const std::size_t first = std::min(count, m_slots - write);
        std::memcpy(m_items + write, items, first * sizeof(T));
        std::memcpy(m_items, items + first, (count - first) * sizeof(T));
        m_producer.write.store(Advance(write, count), std::memory_order_release);
        return true;
    }
    bool TryPush(const T& item) { return TryPush(&item, 1); }

    // ---- Consumer side
    // Takes up to `count` items, the oldest first; returns how many it took.
    std::size_t Pop(T* out, std::size_t count) {
        const std::size_t read = m_consumer.read.load(std::memory_order_relaxed);
        std::size_t available = Distance(read, m_consumer.cachedWrite);
        if (available < count) {
            m_consumer.cachedWrite = m_producer.write.load(std::memory_order_acquire);
            available = Distance(read, m_consumer.cachedWrite);
        }
        const std::size_t taken = std::min(count, available);
        const std::size_t first = std::min(taken, m_slots - read);
        std::memcpy(out, m_items + read, first * sizeof(T));
        std::memcpy(out + first, m_items, (taken - first) * sizeof(T));
        m_consumer.read.store(Advance(read, taken), std::memory_order_release);
        return taken;
    }
    std::optional<T> TryPop() {
        T item;
        if (Pop(&item, 1) == 0) return std::nullopt;
        return item;
    }
    // Drops everything the producer has pushed so far without reading it.
    void DiscardAll() {
        m_consumer.cachedWrite = m_producer.write.load(std::memory_order_acquire);
        m_consumer.read.store(m_consumer.cachedWrite, std::memory_order_release);
    }

    // ---- Either side: a snapshot that the other side may change at once.
    std::size_t SizeApprox() const {
        const std::size_t read = m_consumer.read.load(std::memory_order_acquire);
        const std::size_t write = m_producer.write.load(std::memory_order_acquire);
        return Distance(read, write);
    }

    // Where the indices live, for checks of the layout.
    static constexpr std::size_t WriteIndexOffset() { return offsetof(spsc_ring_tt, m_producer); }
    static constexpr std::size_t ReadIndexOffset() { return offsetof(spsc_ring_tt, m_consumer); }

private:
    static T* Allocate(std::size_t slots) {
        if (slots > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(slots * sizeof(T), std::align_val_t(kRingCacheLine)));
    }
    std::size_t Distance(std::size_t from, std::size_t to) const {
        return to >= from ? to - from : m_slots - from + to;
    }
    std::size_t Advance(std::size_t index, std::size_t count) const {
        const std::size_t next = index + count;  // both below m_slots, so no overflow
        return next >= m_slots ? next - m_slots : next;
    }

    // Written once by the constructor, then only read by both sides.
    const std::size_t m_slots;
    T* const m_items;
    struct alignas(kRingCacheLine) producer_side_t {
        std::atomic<std::size_t> write{0};
        std::size_t cachedRead = 0;  // producer's copy of the read index
    } m_producer;
    struct alignas(kRingCacheLine) consumer_side_t {
        std::atomic<std::size_t> read{0};
        std::size_t cachedWrite = 0;  // consumer's copy of the write index
    } m_consumer;
};

}  // namespace mongo::backup
