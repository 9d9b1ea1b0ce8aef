#include "disk/emulation/disk_collection.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/core/device2disk_adapter.h"
#include "disk/emulation/lba_device_to_disk.h"

namespace disklib::emulation::disk {

namespace {

// offset + size, or the largest offset when that would wrap.
uint64_t SaturatedEnd(uint64_t offset, uint64_t size) {
    return size > UINT64_MAX - offset ? UINT64_MAX : offset + size;
}

}  // namespace

void CDiskCollection::AddDisk(uint64_t offset, const io::disk::disk_t::ptr_t& disk) {
    if (!disk) throw exc::runtime_exc_t("Disk collection: no disk given.");
    const uint64_t size = disk->GetDiskSize();
    if (size > UINT64_MAX - offset)
        throw exc::runtime_exc_t(FormatMessage(
            "Disk collection: a piece of [%1] bytes at offset [%2] passes the end of the address space.",
            size, offset));
    const range_t overlapping = FindOverlapping(offset, size);
    if (overlapping.first != overlapping.second || m_pieces.count(offset) != 0)
        throw exc::runtime_exc_t("Cannot aggregate overlapping disks");
    m_pieces.emplace(offset, SPiece{disk, size});
}

void CDiskCollection::AddLbaDevice(uint64_t offset, const ILbaDevice::ptr_t& device, uint32_t blockSize) {
    AddDisk(offset, boost::make_shared<adapters::CLbaDeviceToDisk>(device, blockSize));
}

void CDiskCollection::AddDevice(uint64_t offset, const disklib::IDevice::ptr_t& device) {
    AddDisk(offset, disklib::CreateDevice2DiskAdapter(device));
}

CDiskCollection::range_t CDiskCollection::FindOverlapping(uint64_t offset, uint64_t size) const {
    const uint64_t end = SaturatedEnd(offset, size);
    auto first = m_pieces.lower_bound(offset);
    if (first != m_pieces.begin()) {
        const auto before = std::prev(first);
        if (SaturatedEnd(before->first, before->second.size) > offset) first = before;
    }
    // Then every piece that starts inside the range (none for an empty range).
    const auto last = m_pieces.lower_bound(end);
    return {first, last};
}

}  // namespace disklib::emulation::disk
