/*
 * Windows over parts of a host partition, each kept in step with the record that says where it
 * lies: a region table entry for a region, the header for the log.
 */
#include "disk/vhdx/region/vhdx_region.h"

#include <boost/make_shared.hpp>
#include <utility>

#include "core/util/checked_cast.h"

namespace disklib::vhdx::region {

CVhdxWindowedPartition::CVhdxWindowedPartition(const base::partition_ptr_t& host, uint64_t offset,
                                               uint64_t length)
    : m_window(boost::make_shared<base::CVhdxBufferPartition>(host, offset, length)) {}

CVhdxRegion::CVhdxRegion(const base::partition_ptr_t& host, boost::shared_ptr<CVhdxRegionTableEntry> entry,
                         boost::shared_ptr<CVhdxRegionTable> table)
    : CVhdxWindowedPartition(host, entry->GetFileOffset(), entry->GetLength()),
      m_table(std::move(table)),
      m_entry(std::move(entry)) {}

void CVhdxRegion::Flush() {
    // Relocate and Resize change only the window and the entry; the table is stored here.
    m_table->Store();
    m_window->Flush();
}

void CVhdxRegion::Relocate(uint64_t newOffset) {
    m_window->Relocate(newOffset);
    m_entry->SetFileOffset(newOffset);
}

void CVhdxRegion::Resize(uint64_t newLength) {
    // The entry holds 32 bits: refuse a length it cannot record before any zeros are written.
    const auto length = util::checked_cast<uint32_t>(newLength);
    m_window->Resize(newLength);
    m_entry->SetLength(length);
}

CVhdxLogPartition::CVhdxLogPartition(const base::partition_ptr_t& host, boost::shared_ptr<CVhdxHeader> header)
    : CVhdxWindowedPartition(host, header->GetLogOffset(), header->GetLogLength()),
      m_header(std::move(header)) {}

void CVhdxLogPartition::Relocate(uint64_t newOffset) {
    // The moved log is flushed before the header is stored with its new offset, so a throw in
    // either step leaves the header naming the old place.
    m_window->Relocate(newOffset);
    m_window->Flush();
    m_header->SetLogOffset(newOffset);
    m_header->Store();
}

}  // namespace disklib::vhdx::region
