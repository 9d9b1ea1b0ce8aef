#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "disk/core/cache_backed_device.h"
#include "disk/core/device_cache.h"
#include "threads/synch/stack_lock.h"

namespace disklib::async {
class CReadAggregator;
}

namespace disklib::emulation {

// (offset, length) of the byte ranges a write cache holds.
using cached_extents_t = std::vector<std::pair<uint64_t, uint64_t>>;

// An in-memory write cache: every write is kept here and never reaches the device; reads take the
// written bytes where there are any and the device's elsewhere. Extents never overlap and are not
// merged; nothing is ever evicted. Any thread. m_lock guards the extents and is held only while a
// read copies the cached bytes and lists the ranges the device must give, never across a device read
// or a task's telling: below the cache a synchronous read may wait for the device's asynchronous reads
// in flight, whose tasks may read on through the cache. The device's synchronous reads run on the
// reading threads at once (the devices read at their own offsets). A write done before a read starts
// is seen by that read; a write racing a read of the same range may give either bytes.
class CWriteMemCache2 : public cached::IDeviceCache {
public:
    using ptr_t = boost::shared_ptr<CWriteMemCache2>;

    void Read(const IDevice::ptr_t& device, void* buffer, io::stream_pos_t offset, size_t length) override;
    void Write(const IDevice::ptr_t& device, const void* buffer, io::stream_pos_t offset,
               size_t length) override;
    // Every failure, the range check included, goes to the task and none to the caller.
    void ReadAsync(const IDevice::ptr_t& device, void* buffer, io::stream_pos_t offset, size_t length,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;

    void GetCachedExtents(cached_extents_t& extents) const;
    // The extents that overlap [offset, offset + length), each cut to that range.
    void GetCachedExtentsIn(uint64_t offset, uint64_t length, cached_extents_t& extents) const;
    // Writes every extent to the target, in order; then forgets them all when clear is set.
    void FlushTo(IDevice& target, bool clear);

private:
    // One read of the device's, for a range the cache does not hold.
    struct SDeviceRead {
        uint64_t offset;
        uint64_t length;
        char* destination;
    };
    // Under m_lock: copies the cached bytes and lists the rest in deviceReads.
    void Plan(void* buffer, uint64_t offset, uint64_t length, std::vector<SDeviceRead>& deviceReads) const;
    // Without m_lock: the listed reads.
    static void ReadFromDevice(IDevice& device, const std::vector<SDeviceRead>& deviceReads);
    void Store(uint64_t offset, const char* bytes, uint64_t length);

    mutable synch::stack_mutex_t m_lock{"write-cached device"};
    std::map<uint64_t, std::vector<char>> m_extents;  // by start offset; m_lock
};

// A device whose writes stay in a memory cache in front of it (the device is never written), with
// the cache's extents for the asking. Any thread, as its cache and device allow.
class CWriteMemCachedDevice : public cached::CCacheBackedDevice {
public:
    using ptr_t = boost::shared_ptr<CWriteMemCachedDevice>;

    CWriteMemCachedDevice(const IDevice::ptr_t& device, const CWriteMemCache2::ptr_t& cache);

    void GetCachedExtents(cached_extents_t& extents) const { m_writeCache->GetCachedExtents(extents); }
    void GetCachedExtentsIn(uint64_t offset, uint64_t length, cached_extents_t& extents) const {
        m_writeCache->GetCachedExtentsIn(offset, length, extents);
    }

private:
    CWriteMemCache2::ptr_t m_writeCache;
};

// A new empty cache over the device.
CWriteMemCachedDevice::ptr_t CreateWriteMemCachedDevice(const IDevice::ptr_t& device);

}  // namespace disklib::emulation
