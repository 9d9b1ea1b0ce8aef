#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/data/vhdx_block_allocator.h"
#include "disk/vhdx/data/vhdx_data_request.h"
#include "disk/vhdx/data/vhdx_parent_disk.h"
#include "disk/vhdx/region/vhdx_bat.h"
#include "disk/vhdx/region/vhdx_sector_bitmap_cache.h"

namespace disklib::vhdx::data {

// Serves a write of the virtual disk block by block, giving blocks their space on first use.
// Called under the disk object's exclusive lock.
class IVhdxDataWriter {
public:
    virtual ~IVhdxDataWriter() = default;
    virtual void Write(SVhdxDataRequest& request) = 0;
};

// Fixed and dynamic disks: zeros into a block without space only mark it zero.
class CBaseVhdxDataWriter : public IVhdxDataWriter {
public:
    CBaseVhdxDataWriter(uint32_t blockSize, base::partition_ptr_t payload,
                        boost::shared_ptr<CVhdxBlockAllocator> allocator,
                        boost::shared_ptr<region::CVhdxBat> bat);
    void Write(SVhdxDataRequest& request) override;

private:
    uint32_t m_blockSize;
    base::partition_ptr_t m_payload;
    boost::shared_ptr<CVhdxBlockAllocator> m_allocator;
    boost::shared_ptr<region::CVhdxBat> m_bat;
};

// Differencing disks: sectors written into a partially present block are marked present once
// their data is in the file; partial sectors are completed from the file or the parent.
class CDiffVhdxDataWriter : public IVhdxDataWriter {
public:
    CDiffVhdxDataWriter(uint32_t blockSize, uint32_t logicalSectorSize, base::partition_ptr_t payload,
                        parent_disk_ptr_t parent, boost::shared_ptr<CVhdxBlockAllocator> allocator,
                        boost::shared_ptr<region::CVhdxBat> bat,
                        boost::shared_ptr<region::CVhdxSectorBitmapCache> cache);
    void Write(SVhdxDataRequest& request) override;

private:
    void WritePartiallyPresent(SVhdxDataRequest& piece, uint64_t fileOffset);
    void WriteUnalignedSector(SVhdxDataRequest& piece, uint64_t fileOffset);

    uint32_t m_blockSize;
    uint32_t m_sectorSize;
    base::partition_ptr_t m_payload;
    parent_disk_ptr_t m_parent;
    boost::shared_ptr<CVhdxBlockAllocator> m_allocator;
    boost::shared_ptr<region::CVhdxBat> m_bat;
    boost::shared_ptr<region::CVhdxSectorBitmapCache> m_cache;
};

}  // namespace disklib::vhdx::data
