#include "disk/core/cache_backed_device.h"

#include <boost/pointer_cast.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace disklib::cached {

CCacheBackedDevice::CCacheBackedDevice(const IDevice::ptr_t& device, const IDeviceCache::ptr_t& cache)
    : m_device(device),
      m_cache(cache),
      m_asyncFace(boost::dynamic_pointer_cast<io::disk::IAsyncIoDisk>(device)) {}

CCacheBackedDevice::~CCacheBackedDevice() {
    m_asyncFace.reset();
    m_cache.reset();
    m_device.reset();
}

void CCacheBackedDevice::Read(void* buffer, io::stream_pos_t offset, size_t size) {
    try {
        m_cache->Read(m_device, buffer, offset, size);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to read from cache backed device. Requested offset: [%1]. Data size: [%2].", offset, size,
            e);
    }
}

void CCacheBackedDevice::Write(const void* buffer, io::stream_pos_t offset, size_t size) {
    try {
        // Compared without forming offset + size, which a huge offset would wrap past the size.
        const io::stream_size_t deviceSize = m_device->GetSize();
        if (size > deviceSize || offset > deviceSize - size)
            throw exc::runtime_exc_t("Attempted to write beyond device boundary.");
        m_cache->Write(m_device, buffer, offset, size);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to write into cache backed device. Requested offset: [%1]. Data size: [%2].", offset,
            size, e);
    }
}

void CCacheBackedDevice::ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                                   const io::disk::IAsyncIoTask::ptr_t& task) {
    m_cache->ReadAsync(m_device, buffer, offset, size, task);
}

void CCacheBackedDevice::WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) {
    Write(holder->GetData(), offset, holder->GetSize());
}

bool CCacheBackedDevice::IsAsyncIoEnabled() {
    return m_asyncFace && m_asyncFace->IsAsyncIoEnabled();
}

io::stream_size_t CCacheBackedDevice::GetSize() {
    return m_device->GetSize();
}

uint32_t CCacheBackedDevice::GetLogicalSectorSize() {
    return m_device->GetLogicalSectorSize();
}

std::string CCacheBackedDevice::GetPath4Log() {
    return m_device->GetPath4Log() + " (cached)";
}

uint32_t CCacheBackedDevice::GetPreReadBufSize() {
    return m_asyncFace ? m_asyncFace->GetPreReadBufSize() : 0;
}

size_t CCacheBackedDevice::GetPreReadBufSizeFor(size_t /*requestedSize*/) {
    return GetPreReadBufSize();
}

uint32_t CCacheBackedDevice::GetPreReadQueueDepth() {
    return m_asyncFace ? m_asyncFace->GetPreReadQueueDepth() : 0;
}

void CCacheBackedDevice::ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                                   const io::disk::IAsyncIoTask::ptr_t& task) {
    m_cache->ReadAsync(m_device, buffer, offset, size, task);
}

void CCacheBackedDevice::Flush() {
    if (IsAsyncIoEnabled()) m_asyncFace->Flush();
}

}  // namespace disklib::cached
