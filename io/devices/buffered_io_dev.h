#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "io/devices/io_dev.h"

namespace io {

// Told after every flush of a buffered device it subscribed to.
class IFlushSubscriber {
public:
    virtual ~IFlushSubscriber() = default;
    virtual void OnFlush() = 0;
};

// A device in front of another that gathers small writes into one large one (the "TCP/IP send cache"
// of a socket stream). Pending bytes go to the inner device when the cache fills, when a write larger
// than the cache arrives (sent directly, without a copy), when two minutes have passed since the last
// timed flush and a write leaves the cache partly filled, before a read (unless switched off), on
// Flush, on Close and at destruction. Reads are never cached.
//
// Every byte counted as written has been accepted by the inner device: a short count from it is
// followed by further writes of the rest, and an inner device that takes nothing fails the call.
//
// No lock: one thread at a time. Subscribers are held weakly and may die on another thread.
class buffered_io_dev_t : public io_dev_t, public closeable_dev_t {
public:
    using clock_t = std::chrono::steady_clock;
    using now_fn_t = std::function<clock_t::time_point()>;

    static constexpr size_t kDefaultCacheSize = 1048576;
    static constexpr std::chrono::milliseconds kFlushTimeout{120000};

    buffered_io_dev_t(const boost::shared_ptr<io_dev_t>& inner, bool noFlushBeforeRead);
    buffered_io_dev_t(size_t cacheSize, const boost::shared_ptr<io_dev_t>& inner, bool noFlushBeforeRead);
    // An inner device that implements cache_aware_dev_t chooses the cache size.
    buffered_io_dev_t(boost::shared_ptr<io_dev_t> inner, size_t cacheSize, bool noFlushBeforeRead);
    ~buffered_io_dev_t() override;

    size_t Read(void* dst, size_t n) override;
    // Always n once it returns.
    size_t Write(const void* src, size_t n) override;
    // Flushes the cache, then closes the inner device (close failures are logged). A failed flush
    // still closes the inner device and then propagates.
    void Close() override;

    // Hands the pending bytes to the inner device and tells the subscribers (also when nothing was
    // pending). A failure keeps the bytes the inner device has not taken and tells no one.
    void Flush();
    void Subscribe(const boost::weak_ptr<IFlushSubscriber>& subscriber);
    bool IsFlushTimeoutExpired() const;
    uint64_t GetFlushedBytes() const { return m_flushedBytes; }
    void ResetFlushedBytes() { m_flushedBytes = 0; }

    // Seam for tests: the clock of the two-minute rule (a monotonic clock by default).
    void SetClock(now_fn_t now);

private:
    // The fixed-size write cache: allocated once, zero-filled, never resized.
    class cache_t {
    public:
        explicit cache_t(size_t size) : m_bytes(size) {}
        bool IsEmpty() const { return m_used == 0; }
        bool IsFull() const { return m_used >= m_bytes.size(); }
        // Copies what fits of [src, src + length), advancing src and lowering length.
        void Append(const char*& src, size_t& length);
        char* GetData() { return m_bytes.empty() ? nullptr : m_bytes.data(); }
        size_t GetUsed() const { return m_used; }
        size_t GetCapacity() const { return m_bytes.size(); }
        // Forgets the first n pending bytes.
        void Consume(size_t n);
        void Clear() { m_used = 0; }

    private:
        std::vector<char> m_bytes;
        size_t m_used = 0;
    };

    void Init(size_t cacheSize);
    // Hands [src, src + n) to the inner device, writing again after a short count; done counts the
    // bytes taken so far, also when a later write fails.
    void WriteToInner(const char* src, size_t n, size_t& done);
    void NotifySubscribers();

    bool m_flushBeforeRead;
    boost::shared_ptr<io_dev_t> m_inner;
    cache_t m_cache{0};
    uint64_t m_flushedBytes = 0;
    std::vector<boost::weak_ptr<IFlushSubscriber>> m_subscribers;
    now_fn_t m_now;
    clock_t::time_point m_lastFlushTime;
};

}  // namespace io
