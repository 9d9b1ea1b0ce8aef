#include "disk/core/disk2device_adapter.h"

#include <boost/make_shared.hpp>

namespace disklib {

CDisk2DeviceAdapter::CDisk2DeviceAdapter(const io::disk::disk_t::ptr_t& disk)
    : m_disk(boost::make_shared<io::disk::decorator_base_t>(disk)) {}

void CDisk2DeviceAdapter::Read(void* buffer, io::stream_pos_t offset, size_t size) {
    m_disk->Read(offset, size, buffer);
}

void CDisk2DeviceAdapter::Write(const void* buffer, io::stream_pos_t offset, size_t size) {
    m_disk->Write(offset, size, buffer);
}

void CDisk2DeviceAdapter::ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                                    const io::disk::IAsyncIoTask::ptr_t& task) {
    // Through the disk-order operation, so that a class derived from the adapter changes both.
    const io::disk::IAsyncIoTask::ptr_t taskCopy = task;
    ReadAsync(offset, size, buffer, taskCopy);
}

void CDisk2DeviceAdapter::WriteAsync(io::stream_pos_t offset,
                                     const buffers::CAnyBufferHolder::ptr_t& holder) {
    m_disk->WriteAsync(offset, holder);
}

bool CDisk2DeviceAdapter::IsAsyncIoEnabled() {
    return m_disk->IsAsyncIoEnabled();
}

io::stream_size_t CDisk2DeviceAdapter::GetSize() {
    return m_disk->GetDiskSize();
}

uint32_t CDisk2DeviceAdapter::GetLogicalSectorSize() {
    return m_disk->GetLogicalSectorSize();
}

std::string CDisk2DeviceAdapter::GetPath4Log() {
    return m_disk->GetPath4Log();
}

uint32_t CDisk2DeviceAdapter::GetPreReadBufSize() {
    return m_disk->GetPreReadBufSize();
}

size_t CDisk2DeviceAdapter::GetPreReadBufSizeFor(size_t requestedSize) {
    return m_disk->GetPreReadBufSizeFor(requestedSize);
}

uint32_t CDisk2DeviceAdapter::GetPreReadQueueDepth() {
    return m_disk->GetPreReadQueueDepth();
}

void CDisk2DeviceAdapter::ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                                    const io::disk::IAsyncIoTask::ptr_t& task) {
    m_disk->ReadAsync(offset, size, buffer, task);
}

void CDisk2DeviceAdapter::Flush() {
    m_disk->Flush();
}

}  // namespace disklib
