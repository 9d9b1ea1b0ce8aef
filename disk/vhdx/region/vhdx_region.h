#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/region/vhdx_header.h"
#include "disk/vhdx/region/vhdx_region_table.h"

namespace disklib::vhdx::region {

// An area of the file whose place another structure records: accesses go to a window over the
// host partition; moving and flushing are the derived classes' own.
class CVhdxWindowedPartition : public base::IVhdxRelocatablePartition {
public:
    CVhdxWindowedPartition(const base::partition_ptr_t& host, uint64_t offset, uint64_t length);

    void Read(uint64_t offset, void* buffer, uint32_t length) override {
        m_window->Read(offset, buffer, length);
    }
    void Write(uint64_t offset, const void* data, uint32_t length) override {
        m_window->Write(offset, data, length);
    }
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const base::async_request_ptr_t& request) override {
        m_window->ReadAsync(offset, buffer, length, request);
    }
    bool Intersects(uint64_t offset, uint64_t length) override {
        return m_window->Intersects(offset, length);
    }
    uint64_t GetSize() override { return m_window->GetSize(); }
    uint64_t GetOffset() const { return m_window->GetOffset(); }

protected:
    boost::shared_ptr<base::CVhdxBufferPartition> m_window;
};

// The area a region table entry names, as a partition that moves and resizes, updating its entry.
// Every flush stores the region table. Used under the disk object's lock, ReadAsync aside.
class CVhdxRegion : public CVhdxWindowedPartition {
public:
    CVhdxRegion(const base::partition_ptr_t& host, boost::shared_ptr<CVhdxRegionTableEntry> entry,
                boost::shared_ptr<CVhdxRegionTable> table);

    void Flush() override;
    void Relocate(uint64_t newOffset) override;

    void Resize(uint64_t newLength);

private:
    boost::shared_ptr<CVhdxRegionTable> m_table;
    boost::shared_ptr<CVhdxRegionTableEntry> m_entry;
};

// The log area the header names. Moving it makes the log durable at its new place before the header,
// stored at once, points there.
class CVhdxLogPartition : public CVhdxWindowedPartition {
public:
    CVhdxLogPartition(const base::partition_ptr_t& host, boost::shared_ptr<CVhdxHeader> header);

    void Flush() override { m_window->Flush(); }
    void Relocate(uint64_t newOffset) override;

private:
    boost::shared_ptr<CVhdxHeader> m_header;
};

}  // namespace disklib::vhdx::region
