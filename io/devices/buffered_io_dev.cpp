/*
 * Gathers small writes in a cache and passes them to the inner device in order. Write fills the
 * cache and calls Flush when it is full or two minutes are over; Read, Close and the destructor
 * flush through the same path. WriteToInner does all the writing to the inner device and counts
 * what was taken, which lets a failed flush keep just the rest.
 */
#include "io/devices/buffered_io_dev.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "io/devices/close_device.h"
#include "logging/error_reports.h"
#include "logging/log_section.h"

namespace io {

// Moving src and length along tells Write what is still to be placed; length stays above 0 only if
// the cache is now full.
void buffered_io_dev_t::cache_t::Append(const char*& src, size_t& length) {
    if (m_used >= m_bytes.size()) return;
    const size_t count = std::min(length, m_bytes.size() - m_used);
    std::memcpy(m_bytes.data() + m_used, src, count);
    src += count;
    length -= count;
    m_used += count;
}

// Needs n <= m_used. The ranges may overlap, hence memmove: with 10 bytes pending and 4 taken, the
// last 6 move to the front.
void buffered_io_dev_t::cache_t::Consume(size_t n) {
    std::memmove(m_bytes.data(), m_bytes.data() + n, m_used - n);
    m_used -= n;
}

buffered_io_dev_t::buffered_io_dev_t(const boost::shared_ptr<io_dev_t>& inner, bool noFlushBeforeRead)
    : m_flushBeforeRead(!noFlushBeforeRead), m_inner(inner) {
    Init(kDefaultCacheSize);
}

buffered_io_dev_t::buffered_io_dev_t(size_t cacheSize, const boost::shared_ptr<io_dev_t>& inner,
                                     bool noFlushBeforeRead)
    : m_flushBeforeRead(!noFlushBeforeRead), m_inner(inner) {
    Init(cacheSize);
}

buffered_io_dev_t::buffered_io_dev_t(boost::shared_ptr<io_dev_t> inner, size_t cacheSize,
                                     bool noFlushBeforeRead)
    : m_flushBeforeRead(!noFlushBeforeRead), m_inner(std::move(inner)) {
    Init(cacheSize);
}

// Runs after m_inner is set, because the inner device may replace the proposed size. An answer of
// 0 is valid and turns caching off.
void buffered_io_dev_t::Init(size_t cacheSize) {
    if (auto* aware = dynamic_cast<cache_aware_dev_t*>(m_inner.get()))
        cacheSize = aware->GetCacheSize(cacheSize);
    if (cacheSize > static_cast<size_t>(std::numeric_limits<int64_t>::max()))
        throw std::length_error("buffered_io_dev_t: cache size too large");
    m_cache = cache_t(cacheSize);
    m_now = [] { return clock_t::now(); };
    m_lastFlushTime = m_now();
}

// The inner device is flushed but not closed. A failed flush is logged here, since an exception
// leaving a destructor would end the program.
buffered_io_dev_t::~buffered_io_dev_t() {
    try {
        if (!m_cache.IsEmpty()) {
            logging::cli_section.Info("TCP/IP send cache is not empty and will be cleared in destructor.");
            Flush();
        }
    } catch (const std::exception& e) {
        logging::LogError("Failed to destroy buffered io device", e);
    }
}

void buffered_io_dev_t::SetClock(now_fn_t now) {
    m_now = std::move(now);
    // Times of two clocks cannot be compared, so the two minutes start again on the new one.
    m_lastFlushTime = m_now();
}

size_t buffered_io_dev_t::Read(void* dst, size_t n) {
    if (m_flushBeforeRead && !m_cache.IsEmpty()) Flush();
    return m_inner->Read(dst, n);
}

void buffered_io_dev_t::WriteToInner(const char* src, size_t n, size_t& done) {
    while (done < n) {
        const size_t remaining = n - done;
        const size_t taken = m_inner->Write(src + done, remaining);
        // A count of 0 would keep this loop running forever, and one above remaining would move
        // done past the end of the source.
        if (taken == 0 || taken > remaining)
            throw exc::runtime_exc_t(
                "buffered_io_dev_t: Failed to write to the inner device: it accepted %1 of %2 bytes.", taken,
                remaining);
        done += taken;
        m_flushedBytes += taken;
    }
}

size_t buffered_io_dev_t::Write(const void* data, size_t n) {
    if (n == 0) return 0;
    const char* src = static_cast<const char*>(data);
    size_t remaining = n;
    for (;;) {
        // Only with an empty cache, or the new bytes would overtake the pending ones. With
        // capacity 16 and 10 bytes pending, a write of 40 adds 6, flushes 16 and sends the last 34
        // directly.
        if (m_cache.IsEmpty() && remaining > m_cache.GetCapacity()) {
            // Larger than the whole cache: no copy, straight to the inner device.
            m_lastFlushTime = m_now();
            size_t done = 0;
            WriteToInner(src, remaining, done);
            return n;
        }
        if (!m_cache.IsFull()) {
            m_cache.Append(src, remaining);
            // A cache that is not full after Append has taken all the bytes, so n is the true
            // count.
            if (!m_cache.IsFull() && m_now() < m_lastFlushTime + kFlushTimeout) return n;
        }
        // Set here and not in Flush, so an explicit flush does not delay the next timed one.
        m_lastFlushTime = m_now();
        Flush();
        if (remaining == 0) return n;
    }
}

void buffered_io_dev_t::Flush() {
    if (!m_cache.IsEmpty()) {
        size_t done = 0;
        try {
            WriteToInner(m_cache.GetData(), m_cache.GetUsed(), done);
        } catch (...) {
            // The bytes the inner device took are gone from the cache, so a retry does not repeat them.
            m_cache.Consume(done);
            throw;
        }
        m_cache.Clear();
    }
    NotifySubscribers();
}

void buffered_io_dev_t::NotifySubscribers() {
    for (const auto& weak : m_subscribers) {
        // The shared pointer keeps the subscriber alive during its call. Expired entries stay in
        // the list and are passed over.
        boost::shared_ptr<IFlushSubscriber> subscriber = weak.lock();
        if (!subscriber) continue;
        try {
            subscriber->OnFlush();
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to notify subscribers about flush of buffered io device cache.", e);
        }
    }
}

void buffered_io_dev_t::Close() {
    try {
        Flush();
    } catch (const std::exception& e) {
        // Closed before the rethrow, which leaves the function.
        SafeCloseDevice(m_inner);
        exc::RethrowWithTrace("buffered_io_dev_t: Failed to flush the cache before closing the device.", e);
    }
    SafeCloseDevice(m_inner);
}

void buffered_io_dev_t::Subscribe(const boost::weak_ptr<IFlushSubscriber>& subscriber) {
    m_subscribers.push_back(subscriber);
}

bool buffered_io_dev_t::IsFlushTimeoutExpired() const {
    // At exactly 120000 ms the time counts as expired, in agreement with the strict comparison in
    // Write.
    return m_now() >= m_lastFlushTime + kFlushTimeout;
}

}  // namespace io
