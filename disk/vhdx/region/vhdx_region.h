#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/region/vhdx_header.h"
#include "disk/vhdx/region/vhdx_region_table.h"

namespace disklib::vhdx::region {

// The area a region table entry names, as a partition that moves and resizes, updating its entry.
// Every flush stores the region table. Used under the disk object's lock, ReadAsync aside.
class CVhdxRegion : public base::IVhdxRelocatablePartition {
public:
    CVhdxRegion(const base::partition_ptr_t& host, boost::shared_ptr<CVhdxRegionTableEntry> entry,
                boost::shared_ptr<CVhdxRegionTable> table);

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
    void Flush() override;
    uint64_t GetSize() override { return m_window->GetSize(); }
    void Relocate(uint64_t newOffset) override;
    bool Intersects(uint64_t offset, uint64_t length) override {
        return m_window->Intersects(offset, length);
    }

    void Resize(uint64_t newLength);
    uint64_t GetOffset() const { return m_window->GetOffset(); }

private:
    boost::shared_ptr<base::CVhdxBufferPartition> m_window;
    boost::shared_ptr<CVhdxRegionTable> m_table;
    boost::shared_ptr<CVhdxRegionTableEntry> m_entry;
};

// The log area the header names. Moving it makes the log durable at its new place before the header,
// stored at once, points there.
class CVhdxLogPartition : public base::IVhdxRelocatablePartition {
public:
    CVhdxLogPartition(const base::partition_ptr_t& host, boost::shared_ptr<CVhdxHeader> header);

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
    void Flush() override { m_window->Flush(); }
    uint64_t GetSize() override { return m_window->GetSize(); }
    void Relocate(uint64_t newOffset) override;
    bool Intersects(uint64_t offset, uint64_t length) override {
        return m_window->Intersects(offset, length);
    }

    uint64_t GetOffset() const { return m_window->GetOffset(); }

private:
    boost::shared_ptr<base::CVhdxBufferPartition> m_window;
    boost::shared_ptr<CVhdxHeader> m_header;
};

}  // namespace disklib::vhdx::region
