#include "disk/core/decorator_base.h"

#include <boost/pointer_cast.hpp>

namespace io::disk {

decorator_base_t::decorator_base_t(const disk_t::ptr_t& disk)
    : m_inner(disk), m_innerAsync(boost::dynamic_pointer_cast<IAsyncIoDisk>(disk)) {}

decorator_base_t::~decorator_base_t() {
    m_innerAsync.reset();
    m_inner.reset();
}

void decorator_base_t::Read(stream_pos_t offset, size_t size, void* buffer) {
    m_inner->Read(offset, size, buffer);
}

void decorator_base_t::Write(stream_pos_t offset, size_t size, const void* buffer) {
    m_inner->Write(offset, size, buffer);
}

stream_size_t decorator_base_t::GetDiskSize() {
    return m_inner->GetDiskSize();
}

std::string decorator_base_t::GetPath4Log() {
    return m_inner->GetPath4Log();
}

stream_size_t decorator_base_t::TryGetDiskSize() {
    return m_inner->TryGetDiskSize();
}

io::ctk::ctk_tracker_cursor_t::ptr_t decorator_base_t::TryCreateTracker(
    stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
    const io::ctk::tracker_context_ptr_t& context) {
    // Copies, so that the arguments outlive the call whatever the caller's references do meanwhile.
    const io::ctk::ICtkSpec::ptr_t specCopy = spec;
    const io::ctk::tracker_context_ptr_t contextCopy = context;
    return m_inner->TryCreateTracker(diskSize, blockSize, specCopy, contextCopy);
}

ranges_ptr_t decorator_base_t::TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) {
    const io::ctk::ICtkSpec::ptr_t specCopy = spec;
    return m_inner->TryCreateUnaccountedChangesMatrix(specCopy);
}

disk_reader_ptr_t decorator_base_t::TryCreateReader(uint64_t first, uint64_t second,
                                                    const boost::shared_ptr<void>& context, uint64_t third) {
    const boost::shared_ptr<void> contextCopy = context;
    return m_inner->TryCreateReader(first, second, contextCopy, third);
}

void decorator_base_t::OnUpdateFailed(const synch::completion_port_ptr_t& port) {
    const synch::completion_port_ptr_t portCopy = port;
    m_inner->OnUpdateFailed(portCopy);
}

void decorator_base_t::Resize(stream_size_t newSize) {
    m_inner->Resize(newSize);
}

bool decorator_base_t::IsManualExpandRequired() {
    return m_inner->IsManualExpandRequired();
}

uint32_t decorator_base_t::GetLogicalSectorSize() {
    return m_inner->GetLogicalSectorSize();
}

cnt::CBlocksBitMask::ptr_t decorator_base_t::TryCreateDefinedBlockMask(size_t blockSize) {
    return m_inner->TryCreateDefinedBlockMask(blockSize);
}

uint32_t decorator_base_t::GetPreReadBufSize() {
    return m_innerAsync ? m_innerAsync->GetPreReadBufSize() : 0;
}

size_t decorator_base_t::GetPreReadBufSizeFor(size_t requestedSize) {
    return m_innerAsync ? m_innerAsync->GetPreReadBufSizeFor(requestedSize) : 0;
}

uint32_t decorator_base_t::GetPreReadQueueDepth() {
    return m_innerAsync ? m_innerAsync->GetPreReadQueueDepth() : 0;
}

bool decorator_base_t::IsAsyncIoEnabled() {
    return IsInnerAsyncEnabled();
}

bool decorator_base_t::IsInnerAsyncEnabled() {
    return m_innerAsync && m_innerAsync->IsAsyncIoEnabled();
}

void decorator_base_t::ReadAsync(stream_pos_t offset, size_t size, void* buffer,
                                 const IAsyncIoTask::ptr_t& task) {
    if (IsInnerAsyncEnabled()) {
        const IAsyncIoTask::ptr_t taskCopy = task;
        m_innerAsync->ReadAsync(offset, size, buffer, taskCopy);
        return;
    }
    try {
        m_inner->Read(offset, size, buffer);
    } catch (const std::exception& e) {
        task->Failed(e);
        return;
    }
    task->Complete();
}

void decorator_base_t::WriteAsync(stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) {
    if (IsInnerAsyncEnabled()) {
        m_innerAsync->WriteAsync(offset, holder);
        return;
    }
    m_inner->Write(offset, holder->GetSize(), holder->GetData());
}

bool decorator_base_t::IsFlushSupported() {
    if (IsInnerAsyncEnabled()) return true;
    if (const flushable_disk_t::ptr_t flushable = boost::dynamic_pointer_cast<flushable_disk_t>(m_inner))
        return flushable->IsFlushSupported();
    return false;
}

void decorator_base_t::Flush() {
    if (const flushable_disk_t::ptr_t flushable = boost::dynamic_pointer_cast<flushable_disk_t>(m_inner)) {
        flushable->Flush();
        return;
    }
    if (IsInnerAsyncEnabled()) m_innerAsync->Flush();
}

}  // namespace io::disk
