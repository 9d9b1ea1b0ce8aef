#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <utility>

#include "disk/core/device.h"
#include "disk/core/disk.h"
#include "disk/emulation/lba_device.h"

namespace disklib::emulation::disk {

// The pieces of an emulated disk by byte offset: boot records, GPT structures and partition
// contents, none overlapping another. Each piece's size is taken once, when it is added, so that
// the bounds every request is cut by cannot move under it.
//
// Filled by one builder thread, then only read: any number of readers once it is complete.
class CDiskCollection {
public:
    using ptr_t = boost::shared_ptr<CDiskCollection>;
    struct SPiece {
        io::disk::disk_t::ptr_t disk;
        uint64_t size = 0;
    };
    using pieces_t = std::map<uint64_t, SPiece>;
    using range_t = std::pair<pieces_t::const_iterator, pieces_t::const_iterator>;

    // Fails with "Cannot aggregate overlapping disks" when the piece overlaps one already added or
    // an offset already taken; piece ranges are half-open, so touching pieces are accepted. A piece
    // whose end passes the 64-bit offsets is refused as well.
    void AddDisk(uint64_t offset, const io::disk::disk_t::ptr_t& disk);
    // The block piece shown as a disk of GetSizeLba() x blockSize bytes.
    void AddLbaDevice(uint64_t offset, const ILbaDevice::ptr_t& device, uint32_t blockSize);
    // The device shown as a disk named by its GetPath4Log, without a tracker source.
    void AddDevice(uint64_t offset, const disklib::IDevice::ptr_t& device);

    // The pieces, ascending, whose bytes meet [offset, offset + size): those that start inside it
    // and the one before it when it reaches past offset.
    range_t FindOverlapping(uint64_t offset, uint64_t size) const;
    const pieces_t& GetPieces() const { return m_pieces; }

private:
    pieces_t m_pieces;
};

}  // namespace disklib::emulation::disk
