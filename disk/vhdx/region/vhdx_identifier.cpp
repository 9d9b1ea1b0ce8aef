/*
 * Keeps the first 520 bytes of a VHDX file as one raw image, the 8-byte signature followed by 256
 * creator units, and decodes it only when asked. Opening fills the image from the partition and
 * rejects it unless the signature matches. Creating starts from the constructor's image, sets the
 * creator and writes the slot. The creator accessors go through UTF-16LE units in the image, so
 * what is set is exactly what a later write stores.
 */
#include "disk/vhdx/region/vhdx_identifier.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/util/little_endian.h"

namespace disklib::vhdx::region {
namespace {

constexpr char kIdentifierSignature[8] = {'v', 'h', 'd', 'x', 'f', 'i', 'l', 'e'};
constexpr uint32_t kCreatorUnits = 256;
// The units follow the signature directly: 8 + 2 * 256 = 520, which is kImageSize.
constexpr uint32_t kCreatorOffset = 8;

}  // namespace

// A fresh object already has a valid signature and an empty creator, so it can be written without
// a read.
CVhdxIdentifier::CVhdxIdentifier() {
    std::memset(m_image, 0, sizeof(m_image));
    std::memcpy(m_image, kIdentifierSignature, sizeof(kIdentifierSignature));
}

boost::shared_ptr<CVhdxIdentifier> CVhdxIdentifier::Open(const base::partition_ptr_t& partition) {
    auto identifier = boost::make_shared<CVhdxIdentifier>();
    identifier->read(*partition);
    return identifier;
}

boost::shared_ptr<CVhdxIdentifier> CVhdxIdentifier::Create(const base::partition_ptr_t& partition) {
    auto identifier = boost::make_shared<CVhdxIdentifier>();
    identifier->SetCreator("Orsel Tarn");
    identifier->Write(*partition);
    return identifier;
}

// The image is overwritten before the signature is compared, so after a failed check the object
// holds the rejected bytes.
void CVhdxIdentifier::read(base::IVhdxPartition& partition) {
    // An empty or zero-filled start is what a creation cut short leaves (the identifier is written
    // last): said as such rather than as a read past the end or a damaged signature.
    const uint64_t size = partition.GetSize();
    if (size == 0)
        throw exc::runtime_exc_t("VHDx:CVhdxIdentifier.read: The file is empty: it is not a VHDX image.");
    if (size < kImageSize)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxIdentifier.read: The file holds only [%1] bytes: too few for a VHDX image.", size);
    partition.Read(0, m_image, kImageSize);
    if (std::memcmp(m_image, kIdentifierSignature, sizeof(kIdentifierSignature)) == 0) return;
    if (std::all_of(m_image, m_image + kImageSize, [](uint8_t b) { return b == 0; }))
        throw exc::runtime_exc_t(
            "VHDx:CVhdxIdentifier.read: The file starts with zeros where its VHDX identifier belongs: it is "
            "not a VHDX image, or one whose creation did not complete.");
    throw exc::runtime_exc_t("VHDx:CVhdxIdentifier.read: Bad file identifier signature");
}

void CVhdxIdentifier::Write(base::IVhdxPartition& partition) const {
    // Sized to the full slot and zeroed first, so bytes 520 to 65535 reach the file as zeros.
    std::vector<uint8_t> slot(GetSize(), 0);
    std::memcpy(slot.data(), m_image, kImageSize);
    partition.Write(0, slot.data(), static_cast<uint32_t>(slot.size()));
}

uint16_t CVhdxIdentifier::Unit(uint32_t index) const {
    return util::ReadLittleEndian16(m_image + kCreatorOffset + 2 * index);
}

uint32_t CVhdxIdentifier::GetCreatorLength() const {
    uint32_t length = 0;
    // The bound is tested first: a creator of 256 units has no terminating zero, and unit 256
    // would lie past the image.
    while (length < kCreatorUnits && Unit(length) != 0)
        ++length;
    return length;
}

std::string CVhdxIdentifier::GetCreator() const {
    const uint32_t length = GetCreatorLength();
    std::wstring text;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t unit = Unit(i);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < length && Unit(i + 1) >= 0xDC00 &&
            Unit(i + 1) < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second half is skipped
            // below.
            text += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (Unit(i + 1) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            text += static_cast<wchar_t>(0xFFFD);
        } else {
            text += static_cast<wchar_t>(unit);
        }
    }
    return ::WideToUtf8(text);
}

void CVhdxIdentifier::SetCreator(const std::string& creator) {
    // Converted before the image is touched, so invalid UTF-8 leaves the old creator in place.
    const std::wstring wide = ::Utf8ToWide(creator);
    // Clearing all units ends a shorter text with a zero and leaves nothing of a longer one behind
    // it.
    std::memset(m_image + kCreatorOffset, 0, 2 * kCreatorUnits);
    uint32_t units = 0;
    auto put = [&](uint32_t unit) {
        util::WriteLittleEndian16(m_image + kCreatorOffset + 2 * units, static_cast<uint16_t>(unit));
        ++units;
    };
    for (wchar_t c : wide) {
        const auto code = static_cast<uint32_t>(c);
        if (code > 0xFFFF) {
            // With 255 units used a pair would need 257, so the text ends here; later characters
            // are not tried even if they would fit.
            if (units + 2 > kCreatorUnits) break;
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            if (units + 1 > kCreatorUnits) break;
            put(code);
        }
    }
}

}  // namespace disklib::vhdx::region
