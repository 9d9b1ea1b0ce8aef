/*
 * Keeps a VHD footer as its on-disk big-endian image and moves it between memory and file. Load
 * picks the copy at the end or at offset 0, then demands a full read, a matching checksum and
 * fields that pass Validate. SaveFooter goes the other way through Serialize, which stamps the
 * checksum on a copy; the setters leave the checksum in the object alone. CFooterMoveGuard uses
 * SaveFooter to put a footer back at its old offset when a move is not completed.
 */
#include "disk/vhd/vhd_footer.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <ctime>
#include <sstream>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/time/calendar.h"
#include "core/util/big_endian.h"
#include "logging/error_reports.h"

namespace disklib::vhd::detail {
namespace {

// Field offsets of the footer.
enum : size_t {
    kCookie = 0,
    kFeatures = 8,
    kVersionMajor = 12,
    kVersionMinor = 14,
    kDataOffset = 16,
    kTimeStamp = 24,
    kCreatorApp = 28,
    kCreatorVersionMajor = 32,
    kCreatorVersionMinor = 34,
    kCreatorOs = 36,
    kOriginalSize = 40,
    kCurrentSize = 48,
    kCylinders = 56,
    // Heads and sectors take one byte each, so they are stored and read directly, without the
    // big-endian helpers.
    kHeads = 58,
    kSectorsPerTrack = 59,
    kDiskType = 60,
    kChecksum = 64,
    // Sixteen bytes, 68 to 83; Init leaves what follows them zero.
    kUniqueId = 68,
};

// Text fields have a fixed width and no terminator, so padding is part of the result: the creator
// application set by Init comes back as "win " with its space.
std::string TextField(const vhd_footer_t::image_t& image, size_t offset, size_t length) {
    return std::string(reinterpret_cast<const char*>(image.data() + offset), length);
}

}  // namespace

// A fixed disk has no dynamic header, so the data offset gets the marker kNoDataOffset in place of
// a position.
boost::shared_ptr<vhd_footer_t> vhd_footer_t::CreateFixed(uint64_t capacity, const vhd_geometry_t& geometry,
                                                          const guid::guid_t& uniqueId, uint32_t timeStamp) {
    auto footer = boost::make_shared<vhd_footer_t>();
    footer->Init(kNoDataOffset, capacity, geometry, kDiskTypeFixed, uniqueId, timeStamp);
    return footer;
}

// dataOffset is where the dynamic header will be found; it must be sector aligned, or loading that
// header fails.
boost::shared_ptr<vhd_footer_t> vhd_footer_t::CreateDynamic(uint64_t capacity, const vhd_geometry_t& geometry,
                                                            const guid::guid_t& uniqueId, uint32_t timeStamp,
                                                            uint64_t dataOffset) {
    auto footer = boost::make_shared<vhd_footer_t>();
    footer->Init(dataOffset, capacity, geometry, kDiskTypeDynamic, uniqueId, timeStamp);
    return footer;
}

// Overwrites the whole image. Capacity and geometry are stored as given: unlike SetSize, this
// neither rounds the size up to a sector nor derives the geometry from it.
void vhd_footer_t::Init(uint64_t dataOffset, uint64_t capacity, const vhd_geometry_t& geometry,
                        uint32_t diskType, const guid::guid_t& uniqueId, uint32_t timeStamp) {
    // Clears the checksum too; it stays 0 in this object, since Serialize fills it only in the
    // output.
    m_image.fill(0);
    std::memcpy(m_image.data() + kCookie, "conectix", 8);
    // Validate accepts 2 or 3 here, and only version 1.0 below, so a change to these values makes
    // new footers unreadable to Load.
    util::WriteBigEndian32(m_image.data() + kFeatures, 2);
    util::WriteBigEndian16(m_image.data() + kVersionMajor, 1);
    util::WriteBigEndian16(m_image.data() + kVersionMinor, 0);
    util::WriteBigEndian64(m_image.data() + kDataOffset, dataOffset);
    util::WriteBigEndian32(m_image.data() + kTimeStamp, timeStamp);
    std::memcpy(m_image.data() + kCreatorApp, "win ", 4);
    util::WriteBigEndian16(m_image.data() + kCreatorVersionMajor, 6);
    util::WriteBigEndian16(m_image.data() + kCreatorVersionMinor, 1);
    std::memcpy(m_image.data() + kCreatorOs, "Wi2k", 4);
    // Both sizes start equal. A later SetSize changes the current one alone, so the original keeps
    // the capacity at creation unless SetOriginalSize is called.
    util::WriteBigEndian64(m_image.data() + kOriginalSize, capacity);
    util::WriteBigEndian64(m_image.data() + kCurrentSize, capacity);
    SetGeometry(geometry);
    util::WriteBigEndian32(m_image.data() + kDiskType, diskType);
    SetUniqueId(uniqueId);
}

// The size is rounded up to a whole sector, so with 512-byte sectors 1000 is stored as 1024. The
// geometry is then worked out from the rounded value, which is why the size must be written first.
void vhd_footer_t::SetSize(uint64_t size) {
    util::WriteBigEndian64(m_image.data() + kCurrentSize, AlignUpToSector(size));
    UpdateGeometry();
}

void vhd_footer_t::SetOriginalSize(uint64_t size) {
    util::WriteBigEndian64(m_image.data() + kOriginalSize, size);
}

// Takes the size back out of the image, so it replaces a geometry given to Init or SetGeometry
// with the calculated one.
void vhd_footer_t::UpdateGeometry() {
    SetGeometry(CalcGeometry(GetCurrentSize()));
}

void vhd_footer_t::SetGeometry(const vhd_geometry_t& geometry) {
    util::WriteBigEndian16(m_image.data() + kCylinders, geometry.cylinders);
    m_image[kHeads] = geometry.heads;
    m_image[kSectorsPerTrack] = geometry.sectorsPerTrack;
}

void vhd_footer_t::SetDataOffset(uint64_t offset) {
    util::WriteBigEndian64(m_image.data() + kDataOffset, offset);
}

void vhd_footer_t::SetDiskType(uint32_t type) {
    util::WriteBigEndian32(m_image.data() + kDiskType, type);
}

void vhd_footer_t::SetUniqueId(const guid::guid_t& id) {
    // The id goes in as the bytes ToMsByteOrder returns, not through the big-endian helpers used
    // for the integer fields.
    const auto bytes = id.ToMsByteOrder();
    std::memcpy(m_image.data() + kUniqueId, bytes.data(), bytes.size());
}

std::string vhd_footer_t::GetCookie() const {
    return TextField(m_image, kCookie, 8);
}
uint32_t vhd_footer_t::GetFeatures() const {
    return util::ReadBigEndian32(m_image.data() + kFeatures);
}
uint16_t vhd_footer_t::GetVersionMajor() const {
    return util::ReadBigEndian16(m_image.data() + kVersionMajor);
}
uint16_t vhd_footer_t::GetVersionMinor() const {
    return util::ReadBigEndian16(m_image.data() + kVersionMinor);
}
vhd_geometry_t vhd_footer_t::GetGeometry() const {
    return {util::ReadBigEndian16(m_image.data() + kCylinders), m_image[kHeads], m_image[kSectorsPerTrack]};
}
uint32_t vhd_footer_t::GetTimeStamp() const {
    return util::ReadBigEndian32(m_image.data() + kTimeStamp);
}
guid::guid_t vhd_footer_t::GetUniqueId() const {
    return guid::guid_t::FromBytes(m_image.data() + kUniqueId, 16);
}
uint64_t vhd_footer_t::GetDataOffset() const {
    return util::ReadBigEndian64(m_image.data() + kDataOffset);
}
uint64_t vhd_footer_t::GetCurrentSize() const {
    return util::ReadBigEndian64(m_image.data() + kCurrentSize);
}
uint64_t vhd_footer_t::GetOriginalSize() const {
    return util::ReadBigEndian64(m_image.data() + kOriginalSize);
}
uint32_t vhd_footer_t::GetDiskType() const {
    return util::ReadBigEndian32(m_image.data() + kDiskType);
}
uint32_t vhd_footer_t::GetChecksum() const {
    return util::ReadBigEndian32(m_image.data() + kChecksum);
}
std::string vhd_footer_t::GetCreatorHostOs() const {
    return TextField(m_image, kCreatorOs, 4);
}
std::string vhd_footer_t::GetCreatorApplication() const {
    return TextField(m_image, kCreatorApp, 4);
}

// Copies the checksum field as it stands, so after a setter the output may not match its own
// checksum; Serialize is the form to write to a file.
void vhd_footer_t::ToDiskOrder(uint8_t* out) const {
    std::memcpy(out, m_image.data(), m_image.size());
}

void vhd_footer_t::Serialize(uint8_t* out) const {
    ToDiskOrder(out);
    // Works on the copy, which must therefore be filled first. The stale value already in the
    // field does not matter, as the sum leaves it out.
    util::WriteBigEndian32(out + kChecksum, vs_vhd_image_footer_t::ComputeChecksum(out));
}

// The stamp counts seconds from midnight of 1 January 2000 in local time, so the text depends on
// the zone of the machine that reads it. At UTC+1 that midnight is 946681200, and a stamp of 86400
// gives 946767600.
std::string vhd_footer_t::TimeStampToString() const {
    // 2000-01-01 00:00:00 as a wall clock, turned into seconds since 1970 by the local zone rules.
    constexpr std::time_t kWallClock2000 = 946684800;
    const std::time_t epoch2000 = util::LocalWallClockToUnix(kWallClock2000);
    return util::CTimeToString(epoch2000 + static_cast<std::time_t>(GetTimeStamp()));
}

uint32_t vs_vhd_image_footer_t::ComputeChecksum(const uint8_t* image) {
    return CalcChecksumWithoutField(image, kVhdFooterSize, kChecksum);
}

// Covers the identity of the footer only. Sizes and geometry are not examined, and the disk type
// and data offset are left to the loader of the dynamic header.
void vs_vhd_image_footer_t::Validate(const vhd_footer_t& footer) {
    if (footer.GetCookie() != "conectix")
        throw exc::runtime_exc_t("Invalid cookie: '%1'.", footer.GetCookie());
    const uint32_t features = footer.GetFeatures();
    if (features != 2 && features != 3)
        throw exc::runtime_exc_t("Unexpected VHD features mask: '%1'.", features);
    if (footer.GetVersionMajor() != 1 || footer.GetVersionMinor() != 0)
        throw exc::runtime_exc_t("Unsupported VHD version: '%1.%2'", footer.GetVersionMajor(),
                                 footer.GetVersionMinor());
}

boost::shared_ptr<vs_vhd_image_footer_t> vs_vhd_image_footer_t::Load(
    const filesys::filesys_object_ptr_t& file, uint32_t& footerSize, bool reserveCopy) {
    footerSize = kVhdFooterSize;
    // Chosen up front so that the handler of the second try names the copy that was being read.
    const char* context = reserveCopy ? "Failed to load reserve footer copy from VHD '%1'."
                                      : "Failed to load main footer copy from VHD '%1'.";
    uint64_t offset = 0;
    try {
        if (!reserveCopy) {
            const uint64_t size = file->GetSize();
            // Must precede the subtraction, which is unsigned and would wrap for a shorter file. A
            // file of 10240 bytes gives offset 9728.
            if (size < kVhdFooterSize)
                throw exc::runtime_exc_t("Invalid length of the VHD file: '%1'.", size);
            offset = size - kVhdFooterSize;
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to load main footer copy from VHD '%1'.", file->ToString(), e);
    }
    try {
        auto footer = boost::make_shared<vs_vhd_image_footer_t>();
        const uint32_t read = file->DoRead(offset, footer->Image().data(), kVhdFooterSize);
        // For the reserve copy no file size is checked beforehand, so a file that is too short
        // shows up here as a short read.
        if (read != kVhdFooterSize)
            throw exc::runtime_exc_t(
                "Failed to load VHD footer from offset '%1'. Only '%2' bytes were read instead of '%3'.",
                offset, read, kVhdFooterSize);
        // Comes before Validate, so the fields are judged only once the bytes are known to match
        // their checksum.
        if (footer->GetChecksum() != ComputeChecksum(footer->Image().data()))
            throw exc::runtime_exc_t("Declared and actual CRC are different.");
        Validate(*footer);
        return footer;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(context, file->ToString(), e);
    }
}

// Turns a short write into an exception, without a retry. The bytes already written stay in the
// file, so a caller that needs the old content must restore it.
void WriteWhole(const filesys::filesys_object_ptr_t& file, uint64_t offset, const void* data, uint32_t size) {
    const uint32_t written = file->DoWrite(offset, data, size);
    if (written != size) throw exc::runtime_exc_t("Only %1 of the %2 bytes were written.", written, size);
}

// Serialises into a local image, so the footer object is not changed and its own checksum field
// may differ from what is on disk.
void SaveFooter(const vhd_footer_t& footer, const filesys::filesys_object_ptr_t& file, uint64_t offset) {
    try {
        vhd_footer_t::image_t image;
        footer.Serialize(image.data());
        WriteWhole(file, offset, image.data(), kVhdFooterSize);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serial VHD footer. Offset: '%1'.", offset, e);
    }
}

// Zeros cannot be taken for a footer afterwards, because the cookie no longer reads "conectix".
void ClearFooterArea(const filesys::filesys_object_ptr_t& file, uint64_t offset) {
    try {
        const vhd_footer_t::image_t zeros{};
        WriteWhole(file, offset, zeros.data(), kVhdFooterSize);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to cleanup disk space allocated for footer. Offset: '%1'.", offset, e);
    }
}

std::string FooterToString(const vhd_footer_t& footer) {
    const vhd_geometry_t g = footer.GetGeometry();
    std::ostringstream out;
    // Heads and sectors are cast to unsigned because a byte-sized value would be streamed as a
    // character: 63 sectors would print as "?".
    out << " Disk ID                  : " << footer.GetUniqueId().ToString() << "\n"
        << " Disk current size        : " << footer.GetCurrentSize() << "\n"
        << " Disk original size       : " << footer.GetOriginalSize() << "\n"
        << " Disk creator OS          : " << footer.GetCreatorHostOs() << "\n"
        << " Disk creator application : " << footer.GetCreatorApplication() << "\n"
        << " Disk creation time       : " << footer.TimeStampToString()
        << " Disk geometry            : " << g.cylinders << " cylinders, " << static_cast<unsigned>(g.heads)
        << " heads, " << static_cast<unsigned>(g.sectorsPerTrack) << " sectors per track.\n";
    return out.str();
}

// An unarmed guard never touches the footer or the file. An armed one writes the footer as it
// stands at destruction, so changes made to the object in between reach the disk too.
CFooterMoveGuard::CFooterMoveGuard(bool armed, uint64_t oldOffset, vhd_footer_ptr_t footer,
                                   filesys::filesys_object_ptr_t file)
    : m_armed(armed), m_oldOffset(oldOffset), m_footer(std::move(footer)), m_file(std::move(file)) {}

// Rewrites the old place only; whatever was written at the new offset is left there.
CFooterMoveGuard::~CFooterMoveGuard() {
    if (!m_armed) return;
    try {
        SaveFooter(*m_footer, m_file, m_oldOffset);
    } catch (const std::exception& e) {
        // Logged and not rethrown: a destructor is noexcept by default, so an exception leaving it
        // would end the process, and this one may run while another exception is unwinding.
        logging::LogError("Failed to cancel VHD footer move.", e);
    }
}

}  // namespace disklib::vhd::detail
