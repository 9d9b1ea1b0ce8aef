#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/vhdx_async_io_task.h"
#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/data/vhdx_data_request.h"
#include "disk/vhdx/data/vhdx_parent_disk.h"
#include "disk/vhdx/region/vhdx_bat.h"
#include "disk/vhdx/region/vhdx_sector_bitmap_cache.h"

namespace disklib::vhdx::data {

// Serves a read of the virtual disk block by block, by each block's BAT state. Read is ReadAsync
// without a request: every file and parent read is then synchronous. No state of its own beyond
// its members; the disk object decides which calls may run together.
class IVhdxDataReader {
public:
    virtual ~IVhdxDataReader() = default;
    void Read(SVhdxDataRequest& request) { ReadAsync(request, {}); }
    virtual void ReadAsync(SVhdxDataRequest& request, const base::async_request_ptr_t& task) = 0;
};

// Fixed and dynamic disks.
class CBaseVhdxDataReader : public IVhdxDataReader {
public:
    CBaseVhdxDataReader(uint32_t blockSize, base::partition_ptr_t payload,
                        boost::shared_ptr<region::CVhdxBat> bat);
    void ReadAsync(SVhdxDataRequest& request, const base::async_request_ptr_t& task) override;

private:
    uint32_t m_blockSize;
    base::partition_ptr_t m_payload;
    boost::shared_ptr<region::CVhdxBat> m_bat;
};

// Differencing disks: absent blocks and sectors come from the parent, zeros past its end.
class CDiffVhdxDataReader : public IVhdxDataReader {
public:
    CDiffVhdxDataReader(base::partition_ptr_t payload, uint32_t blockSize, uint32_t logicalSectorSize,
                        boost::shared_ptr<region::CVhdxBat> bat,
                        boost::shared_ptr<region::CVhdxSectorBitmapCache> cache, parent_disk_ptr_t parent);
    void ReadAsync(SVhdxDataRequest& request, const base::async_request_ptr_t& task) override;

private:
    void ReadFromParent(SVhdxDataRequest& piece, const base::async_request_ptr_t& task);
    void ReadPartiallyPresent(SVhdxDataRequest& piece, uint64_t fileOffset,
                              const base::async_request_ptr_t& task);

    base::partition_ptr_t m_payload;
    uint32_t m_blockSize;
    uint32_t m_sectorSize;
    boost::shared_ptr<region::CVhdxBat> m_bat;
    boost::shared_ptr<region::CVhdxSectorBitmapCache> m_cache;
    parent_disk_ptr_t m_parent;
};

// A piece of the file read into the request's buffer: asynchronously when a request object is given.
void ReadPayload(base::IVhdxPartition& payload, uint64_t fileOffset, uint8_t* buffer, uint32_t length,
                 const base::async_request_ptr_t& task);

}  // namespace disklib::vhdx::data
