#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "core/cnt/array.h"
#include "disk/core/device.h"

namespace disklib::lin::lvm::detail {

// Where one metadata text lies in its area: offset from the start of the area, size, checksum of
// the text and flags.
struct SRawLocation {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t checksum = 0;
    uint32_t flags = 0;

    bool operator==(const SRawLocation& other) const = default;
};

// One LVM2 metadata area: its 512-byte header at the area's offset and the ring of metadata texts
// after it. A text that runs past the end of the area continues right after the header. Headers
// and locations read here come from a device that may hold anything: a location counts only when
// it lies within the area, and nothing is allocated for it before that is checked.
// No locks; used by one thread at a time.
class CMetaRegion {
public:
    using ptr_t = boost::shared_ptr<CMetaRegion>;

    static constexpr uint64_t kHeaderSize = 512;

    CMetaRegion(IDevice::ptr_t device, std::vector<SRawLocation> rawLocations, uint64_t offset,
                uint64_t size);

    // Reads and checks the header of an existing area of `size` bytes at `offset`.
    static ptr_t Load(const IDevice::ptr_t& device, uint64_t offset, uint64_t size);
    // A new area without metadata, its header written.
    static ptr_t Format(const IDevice::ptr_t& device, uint64_t offset, uint64_t size);

    void WriteHeader();
    // Drops every text and rewrites the header.
    void Erase();
    // Bytes at an offset within the area.
    void Write(const void* buffer, uint64_t offset, uint64_t size);
    // Stores the text right after the header as the area's only text, then rewrites the header.
    void WriteMetadata(const cnt::byte_array_t& text);
    // Bytes at an offset within the area, continuing after the header past the area's end.
    void ReadRaw(void* buffer, uint64_t offset, uint64_t size);
    // Appends every stored text whose location is valid and whose checksum matches; fails when
    // there were locations and none of them was good.
    void ReadMetadataRecords(std::vector<cnt::byte_array_ptr>& records);

    uint64_t GetOffset() const { return m_offset; }
    uint64_t GetSize() const { return m_size; }
    const std::vector<SRawLocation>& GetRawLocations() const { return m_rawLocations; }

private:
    bool IsReadable(const SRawLocation& location) const;

    uint64_t m_offset;
    uint64_t m_size;
    IDevice::ptr_t m_device;
    std::vector<SRawLocation> m_rawLocations;
};

}  // namespace disklib::lin::lvm::detail
