#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/vddk/vddk_types.h"
#include "io/devices/disk_async_io_task.h"

namespace disklib::vddk::api {

// Every use of the hypervisor vendor's virtual disk library goes through this interface: the
// bindings of each library version implement it, and the decorators that run the calls on one
// thread and prepare the process around the library forward to the next object. Sectors are 512
// bytes; an empty text means the value is not given. Every failure is an exception derived from
// exc::exc_base_t. Which threads may call an implementation is said by the implementation.
class IVddkApi {
public:
    using ptr_t = boost::shared_ptr<IVddkApi>;

    virtual ~IVddkApi() = default;

    // timeoutSec limits the call where calls are queued; the bindings ignore it.
    virtual void PrepareForAccess(const SVddkConnectParams& params, const std::string& identity,
                                  int32_t timeoutSec) = 0;
    virtual SVddkConnHandle ConnectEx(const SVddkConnectParams& params, bool readOnly,
                                      const std::string& snapshotRef, const std::string& transportModes) = 0;
    virtual SVddkDiskHandle Open(SVddkConnHandle connection, const std::string& path, uint32_t flags) = 0;
    // In bytes.
    virtual uint64_t GetDiskSize(SVddkDiskHandle disk) = 0;
    virtual std::vector<SVddkBlock> GetAllocatedBlocks(SVddkDiskHandle disk, uint64_t startSector,
                                                       uint64_t sectorCount, uint64_t chunkSize) = 0;
    // Empty when the library names none.
    virtual std::string GetTransportMode(SVddkDiskHandle disk) = 0;
    virtual void Read(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, void* buffer) = 0;
    virtual void Write(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                       const void* buffer) = 0;
    // The task is told exactly once (Complete or Failed), possibly before the call returns and
    // possibly on a thread of the library; the buffer stays the caller's to keep valid until then.
    virtual void ReadAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, void* buffer,
                           const io::disk::IAsyncIoTask::ptr_t& task) = 0;
    virtual void WriteAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount,
                            const void* buffer, const io::disk::IAsyncIoTask::ptr_t& task) = 0;
    virtual bool IsAsyncIoEnabled(SVddkDiskHandle disk) = 0;
    virtual void Close(SVddkDiskHandle disk) = 0;
    virtual void Disconnect(SVddkConnHandle connection) = 0;
    virtual void EndAccess(const SVddkConnectParams& params, const std::string& identity) = 0;
    virtual void Cleanup(const SVddkConnectParams& params) = 0;
};

}  // namespace disklib::vddk::api
