/*
 * Turns byte requests into block requests on the wrapped piece. Read and Write take the same path:
 * a bounds check against the size the piece reports at that moment, an early return for empty
 * requests, then either a direct pass of the caller's buffer or a detour through a bounce buffer
 * widened to whole blocks. The block size given at construction goes into each address, so it has
 * to be the one the piece counts in.
 */
#include "disk/emulation/lba_device_to_disk.h"

#include "core/exc/not_impl_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/checked_cast.h"
#include "io/buffers/aligned_bounce_buffer.h"

namespace disklib::emulation::adapters {

CLbaDeviceToDisk::CLbaDeviceToDisk(const disk::ILbaDevice::ptr_t& device, uint32_t blockSize)
    : m_device(device), m_blockSize(blockSize) {
    if (!m_device) throw exc::runtime_exc_t("LBA device to disk adapter: no device given.");
    // BlockCount and the address computations divide by this value.
    if (blockSize == 0) throw exc::runtime_exc_t("LBA device to disk adapter: block size 0.");
}

// Rounds down, so callers pass multiples of the block size: 1024 bytes at 512 are 2 blocks. A
// count beyond 32 bits fails in the cast instead of being cut short.
uint32_t CLbaDeviceToDisk::BlockCount(uint64_t bytes) const {
    return util::checked_cast<uint32_t>(bytes / m_blockSize);
}

void CLbaDeviceToDisk::CheckBounds(io::stream_pos_t offset, size_t size) {
    const uint64_t diskSize = GetDiskSize();
    // Avoids adding offset and size, since that sum could wrap. The size is tested first so that
    // diskSize - size cannot go below zero. On a device of 17408 bytes, offset 17408 with size 1
    // fails because 17408 > 17407.
    if (size > diskSize || offset > diskSize - size)
        throw exc::runtime_exc_t(FormatMessage(
            "LBA device to disk adapter: the request lies beyond the device. Offset: [%1]. Size: [%2]. "
            "Device size: [%3].",
            offset, size, diskSize));
}

void CLbaDeviceToDisk::Read(io::stream_pos_t offset, size_t size, void* buffer) {
    CheckBounds(offset, size);
    // Placed after the bounds check, so an empty request past the end still fails, while one
    // exactly at the end passes.
    if (size == 0) return;
    filesys::CAlignedBounceBuffer bounce(m_blockSize, false);
    if (bounce.IsAligned(offset, buffer, size)) {
        m_device->Read(disk::CLba(m_blockSize, offset / m_blockSize), buffer, BlockCount(size));
        return;
    }
    filesys::SAlignedRange range;
    bounce.Prepare(offset, size, range);
    m_device->Read(disk::CLba(m_blockSize, range.start / m_blockSize), range.buffer,
                   BlockCount(range.length));
    range.CopyOut(offset, buffer, size);
}

void CLbaDeviceToDisk::Write(io::stream_pos_t offset, size_t size, const void* buffer) {
    CheckBounds(offset, size);
    if (size == 0) return;
    filesys::CAlignedBounceBuffer bounce(m_blockSize, false);
    if (bounce.IsAligned(offset, buffer, size)) {
        m_device->Write(disk::CLba(m_blockSize, offset / m_blockSize), buffer, BlockCount(size));
        return;
    }
    filesys::SAlignedRange range;
    bounce.Prepare(offset, size, range);
    const disk::CLba start(m_blockSize, range.start / m_blockSize);
    const uint32_t blocks = BlockCount(range.length);
    // The piece takes whole blocks only, so the bytes around the request are fetched first;
    // otherwise the write would replace them. Writing 2 bytes at offset 510 with 512-byte blocks
    // reads block 0, changes its last two bytes and writes block 0 back.
    m_device->Read(start, range.buffer, blocks);
    range.CopyIn(offset, buffer, size);
    m_device->Write(start, range.buffer, blocks);
}

io::stream_size_t CLbaDeviceToDisk::GetDiskSize() {
    return m_device->GetSizeLba() * m_blockSize;
}

std::string CLbaDeviceToDisk::GetPath4Log() {
    return "LBA device to disk adapter";
}

io::stream_size_t CLbaDeviceToDisk::TryGetDiskSize() {
    return GetDiskSize();
}

io::ctk::ctk_tracker_cursor_t::ptr_t CLbaDeviceToDisk::TryCreateTracker(
    io::stream_size_t, size_t, const io::ctk::ICtkSpec::ptr_t&, const io::ctk::tracker_context_ptr_t&) {
    return {};
}

io::disk::ranges_ptr_t CLbaDeviceToDisk::TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t&) {
    return {};
}

io::disk::disk_reader_ptr_t CLbaDeviceToDisk::TryCreateReader(uint64_t, uint64_t,
                                                              const boost::shared_ptr<void>&, uint64_t) {
    return {};
}

void CLbaDeviceToDisk::OnUpdateFailed(const synch::completion_port_ptr_t&) {
    // The text is the bare signature; the exception itself puts "Method " before it and " is not
    // implemented." after it.
    throw exc::CNotImplExc(
        "virtual void "
        "disklib::emulation::adapters::CLbaDeviceToDisk::OnUpdateFailed(synch::completion_port_ptr_t)");
}

void CLbaDeviceToDisk::Resize(io::stream_size_t) {
    throw exc::CNotImplExc(
        "virtual void disklib::emulation::adapters::CLbaDeviceToDisk::Resize(stream_size_t)");
}

bool CLbaDeviceToDisk::IsManualExpandRequired() {
    throw exc::CNotImplExc(
        "virtual bool disklib::emulation::adapters::CLbaDeviceToDisk::IsManualExpandRequired()");
}

uint32_t CLbaDeviceToDisk::GetLogicalSectorSize() {
    return m_blockSize;
}

cnt::CBlocksBitMask::ptr_t CLbaDeviceToDisk::TryCreateDefinedBlockMask(size_t) {
    return {};
}

}  // namespace disklib::emulation::adapters
