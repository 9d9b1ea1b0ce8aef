/*
 * Turns a key and its IV into one flat byte array and back. Serialize writes a fixed header with
 * both lengths, then the key and the IV; Deserialize takes the lengths from the header and reads
 * the two arrays in the same order.
 */
#include "crypto/aes_key_iv_blob.h"

#include <array>
#include <boost/make_shared.hpp>
#include <cstdint>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "io/devices/exact_io.h"
#include "io/devices/mem_stream.h"

namespace crypto {

namespace {
using sec_stream_t = io::mem_stream_tt<cnt::sec_byte_array_t>;

// A null array counts as empty, so a missing key and a key of no bytes serialize alike.
size_t SizeOf(const sec_byte_array_ptr& bytes) {
    return bytes ? bytes->size() : 0;
}
}  // namespace

const char* CAesKeyIVBlob::GetKeyData() const {
    return m_key ? m_key->GetData() : nullptr;
}

const char* CAesKeyIVBlob::GetIVData() const {
    return m_iv ? m_iv->GetData() : nullptr;
}

sec_byte_array_ptr CAesKeyIVBlob::Serialize() const {
    const size_t keySize = SizeOf(m_key);
    const size_t ivSize = SizeOf(m_iv);
    // A 32-byte key with a 16-byte IV gives 26 + 32 + 16 = 74 bytes.
    auto blob = boost::make_shared<cnt::sec_byte_array_t>();
    // One block of the final size: growing would leave (wiped) copies of the key on the way.
    blob->reserve(kHeaderSize + keySize + ivSize);
    sec_stream_t stream(blob);
    io::WriteValueTo(stream, uint16_t{0});
    const std::array<char, 16> reserved{};
    io::WriteExactlyTo(stream, reserved.data(), reserved.size());
    io::WriteValueTo(stream, util::checked_cast<uint32_t>(keySize));
    io::WriteValueTo(stream, util::checked_cast<uint32_t>(ivSize));
    // The size is 0 for a null array too, so this test also guards the dereference.
    if (keySize != 0) io::WriteExactlyTo(stream, m_key->data(), keySize);
    if (ivSize != 0) io::WriteExactlyTo(stream, m_iv->data(), ivSize);
    return blob;
}

aes_key_iv_ptr CAesKeyIVBlob::Deserialize(const sec_byte_array_ptr& blob) {
    const size_t size = SizeOf(blob);
    try {
        // A null blob is read as an empty array, so it fails at the header, inside the try, with
        // the same trace as a short one.
        sec_stream_t stream(blob ? blob : boost::make_shared<cnt::sec_byte_array_t>());
        // The header is read whole before any field of it is used.
        std::array<char, kHeaderSize> header{};
        io::ReadExactlyFrom(stream, header.data(), header.size());
        uint32_t keySize = 0;
        uint32_t ivSize = 0;
        // The key length follows the uint16 and the 16 reserved bytes, at 2 + 16 = 18, and the IV
        // length 4 bytes later. memcpy takes both in host byte order and needs no alignment.
        std::memcpy(&keySize, header.data() + 18, sizeof(keySize));
        std::memcpy(&ivSize, header.data() + 22, sizeof(ivSize));
        sec_byte_array_ptr key = ReadSecureBytes(stream, keySize);
        sec_byte_array_ptr iv = ReadSecureBytes(stream, ivSize);
        return boost::make_shared<CAesKeyIVBlob>(key, iv);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to deserialize AES key/IV blob, specified data size: '%1'.", size, e);
    }
}

}  // namespace crypto
