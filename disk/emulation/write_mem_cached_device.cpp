#include "disk/emulation/write_mem_cached_device.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "disk/core/read_aggregator.h"
#include "disk/emulation/first_outcome_task.h"
#include "logging/log_section.h"
#include "threads/synch/held_locks.h"

namespace disklib::emulation {

void CWriteMemCache2::Store(uint64_t offset, const char* bytes, uint64_t length) {
    m_extents[offset] = std::vector<char>(bytes, bytes + length);
}

void CWriteMemCache2::Write(const IDevice::ptr_t&, const void* buffer, io::stream_pos_t offset,
                            size_t length) {
    try {
        std::lock_guard<synch::stack_mutex_t> lock(m_lock);
        const synch::held_lock_t held("write cache");
        if (length > UINT64_MAX - offset)
            throw exc::runtime_exc_t("Attempted to write beyond device boundary.");
        const char* source = static_cast<const char*>(buffer);
        uint64_t position = offset;
        uint64_t rest = length;
        while (rest > 0) {
            // The first extent whose end lies above the position.
            auto extent = m_extents.upper_bound(position);
            if (extent != m_extents.begin() &&
                std::prev(extent)->first + std::prev(extent)->second.size() > position)
                --extent;
            if (extent == m_extents.end()) {
                Store(position, source, rest);
                return;
            }
            if (extent->first > position) {
                const uint64_t n = std::min(extent->first - position, rest);
                Store(position, source, n);
                source += n;
                position += n;
                rest -= n;
                continue;
            }
            const uint64_t m = std::min(extent->first + extent->second.size() - position, rest);
            std::memcpy(extent->second.data() + (position - extent->first), source, m);
            source += m;
            position += m;
            rest -= m;
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to write into device memory cache. Requested offset: [%1]. Data size: [%2].", offset,
            length, e);
    }
}

void CWriteMemCache2::Plan(void* buffer, uint64_t offset, uint64_t length,
                           std::vector<SDeviceRead>& deviceReads) const {
    if (length > UINT64_MAX - offset) throw exc::runtime_exc_t("Attempted to read beyond device boundary.");
    char* destination = static_cast<char*>(buffer);
    uint64_t position = offset;
    uint64_t rest = length;
    const auto fromDevice = [&](uint64_t n) {
        deviceReads.push_back({position, n, destination});
        destination += n;
        position += n;
        rest -= n;
    };
    auto extent = m_extents.upper_bound(position);
    if (extent != m_extents.begin()) --extent;
    for (; rest > 0 && extent != m_extents.end(); ++extent) {
        const uint64_t end = extent->first + extent->second.size();
        if (end <= position) continue;
        if (extent->first > position) {
            fromDevice(std::min(extent->first - position, rest));
            if (rest == 0) break;
        }
        const uint64_t n = std::min(end - position, rest);
        std::memcpy(destination, extent->second.data() + (position - extent->first), n);
        destination += n;
        position += n;
        rest -= n;
    }
    if (rest > 0) fromDevice(rest);
}

void CWriteMemCache2::ReadFromDevice(IDevice& device, const std::vector<SDeviceRead>& deviceReads) {
    for (const SDeviceRead& read : deviceReads)
        device.Read(read.destination, read.offset, read.length);
}

void CWriteMemCache2::Read(const IDevice::ptr_t& device, void* buffer, io::stream_pos_t offset,
                           size_t length) {
    try {
        std::vector<SDeviceRead> deviceReads;
        {
            const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
            const synch::held_lock_t held("write cache");
            Plan(buffer, offset, length, deviceReads);
        }
        ReadFromDevice(*device, deviceReads);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to read from device memory cache. Requested offset: [%1]. Data size: [%2].", offset,
            length, e);
    }
}

void CWriteMemCache2::ReadAsync(const IDevice::ptr_t& device, void* buffer, io::stream_pos_t offset,
                                size_t length, const io::disk::IAsyncIoTask::ptr_t& task) {
    const auto once = boost::make_shared<CFirstOutcomeTask>(task);
    boost::shared_ptr<async::CReadAggregator> aggregator;
    try {
        try {
            auto* asyncFace = dynamic_cast<io::disk::IAsyncIoDisk*>(device.get());
            const bool readAsync = asyncFace != nullptr && asyncFace->IsAsyncIoEnabled();
            aggregator = boost::make_shared<async::CReadAggregator>(once);
            std::vector<SDeviceRead> deviceReads;
            {
                // Only the cached bytes are copied under the lock: the device's reads, and the task's
                // telling, run without it, since a task told at once, or told of another read while
                // a synchronous read of the device waits for that read, may read on through the cache.
                const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
                const synch::held_lock_t held("write cache");
                Plan(buffer, offset, length, deviceReads);
            }
            if (readAsync) {
                for (const SDeviceRead& read : deviceReads)
                    asyncFace->ReadAsync(read.offset, read.length, read.destination,
                                         aggregator->CreateSubTask());
            } else {
                ReadFromDevice(*device, deviceReads);
            }
            aggregator->Finalize();
        } catch (const std::exception& e) {
            exc::RethrowWithTrace(
                "Failed to read from device memory cache. Requested offset: [%1]. Data size: [%2].", offset,
                length, e);
        }
    } catch (const std::exception& e) {
        FailAbandonedRead(*once, aggregator, e);
    }
}

void CWriteMemCache2::GetCachedExtents(cached_extents_t& extents) const {
    std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    const synch::held_lock_t held("write cache");
    for (const auto& [start, bytes] : m_extents)
        extents.emplace_back(start, bytes.size());
}

void CWriteMemCache2::GetCachedExtentsIn(uint64_t offset, uint64_t length, cached_extents_t& extents) const {
    std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    const synch::held_lock_t held("write cache");
    const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
    auto extent = m_extents.lower_bound(offset);
    if (extent != m_extents.begin() && std::prev(extent)->first + std::prev(extent)->second.size() > offset)
        --extent;
    for (; extent != m_extents.end() && extent->first < end; ++extent) {
        const uint64_t from = std::max(extent->first, offset);
        const uint64_t to = std::min(extent->first + extent->second.size(), end);
        if (to > from) extents.emplace_back(from, to - from);
    }
}

void CWriteMemCache2::FlushTo(IDevice& target, bool clear) {
    std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    const synch::held_lock_t held("write cache");
    for (const auto& [start, bytes] : m_extents)
        target.Write(bytes.data(), start, bytes.size());
    if (clear) m_extents.clear();
}

CWriteMemCachedDevice::CWriteMemCachedDevice(const IDevice::ptr_t& device,
                                             const CWriteMemCache2::ptr_t& cache)
    : CCacheBackedDevice(device, cache), m_writeCache(cache) {}

CWriteMemCachedDevice::ptr_t CreateWriteMemCachedDevice(const IDevice::ptr_t& device) {
    return boost::make_shared<CWriteMemCachedDevice>(device, boost::make_shared<CWriteMemCache2>());
}

}  // namespace disklib::emulation
