#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vddk/vddk_lib_base.h"

namespace disklib::vddk::api::impl {

// What the library carries from an asynchronous request to its completion: made by the binding,
// freed by VddkAsyncIoCallback.
struct SVddkAsyncIoCallbackData {
    io::disk::IAsyncIoTask::ptr_t task;
    uint32_t signature = 0;
};

// The completion of every asynchronous request: on a library thread for a queued request, on the
// caller's for one the library did not queue. Tells the task and frees the data; a record whose
// signature is wrong is only logged. Nothing leaves it: a task that throws is logged.
void VddkAsyncIoCallback(void* data, vix_error_t error) noexcept;

// 6.7 and later: asynchronous reads and writes, the allocated blocks of a disk, and records the
// library allocates itself, which reach storage objects. As CVddkLibBase, one thread (the
// apartment's) makes, calls and destroys the binding; completions come on the library's threads
// and touch only their own data and task.
template <unsigned Major, unsigned Minor>
class CVddkLib67Base : public CVddkLib55Base<Major, Minor> {
public:
    CVddkLib67Base(const std::wstring& libDir, const std::wstring& modulePath, bool quiet,
                   const std::wstring& configPath);
    ~CVddkLib67Base() override;

    std::vector<SVddkBlock> GetAllocatedBlocks(SVddkDiskHandle disk, uint64_t startSector,
                                               uint64_t sectorCount, uint64_t chunkSize) override;
    void ReadAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    void WriteAsync(SVddkDiskHandle disk, uint64_t startSector, uint64_t sectorCount, const void* buffer,
                    const io::disk::IAsyncIoTask::ptr_t& task) override;
    // Only the network modes "nbd" and "nbdssl" serve asynchronous requests.
    bool IsAsyncIoEnabled(SVddkDiskHandle disk) override;

protected:
    // Kind 0: a virtual machine, on our side; kind 2: refused; any other kind: a storage object, in
    // a record the library allocates, kept as the current record until the next one or the end.
    SVixConnectParamsRecord GetVixConnectParams(const SVddkConnectParams& params) override;

private:
    vix_read_async_t m_readAsync = nullptr;
    vix_write_async_t m_writeAsync = nullptr;
    vix_query_allocated_blocks_t m_queryAllocatedBlocks = nullptr;
    vix_free_block_list_t m_freeBlockList = nullptr;
    vix_allocate_connect_params_t m_allocateConnectParams = nullptr;
    vix_free_connect_params_t m_freeConnectParams = nullptr;
    // Freed through the library when the last copy goes; always before the library is shut down.
    boost::shared_ptr<void> m_currentParams;
};

extern template class CVddkLib67Base<6, 7>;
extern template class CVddkLib67Base<7, 0>;
extern template class CVddkLib67Base<8, 0>;

}  // namespace disklib::vddk::api::impl
