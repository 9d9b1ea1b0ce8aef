#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "disk/vhd/vhd_footer.h"
#include "fs/filesys/filesys_object.h"

namespace disklib::vhd::detail {

// The 1024-byte dynamic disk header ("cxsparse"), kept in its on-disk byte order like the footer;
// the parent fields and locators are the dynamic unit's to fill and read. A plain value; no lock.
class vhd_dyn_header_image_t {
public:
    using image_t = std::array<uint8_t, kVhdDynHeaderSize>;

    vhd_dyn_header_image_t() { m_image.fill(0); }

    std::string GetCookie() const;
    uint64_t GetDataOffset() const;
    uint64_t GetTableOffset() const;
    uint16_t GetVersionMajor() const;
    uint16_t GetVersionMinor() const;
    uint32_t GetMaxTableEntries() const;
    uint32_t GetBlockSize() const;
    uint32_t GetChecksum() const;
    uint32_t GetParentTimeStamp() const;
    void SetTableOffset(uint64_t offset);
    void SetMaxTableEntries(uint32_t count);
    void SetBlockSize(uint32_t size);
    void SetParentTimeStamp(uint32_t stamp);

    // The checksum of the image with its checksum field zeroed.
    static uint32_t ComputeChecksum(const uint8_t* image);

    const image_t& Image() const { return m_image; }
    image_t& Image() { return m_image; }

protected:
    image_t m_image;
};

// A header read from a file, checked against its footer and the file's size before it is returned.
class vs_vhd_image_dyn_header_t : public vhd_dyn_header_image_t {
public:
    // The footer is the main copy, or the reserve copy at offset 0 when the main one cannot be read.
    // headerSize is set to 1024.
    static boost::shared_ptr<vs_vhd_image_dyn_header_t> Load(const filesys::filesys_object_ptr_t& file,
                                                             uint32_t& headerSize);
    // The header the given footer points to, checked against that footer.
    static boost::shared_ptr<vs_vhd_image_dyn_header_t> Load(const filesys::filesys_object_ptr_t& file,
                                                             const vhd_footer_t& footer,
                                                             uint32_t& headerSize);
    static void Validate(const vhd_footer_t& footer, const vhd_dyn_header_image_t& header,
                         const filesys::filesys_object_ptr_t& file);
};

}  // namespace disklib::vhd::detail

namespace disklib::vhd::dyn {

// The dynamic header as the dynamic unit creates and saves it.
class CDynVhdHdr : public detail::vhd_dyn_header_image_t {
public:
    static boost::shared_ptr<CDynVhdHdr> Create(uint32_t blockSize, uint64_t tableOffset,
                                                uint32_t maxTableEntries);
    void Init(uint32_t blockSize, uint64_t tableOffset, uint32_t maxTableEntries);
    void CopyFrom(const detail::vhd_dyn_header_image_t& loaded) { m_image = loaded.Image(); }
    void ToDiskOrder(uint8_t* out) const;
    // Computes the checksum and writes the whole 1024 bytes at the offset.
    void Save(const filesys::filesys_object_ptr_t& file, uint64_t offset) const;
};

}  // namespace disklib::vhd::dyn
