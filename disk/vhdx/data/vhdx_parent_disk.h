#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/vhdx_async_io_task.h"

namespace disklib::vhdx::data {

// What a differencing disk's reader, writer and block allocator need of the parent disk: its size
// and its reads, each taking the parent's own lock.
class IVhdxParentDisk {
public:
    virtual ~IVhdxParentDisk() = default;
    virtual uint64_t DiskSize() = 0;
    virtual void DiskRead(uint64_t offset, void* buffer, uint64_t length) = 0;
    // Pieces that end later are registered with the caller's request.
    virtual void DiskReadAsync(uint64_t offset, void* buffer, uint64_t length,
                               const base::async_request_ptr_t& request) = 0;
};

using parent_disk_ptr_t = boost::shared_ptr<IVhdxParentDisk>;

}  // namespace disklib::vhdx::data
