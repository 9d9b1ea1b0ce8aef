#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/cnt/array.h"
#include "io/devices/io_dev.h"

namespace crypto {

// 16 raw bytes; byte 0 comes first in every form and is the most significant in the order.
struct SRawKeySetId {
    std::array<uint8_t, 16> bytes{};
};

class CKeySetId;
using key_set_id_ptr = boost::shared_ptr<CKeySetId>;

// The identifier of a key set: a plain 16-byte value. All zeros is the null identifier, "no key set".
// Texts: 32 lower-case hexadecimal digits. Binary form: uint32 16, then the 16 bytes. A value without
// locks: copy it freely.
class CKeySetId {
public:
    static constexpr size_t kSize = 16;

    CKeySetId() = default;  // the null identifier
    explicit CKeySetId(const SRawKeySetId& raw) : m_raw(raw) {}

    const SRawKeySetId& GetRaw() const { return m_raw; }

    static CKeySetId Null() { return CKeySetId(); }
    // The process-wide null constant.
    static const CKeySetId& GetNull();
    // The bytes the pointer points to, or the null constant's for an empty pointer.
    static const SRawKeySetId& RawOrNull(const key_set_id_ptr& id);

    bool IsNull() const;
    static bool IsNull(const CKeySetId& id) { return id.IsNull(); }
    // True for an empty pointer too.
    static bool IsNull(const key_set_id_ptr& id) { return !id || id->IsNull(); }

    static bool IsEqual(const CKeySetId& a, const CKeySetId& b);
    // Shared equality: an empty pointer and the null identifier are alike ("no key set").
    static bool IsEqual(const key_set_id_ptr& a, const key_set_id_ptr& b);
    static bool IsEqual(const CKeySetId& a, const key_set_id_ptr& b);
    bool operator==(const CKeySetId& other) const { return IsEqual(*this, other); }
    // Lexicographic over the unsigned bytes.
    bool operator<(const CKeySetId& other) const;

    std::string ToString() const { return ToString(m_raw); }
    static std::string ToString(const SRawKeySetId& raw);
    // Two characters per byte, each pair converted as strtoul (base 16) converts it; fails with
    // "Cannot decode keyset id from string '<text>' at location <2i>." for a pair it cannot take whole.
    static SRawKeySetId FromString(const std::string& text);

    static key_set_id_ptr Create(const SRawKeySetId& raw);
    static key_set_id_ptr CreateNull();
    // Empty for an empty pointer; otherwise the array must hold 16 bytes.
    static key_set_id_ptr FromBlob(const cnt::byte_array_ptr& blob);
    static key_set_id_ptr FromBytes(const void* data, size_t size);
    template <class Bytes>
    static key_set_id_ptr FromBytes(const Bytes& bytes) {
        return FromBytes(bytes.data(), bytes.size());
    }
    static cnt::byte_array_ptr ToBlob(const CKeySetId& id);

    static constexpr size_t GetSerializedSize() { return 4 + kSize; }
    // The binary form on any stream or device; each transfer is one device call that must move all
    // its bytes.
    static void Serialize(const SRawKeySetId& raw, io::io_dev_t& stream);
    void Serialize(io::io_dev_t& stream) const { Serialize(m_raw, stream); }
    // The length must be 16 and all 16 bytes must arrive; failures carry "Failed to deserialize keyset.".
    static key_set_id_ptr Deserialize(io::io_dev_t& stream);

    // The binary form on a one-way device, through a read or write adapter and a binary stream.
    // A short device fails as the stream forms do; on failure raw is left as it was.
    static void WriteToDevice(io::IWriteOnlyDev* device, const SRawKeySetId& raw);
    static void ReadFromDevice(io::IReadOnlyDev* device, SRawKeySetId& raw);

    // The 16 bytes alone, with one device call each.
    static size_t WriteRaw(const SRawKeySetId& raw, io::io_dev_t& device);
    static SRawKeySetId ReadRaw(io::io_dev_t& device);

private:
    SRawKeySetId m_raw;
};

// The order of shared identifiers: an empty pointer before every other; the rest by their bytes.
struct KeySetIdPtrLess {
    bool operator()(const key_set_id_ptr& a, const key_set_id_ptr& b) const;
};

}  // namespace crypto
