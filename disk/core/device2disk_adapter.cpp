#include "disk/core/device2disk_adapter.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"

namespace disklib {

namespace {

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

}  // namespace

CDevice2DiskAdapter::CDevice2DiskAdapter(const IDevice::ptr_t& device, const std::string& name,
                                         const ITrackerSource::ptr_t& trackerSource)
    : m_device(device),
      m_name(name),
      m_trackerSource(trackerSource),
      m_asyncFace(boost::dynamic_pointer_cast<io::disk::IAsyncIoDisk>(device)) {
    logging::dsk_section.Info(FormatMessage("Creating device-to-disk adapter. Tracker source is %1.",
                                            m_trackerSource ? "available" : "not available"));
    logging::dsk_section.Info(FormatMessage("  Async io interface: %1", TrueFalse(m_asyncFace != nullptr)));
    if (m_asyncFace)
        logging::dsk_section.Info(
            FormatMessage("  Async io is enabled: %1", TrueFalse(m_asyncFace->IsAsyncIoEnabled())));
}

CDevice2DiskAdapter::CDevice2DiskAdapter(const IDevice::ptr_t& device, const std::string& name)
    : CDevice2DiskAdapter(device, name, ITrackerSource::ptr_t()) {}

void CDevice2DiskAdapter::Read(io::stream_pos_t offset, size_t size, void* buffer) {
    m_device->Read(buffer, offset, size);
}

void CDevice2DiskAdapter::Write(io::stream_pos_t offset, size_t size, const void* buffer) {
    m_device->Write(buffer, offset, size);
}

io::stream_size_t CDevice2DiskAdapter::GetDiskSize() {
    return m_device->GetSize();
}

std::string CDevice2DiskAdapter::GetPath4Log() {
    return m_name;
}

io::stream_size_t CDevice2DiskAdapter::TryGetDiskSize() {
    return m_device->GetSize();
}

io::ctk::ctk_tracker_cursor_t::ptr_t CDevice2DiskAdapter::TryCreateTracker(
    io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
    const io::ctk::tracker_context_ptr_t& context) {
    if (!m_trackerSource) return {};
    return m_trackerSource->TryCreateTracker(diskSize, blockSize, spec, context);
}

io::disk::ranges_ptr_t CDevice2DiskAdapter::TryCreateUnaccountedChangesMatrix(
    const io::ctk::ICtkSpec::ptr_t&) {
    return {};
}

io::disk::disk_reader_ptr_t CDevice2DiskAdapter::TryCreateReader(uint64_t, uint64_t,
                                                                 const boost::shared_ptr<void>&, uint64_t) {
    return {};
}

void CDevice2DiskAdapter::OnUpdateFailed(const synch::completion_port_ptr_t&) {}

void CDevice2DiskAdapter::Resize(io::stream_size_t) {
    throw exc::runtime_exc_t("Not supported.");
}

bool CDevice2DiskAdapter::IsManualExpandRequired() {
    return false;
}

uint32_t CDevice2DiskAdapter::GetLogicalSectorSize() {
    return m_device->GetLogicalSectorSize();
}

cnt::CBlocksBitMask::ptr_t CDevice2DiskAdapter::TryCreateDefinedBlockMask(size_t blockSize) {
    if (!m_trackerSource) return {};
    return m_trackerSource->TryCreateDefinedBlockMask(blockSize);
}

uint32_t CDevice2DiskAdapter::GetPreReadBufSize() {
    return m_asyncFace ? m_asyncFace->GetPreReadBufSize() : 0;
}

size_t CDevice2DiskAdapter::GetPreReadBufSizeFor(size_t requestedSize) {
    return m_asyncFace ? m_asyncFace->GetPreReadBufSizeFor(requestedSize) : 0;
}

uint32_t CDevice2DiskAdapter::GetPreReadQueueDepth() {
    return m_asyncFace ? m_asyncFace->GetPreReadQueueDepth() : 0;
}

bool CDevice2DiskAdapter::IsAsyncIoEnabled() {
    return m_asyncFace && m_asyncFace->IsAsyncIoEnabled();
}

io::disk::IAsyncIoDisk& CDevice2DiskAdapter::AsyncFace(const char* operation) {
    if (!m_asyncFace)
        throw exc::runtime_exc_t(FormatMessage(
            "CDevice2DiskAdapter: Failed to %1 [%2]: the device has no asynchronous I/O interface.",
            operation, m_name));
    return *m_asyncFace;
}

void CDevice2DiskAdapter::ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                                    const io::disk::IAsyncIoTask::ptr_t& task) {
    AsyncFace("read asynchronously from").ReadAsync(offset, size, buffer, task);
}

void CDevice2DiskAdapter::WriteAsync(io::stream_pos_t offset,
                                     const buffers::CAnyBufferHolder::ptr_t& holder) {
    AsyncFace("write asynchronously to").WriteAsync(offset, holder);
}

void CDevice2DiskAdapter::Flush() {
    AsyncFace("flush").Flush();
}

io::disk::disk_t::ptr_t CreateDevice2DiskAdapter(const IDevice::ptr_t& device) {
    return boost::make_shared<CDevice2DiskAdapter>(device, device->GetPath4Log());
}

}  // namespace disklib
