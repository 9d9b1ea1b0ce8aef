/*
 * Reads, checks and builds the 1024-byte header that says where a dynamic disk's BAT table lies
 * and how large its blocks are. The object holds only the big-endian image, so getters decode and
 * setters encode on each call. Loading goes from a footer to its data offset, then through the
 * read, the checksum test and Validate. Creating fills the image in Init, and Save stamps the
 * checksum on a copy, so the setters need not keep it current.
 */
#include "disk/vhd/vhd_dyn_header.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/big_endian.h"

namespace disklib::vhd::detail {
namespace {

// Byte offsets into the image; the width of a field is set by the helper that reads it. Bytes 40
// to 55 and those from 60 on have no accessor here.
enum : size_t {
    kHdrCookie = 0,
    kHdrDataOffset = 8,
    kHdrTableOffset = 16,
    kHdrVersionMajor = 24,
    kHdrVersionMinor = 26,
    kHdrMaxTableEntries = 28,
    kHdrBlockSize = 32,
    kHdrChecksum = 36,
    kHdrParentTimeStamp = 56,
};

// Clearing the lowest set bit leaves zero for a power of two: 0x200000 & 0x1FFFFF is 0, while
// 0x300000 & 0x2FFFFF is 0x200000. Zero needs its own test, because 0 & 0xFFFFFFFF is 0 as well.
bool IsPowerOfTwo(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

}  // namespace

std::string vhd_dyn_header_image_t::GetCookie() const {
    // The length is passed because the eight bytes carry no terminator; zero bytes in a damaged
    // cookie stay in the string.
    return std::string(reinterpret_cast<const char*>(m_image.data() + kHdrCookie), 8);
}
uint64_t vhd_dyn_header_image_t::GetDataOffset() const {
    return util::ReadBigEndian64(m_image.data() + kHdrDataOffset);
}
uint64_t vhd_dyn_header_image_t::GetTableOffset() const {
    return util::ReadBigEndian64(m_image.data() + kHdrTableOffset);
}
uint16_t vhd_dyn_header_image_t::GetVersionMajor() const {
    return util::ReadBigEndian16(m_image.data() + kHdrVersionMajor);
}
uint16_t vhd_dyn_header_image_t::GetVersionMinor() const {
    return util::ReadBigEndian16(m_image.data() + kHdrVersionMinor);
}
uint32_t vhd_dyn_header_image_t::GetMaxTableEntries() const {
    return util::ReadBigEndian32(m_image.data() + kHdrMaxTableEntries);
}
uint32_t vhd_dyn_header_image_t::GetBlockSize() const {
    return util::ReadBigEndian32(m_image.data() + kHdrBlockSize);
}
uint32_t vhd_dyn_header_image_t::GetChecksum() const {
    return util::ReadBigEndian32(m_image.data() + kHdrChecksum);
}
uint32_t vhd_dyn_header_image_t::GetParentTimeStamp() const {
    return util::ReadBigEndian32(m_image.data() + kHdrParentTimeStamp);
}
void vhd_dyn_header_image_t::SetTableOffset(uint64_t offset) {
    util::WriteBigEndian64(m_image.data() + kHdrTableOffset, offset);
}
void vhd_dyn_header_image_t::SetMaxTableEntries(uint32_t count) {
    util::WriteBigEndian32(m_image.data() + kHdrMaxTableEntries, count);
}
void vhd_dyn_header_image_t::SetBlockSize(uint32_t size) {
    util::WriteBigEndian32(m_image.data() + kHdrBlockSize, size);
}
void vhd_dyn_header_image_t::SetParentTimeStamp(uint32_t stamp) {
    util::WriteBigEndian32(m_image.data() + kHdrParentTimeStamp, stamp);
}

// Leaving the field out of the sum lets one function serve both uses: Load compares its result
// with the stored value, and Save stores it.
uint32_t vhd_dyn_header_image_t::ComputeChecksum(const uint8_t* image) {
    return CalcChecksumWithoutField(image, kVhdDynHeaderSize, kHdrChecksum);
}

void vs_vhd_image_dyn_header_t::Validate(const vhd_footer_t& footer, const vhd_dyn_header_image_t& header,
                                         const filesys::filesys_object_ptr_t& file) {
    const uint32_t blockSize = header.GetBlockSize();
    // A block size of 0 passes the remainder test and is caught by IsPowerOfTwo.
    if (blockSize % kVhdSectorSize != 0 || !IsPowerOfTwo(blockSize))
        throw exc::runtime_exc_t("Invalid block size: '%1'. Block size is not power of 2.", blockSize);
    if (header.GetCookie() != "cxsparse") throw exc::runtime_exc_t("Invalid signature.");
    if (header.GetVersionMajor() != 1 || header.GetVersionMinor() != 0)
        throw exc::runtime_exc_t("Unsupported version: '%1.%2'.", header.GetVersionMajor(),
                                 header.GetVersionMinor());
    // Widened before multiplying: 2 MiB blocks with 65536 entries make 2^37 bytes (128 GiB), which
    // 32-bit arithmetic would wrap to 0 and so reject a good disk.
    const uint64_t capacity = static_cast<uint64_t>(blockSize) * header.GetMaxTableEntries();
    if (capacity < footer.GetCurrentSize())
        throw exc::runtime_exc_t("Current disk size '%1' exceeds the capacity of BAT table '%2'.",
                                 footer.GetCurrentSize(), capacity);
    const uint64_t tableOffset = header.GetTableOffset();
    if (tableOffset % kVhdSectorSize != 0)
        throw exc::runtime_exc_t("Offset to the BAT table is not sector aligned: '%1'.", tableOffset);
    // The table must lie behind the footer copy at offset 0 and a header of 1024 bytes; with a
    // 512-byte footer the lowest accepted offset is 1536.
    if (tableOffset < kVhdFooterSize + kVhdDynHeaderSize)
        throw exc::runtime_exc_t("BAT table intersects footer and header. Offset to BAT table: '%1'.",
                                 tableOffset);
    const uint64_t fileSize = file->GetSize();
    // Four bytes for each entry. With 1000 entries at offset 1536 the table ends at 5536: a file
    // of 5536 bytes passes, and one of 5535 fails because 4000 > 3999.
    const uint64_t tableBytes = static_cast<uint64_t>(header.GetMaxTableEntries()) * 4;
    // The end is compared without forming offset + bytes, which an offset near 2^64 would wrap.
    if (tableOffset > fileSize || tableBytes > fileSize - tableOffset) {
        // Used in the message alone; it stops at 2^64 - 1 where the sum would wrap.
        const uint64_t tableEnd =
            tableOffset > ~uint64_t{0} - tableBytes ? ~uint64_t{0} : tableOffset + tableBytes;
        throw exc::runtime_exc_t("BAT table EOF ('%1') exceeds the size of the file ('%2').", tableEnd,
                                 fileSize);
    }
}

boost::shared_ptr<vs_vhd_image_dyn_header_t> vs_vhd_image_dyn_header_t::Load(
    const filesys::filesys_object_ptr_t& file, uint32_t& headerSize) {
    try {
        uint32_t footerSize = 0;
        boost::shared_ptr<vs_vhd_image_footer_t> footer;
        try {
            footer = vs_vhd_image_footer_t::Load(file, footerSize, false);
        } catch (const std::exception&) {
            // A damaged end copy: a dynamic file carries the same footer at offset 0.
            footer = vs_vhd_image_footer_t::Load(file, footerSize, true);
        }
        // Outside the inner try, so a bad header found through a readable main footer does not
        // lead to a second attempt with the reserve copy.
        return Load(file, *footer, headerSize);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to load VHD dynamic header", e);
    }
}

// Exceptions leave this overload without added context; the overload above wraps them.
boost::shared_ptr<vs_vhd_image_dyn_header_t> vs_vhd_image_dyn_header_t::Load(
    const filesys::filesys_object_ptr_t& file, const vhd_footer_t& footer, uint32_t& headerSize) {
    const uint32_t type = footer.GetDiskType();
    if (type != vhd_footer_t::kDiskTypeDynamic && type != vhd_footer_t::kDiskTypeDifferencing)
        throw exc::runtime_exc_t("VHD dynamic header: unsupported type of the dynamic disk: '%1'.", type);
    const uint64_t dataOffset = footer.GetDataOffset();
    // This also turns away an all-ones offset, which leaves a remainder of 511.
    if (dataOffset % kVhdSectorSize != 0)
        throw exc::runtime_exc_t("VHD dynamic header: disk footer in inconsistent state.");
    // Set before the read, so it holds 1024 even if a later step throws; a rejected type or offset
    // leaves the caller's value untouched.
    headerSize = kVhdDynHeaderSize;
    auto header = boost::make_shared<vs_vhd_image_dyn_header_t>();
    const uint32_t read = file->DoRead(dataOffset, header->Image().data(), kVhdDynHeaderSize);
    if (read != kVhdDynHeaderSize)
        throw exc::runtime_exc_t("VHD dynamic header: read error, offset = '%1'.", dataOffset);
    // Tested before Validate, so a damaged header is reported as inconsistent and not as, say, a
    // wrong block size.
    if (header->GetChecksum() != ComputeChecksum(header->Image().data()))
        throw exc::runtime_exc_t("VHD dynamic header: dynamic header in inconsistent state.");
    Validate(footer, *header, file);
    return header;
}

}  // namespace disklib::vhd::detail

namespace disklib::vhd::dyn {

// The arguments are stored unchecked. The caller must pass values that satisfy Validate, or Load
// will refuse the saved header.
boost::shared_ptr<CDynVhdHdr> CDynVhdHdr::Create(uint32_t blockSize, uint64_t tableOffset,
                                                 uint32_t maxTableEntries) {
    auto header = boost::make_shared<CDynVhdHdr>();
    header->Init(blockSize, tableOffset, maxTableEntries);
    return header;
}

// Resets the whole image, parent fields included, so anything set through SetParentTimeStamp must
// come after this call.
void CDynVhdHdr::Init(uint32_t blockSize, uint64_t tableOffset, uint32_t maxTableEntries) {
    m_image.fill(0);
    std::memcpy(m_image.data() + detail::kHdrCookie, "cxsparse", 8);
    // All ones marks that no further structure follows this header; Load does not look at the
    // field.
    util::WriteBigEndian64(m_image.data() + detail::kHdrDataOffset, ~uint64_t{0});
    SetTableOffset(tableOffset);
    util::WriteBigEndian16(m_image.data() + detail::kHdrVersionMajor, 1);
    util::WriteBigEndian16(m_image.data() + detail::kHdrVersionMinor, 0);
    SetMaxTableEntries(maxTableEntries);
    SetBlockSize(blockSize);
}

// The image is already big-endian, so a plain copy is enough. The checksum field goes out as it
// stands, which may be stale after a setter; out must have room for 1024 bytes.
void CDynVhdHdr::ToDiskOrder(uint8_t* out) const {
    std::memcpy(out, m_image.data(), m_image.size());
}

void CDynVhdHdr::Save(const filesys::filesys_object_ptr_t& file, uint64_t offset) const {
    try {
        image_t image;
        ToDiskOrder(image.data());
        // Written to the copy, so GetChecksum on this object keeps its old value after a save, for
        // example 0 after Init.
        util::WriteBigEndian32(image.data() + detail::kHdrChecksum, ComputeChecksum(image.data()));
        detail::WriteWhole(file, offset, image.data(), detail::kVhdDynHeaderSize);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to save dynamic disk's header. Offset: '%1'.", offset, e);
    }
}

}  // namespace disklib::vhd::dyn
