/*
 * Converts a 16-byte identifier between raw bytes, hexadecimal text, memory blobs and a
 * length-prefixed stream form, and defines how identifiers compare. Blobs pass through FromBytes
 * to Create, so a wrong length is refused before anything is copied. The device forms wrap the
 * device in a binary stream and reuse Serialize and Deserialize. Equality treats an empty pointer
 * and the all-zero value as alike, while the pointer order keeps them apart.
 */
#include "crypto/key_set_id.h"

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "io/devices/binary_stream.h"
#include "io/devices/dev_adapters.h"
#include "io/devices/exact_io.h"

namespace crypto {

namespace {

// Fixed at 32 bits because Deserialize reads a uint32_t and GetSerializedSize counts four bytes
// for the prefix.
constexpr uint32_t kLengthField = CKeySetId::kSize;
const CKeySetId g_null;

void ThrowBlobLength(const char* format, size_t size) {
    throw exc::runtime_exc_t(format, size, CKeySetId::kSize);
}

}  // namespace

const CKeySetId& CKeySetId::GetNull() {
    return g_null;
}

// For a non-empty pointer the reference points into the object it owns, so the caller must keep
// that object alive while using the result.
const SRawKeySetId& CKeySetId::RawOrNull(const key_set_id_ptr& id) {
    return id ? id->GetRaw() : g_null.GetRaw();
}

bool CKeySetId::IsNull() const {
    return IsEqual(*this, g_null);
}

bool CKeySetId::IsEqual(const CKeySetId& a, const CKeySetId& b) {
    return a.m_raw.bytes == b.m_raw.bytes;
}

bool CKeySetId::IsEqual(const key_set_id_ptr& a, const key_set_id_ptr& b) {
    const bool aNull = IsNull(a);
    const bool bNull = IsNull(b);
    // Past this line neither pointer can be empty, which makes the dereferences below valid.
    if (aNull || bNull) return aNull == bNull;
    return IsEqual(*a, *b);
}

bool CKeySetId::IsEqual(const CKeySetId& a, const key_set_id_ptr& b) {
    const bool aNull = a.IsNull();
    const bool bNull = IsNull(b);
    if (aNull || bNull) return aNull == bNull;
    return IsEqual(a, *b);
}

bool CKeySetId::operator<(const CKeySetId& other) const {
    // memcmp compares bytes as unsigned, so 0x80 sorts after 0x7f.
    return std::memcmp(m_raw.bytes.data(), other.m_raw.bytes.data(), kSize) < 0;
}

std::string CKeySetId::ToString(const SRawKeySetId& raw) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * kSize);
    for (const uint8_t byte : raw.bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

SRawKeySetId CKeySetId::FromString(const std::string& text) {
    SRawKeySetId raw;
    for (size_t i = 0; i < kSize; ++i) {
        const size_t at = 2 * i;
        char pair[3] = {};
        // An incomplete pair stays empty and fails the check below: with 31 characters, the pair
        // at 30 would need 32.
        if (at + 2 <= text.size()) std::memcpy(pair, text.data() + at, 2);
        char* end = nullptr;
        const unsigned long value = std::strtoul(pair, &end, 16);
        // Both characters must be consumed; for "0z" strtoul stops after the zero.
        if (end != pair + 2)
            throw exc::runtime_exc_t("Cannot decode keyset id from string '%1' at location %2.", text, at);
        raw.bytes[i] = static_cast<uint8_t>(value & 0xFF);
    }
    return raw;
}

key_set_id_ptr CKeySetId::Create(const SRawKeySetId& raw) {
    return boost::make_shared<CKeySetId>(raw);
}

key_set_id_ptr CKeySetId::CreateNull() {
    return boost::make_shared<CKeySetId>();
}

key_set_id_ptr CKeySetId::FromBlob(const cnt::byte_array_ptr& blob) {
    if (!blob) return key_set_id_ptr();
    // FromBytes checks the length again, but its message lacks the blank after the parenthesis,
    // and the tests compare both texts exactly.
    if (blob->size() != kSize)
        ThrowBlobLength(
            "Cannot initialize keyset id by blob: unexpected length of the blob '%1' ( expected: '%2').",
            blob->size());
    return FromBytes(blob->data(), blob->size());
}

key_set_id_ptr CKeySetId::FromBytes(const void* data, size_t size) {
    if (size != kSize)
        ThrowBlobLength(
            "Cannot initialize keyset id by blob: unexpected length of the blob '%1' (expected: '%2').",
            size);
    SRawKeySetId raw;
    std::memcpy(raw.bytes.data(), data, kSize);
    return Create(raw);
}

cnt::byte_array_ptr CKeySetId::ToBlob(const CKeySetId& id) {
    return cnt::MakeSharedArray(id.m_raw.bytes.data(), kSize);
}

void CKeySetId::Serialize(const SRawKeySetId& raw, io::io_dev_t& stream) {
    io::WriteValueTo(stream, kLengthField);
    io::WriteExactlyTo(stream, raw.bytes.data(), kSize);
}

key_set_id_ptr CKeySetId::Deserialize(io::io_dev_t& stream) {
    try {
        const uint32_t length = io::ReadValueFrom<uint32_t>(stream);
        // Checked before the payload is read. The message prints the length as signed, so
        // 0xffffffff appears as -1.
        if (length != kLengthField)
            throw exc::runtime_exc_t(
                "Serialized size of the SRawKeySetId is unexpected (%1). Expected size: '%2'.",
                static_cast<int32_t>(length), kSize);
        // All 16 bytes or a failure: a stream that ends early must not make an identifier of zeros.
        SRawKeySetId raw;
        io::ReadExactlyFrom(stream, raw.bytes.data(), kSize);
        return Create(raw);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to deserialize keyset.", e);
    }
}

void CKeySetId::WriteToDevice(io::IWriteOnlyDev* device, const SRawKeySetId& raw) {
    io::binary_stream_tt stream(boost::make_shared<io::io_dev_write_adapter_t<io::IWriteOnlyDev>>(device));
    Serialize(raw, stream);
}

void CKeySetId::ReadFromDevice(io::IReadOnlyDev* device, SRawKeySetId& raw) {
    io::binary_stream_tt stream(boost::make_shared<io::io_dev_read_adapter_t<io::IReadOnlyDev>>(device));
    // The assignment runs only after Deserialize has returned, so an exception leaves the caller's
    // value untouched.
    raw = Deserialize(stream)->GetRaw();
}

size_t CKeySetId::WriteRaw(const SRawKeySetId& raw, io::io_dev_t& device) {
    // The device's own count is returned; unlike ReadRaw, a short transfer is left for the caller
    // to notice.
    return device.Write(raw.bytes.data(), kSize);
}

SRawKeySetId CKeySetId::ReadRaw(io::io_dev_t& device) {
    SRawKeySetId raw;
    io::ReadExactlyFrom(device, raw.bytes.data(), kSize);
    return raw;
}

bool KeySetIdPtrLess::operator()(const key_set_id_ptr& a, const key_set_id_ptr& b) const {
    // Two empty pointers yield false, as a strict ordering requires.
    if (!a || !b) return !a && b;
    return *a < *b;
}

}  // namespace crypto
