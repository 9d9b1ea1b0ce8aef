#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "core/guid/guid.h"
#include "disk/vhd/vhd_geometry.h"
#include "fs/filesys/filesys_object.h"

namespace disklib::vhd::detail {

// The 512-byte VHD footer. The image is kept in its on-disk (big-endian) byte order and every field
// is read and written through the accessors, so the bytes a file holds and the bytes compared or
// saved are one and the same. A plain value: copy freely; no lock.
class vhd_footer_t {
public:
    using image_t = std::array<uint8_t, kVhdFooterSize>;

    enum : uint32_t { kDiskTypeFixed = 2, kDiskTypeDynamic = 3, kDiskTypeDifferencing = 4 };
    static constexpr uint64_t kNoDataOffset = ~uint64_t{0};
    // Cookie up to and including the saved-state byte: what two copies of one footer share.
    static constexpr size_t kIdentityBytes = 85;

    vhd_footer_t() { m_image.fill(0); }

    static boost::shared_ptr<vhd_footer_t> CreateFixed(uint64_t capacity, const vhd_geometry_t& geometry,
                                                       const guid::guid_t& uniqueId, uint32_t timeStamp);
    static boost::shared_ptr<vhd_footer_t> CreateDynamic(uint64_t capacity, const vhd_geometry_t& geometry,
                                                         const guid::guid_t& uniqueId, uint32_t timeStamp,
                                                         uint64_t dataOffset);
    void Init(uint64_t dataOffset, uint64_t capacity, const vhd_geometry_t& geometry, uint32_t diskType,
              const guid::guid_t& uniqueId, uint32_t timeStamp);

    // The current size rounded up to whole sectors, with the geometry computed from it.
    void SetSize(uint64_t size);
    void SetOriginalSize(uint64_t size);
    void UpdateGeometry();
    void SetGeometry(const vhd_geometry_t& geometry);
    void SetDataOffset(uint64_t offset);
    void SetDiskType(uint32_t type);
    // The id is stored in Microsoft byte order and GetUniqueId reads it back the same way, so a
    // disk keeps its identity through a write and a read.
    void SetUniqueId(const guid::guid_t& id);

    std::string GetCookie() const;
    uint32_t GetFeatures() const;
    uint16_t GetVersionMajor() const;
    uint16_t GetVersionMinor() const;
    vhd_geometry_t GetGeometry() const;
    uint32_t GetTimeStamp() const;
    guid::guid_t GetUniqueId() const;
    uint64_t GetDataOffset() const;
    uint64_t GetCurrentSize() const;
    uint64_t GetOriginalSize() const;
    uint32_t GetDiskType() const;
    uint32_t GetChecksum() const;
    std::string GetCreatorHostOs() const;
    std::string GetCreatorApplication() const;
    static constexpr uint32_t GetFooterSize() { return kVhdFooterSize; }

    // The on-disk image as held (checksum as last stored) / with the checksum computed and stored.
    void ToDiskOrder(uint8_t* out) const;
    void Serialize(uint8_t* out) const;
    const image_t& Image() const { return m_image; }
    image_t& Image() { return m_image; }

    // The creation time: local 2000-01-01 00:00:00 plus the time stamp, in the C library's ctime
    // form (which ends with a line feed).
    std::string TimeStampToString() const;

private:
    image_t m_image;
};

using vhd_footer_ptr_t = boost::shared_ptr<vhd_footer_t>;

// A footer read from a file: checked (checksum, cookie, features, version) before it is returned.
class vs_vhd_image_footer_t : public vhd_footer_t {
public:
    // The copy at the end of the file (main) or at offset 0 (reserve). footerSize is set to 512.
    static boost::shared_ptr<vs_vhd_image_footer_t> Load(const filesys::filesys_object_ptr_t& file,
                                                         uint32_t& footerSize, bool reserveCopy);
    // The checksum of the image with its checksum field zeroed.
    static uint32_t ComputeChecksum(const uint8_t* image);
    // The cookie, features and version checks, in that order.
    static void Validate(const vhd_footer_t& footer);
};

// Writes all size bytes at the offset; a short count fails.
void WriteWhole(const filesys::filesys_object_ptr_t& file, uint64_t offset, const void* data, uint32_t size);
// Serializes and writes the footer at the offset; the whole 512 bytes must be written.
void SaveFooter(const vhd_footer_t& footer, const filesys::filesys_object_ptr_t& file, uint64_t offset);
// Writes 512 zero bytes at the offset.
void ClearFooterArea(const filesys::filesys_object_ptr_t& file, uint64_t offset);
// The seven-line footer dump.
std::string FooterToString(const vhd_footer_t& footer);

// While the terminal footer of a dynamic file moves: unless dismissed, puts the footer back at its
// old offset when destroyed (a failure there is logged, never thrown).
class CFooterMoveGuard {
public:
    CFooterMoveGuard(bool armed, uint64_t oldOffset, vhd_footer_ptr_t footer,
                     filesys::filesys_object_ptr_t file);
    ~CFooterMoveGuard();
    CFooterMoveGuard(const CFooterMoveGuard&) = delete;
    CFooterMoveGuard& operator=(const CFooterMoveGuard&) = delete;
    void Dismiss() { m_armed = false; }

private:
    bool m_armed;
    uint64_t m_oldOffset;
    vhd_footer_ptr_t m_footer;
    filesys::filesys_object_ptr_t m_file;
};

}  // namespace disklib::vhd::detail
