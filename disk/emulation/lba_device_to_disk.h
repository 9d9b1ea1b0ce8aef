#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/core/disk.h"
#include "disk/emulation/lba_device.h"

namespace disklib::emulation::adapters {

// A block piece shown as a byte-addressed disk, so that the emulator treats boot records and GPT
// structures like any other piece. Requests that do not cover whole blocks go through a bounce
// block of their own (read-modify-write for writes), so unaligned requests may run in parallel as
// far as the piece allows. Requests beyond the piece are refused before the piece is asked.
class CLbaDeviceToDisk : public io::disk::disk_t {
public:
    CLbaDeviceToDisk(const disk::ILbaDevice::ptr_t& device, uint32_t blockSize);

    void Read(io::stream_pos_t offset, size_t size, void* buffer) override;
    void Write(io::stream_pos_t offset, size_t size, const void* buffer) override;
    io::stream_size_t GetDiskSize() override;
    std::string GetPath4Log() override;
    io::stream_size_t TryGetDiskSize() override;
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) override;
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t first, uint64_t second,
                                                const boost::shared_ptr<void>& context,
                                                uint64_t third) override;
    // These three fail with exc::CNotImplExc.
    void OnUpdateFailed(const synch::completion_port_ptr_t& port) override;
    void Resize(io::stream_size_t newSize) override;
    bool IsManualExpandRequired() override;
    uint32_t GetLogicalSectorSize() override;
    // Empty: the emulator then counts the whole piece as defined.
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t blockSize) override;

private:
    void CheckBounds(io::stream_pos_t offset, size_t size);
    uint32_t BlockCount(uint64_t bytes) const;

    disk::ILbaDevice::ptr_t m_device;
    uint32_t m_blockSize;
};

}  // namespace disklib::emulation::adapters
