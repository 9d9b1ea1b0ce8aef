/*
 * Keeps the bytes of one typed key in its own secure array and copies, compares, wipes and
 * serializes them. Construction, CopyData and Clone all duplicate the bytes, so wiping one key
 * leaves its clones intact. The destructor wipes through Clear.
 */
#include "crypto/key.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"
#include "core/util/secure_zero.h"
#include "io/devices/exact_io.h"

namespace crypto {

std::string KeyTypeToString(EKeyType type) {
    switch (type) {
        case enPrivateKey:
            return "enPrivateKey";
        case enPublicKey:
            return "enPublicKey";
        case enAESIVKey:
            return "enAESIVKey";
        case enUnknownKey:
            return "enUnknownKey";
    }
    return std::to_string(static_cast<uint32_t>(type));
}

CKey::CKey(EKeyType type, const cnt::sec_byte_array_t& bytes)
    : m_type(type), m_data(boost::make_shared<cnt::sec_byte_array_t>(bytes.GetData(), bytes.size())) {}

CKey::~CKey() {
    Clear();
}

sec_byte_array_ptr CKey::CopyData() const {
    return boost::make_shared<cnt::sec_byte_array_t>(m_data->GetData(), m_data->size());
}

bool CKey::IsEqual(const key_ptr& other) const {
    if (!other || other->m_type != m_type) return false;
    return *other->m_data == *m_data;
}

void CKey::Clear() {
    // Makes a repeated call harmless, such as the destructor's after an explicit Clear.
    if (m_data->empty()) return;
    // Must come before clear(), which sets the size to 0 and would leave this call nothing to
    // overwrite.
    util::SecureZero(m_data->data(), m_data->size());
    // Releasing the block (the allocator wipes its whole capacity) leaves no key bytes behind.
    m_data->clear();
    m_data->shrink_to_fit();
    m_type = enUnknownKey;
}

key_ptr CKey::Clone() const {
    return boost::make_shared<CKey>(m_type, *m_data);
}

aes_key_iv_ptr CKey::ToAesKeyIv() const {
    try {
        // Thrown inside the try block, so a wrong type is reported with the same outer message as
        // a malformed blob.
        if (m_type != enAESIVKey)
            throw exc::runtime_exc_t("Unexpected key type: '%1'.", KeyTypeToString(m_type));
        return CAesKeyIVBlob::Deserialize(m_data);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to cast key blob to AES key.", e);
    }
}

void CKey::Serialize(io::io_dev_t& stream) const {
    io::WriteValueTo(stream, static_cast<uint32_t>(m_type));
    io::WriteValueTo(stream, util::checked_cast<uint32_t>(m_data->size()));
    // A key without bytes is written as its type and a zero count, 8 bytes in all.
    if (!m_data->empty()) io::WriteExactlyTo(stream, m_data->data(), m_data->size());
}

key_ptr CKey::Deserialize(io::io_dev_t& stream) {
    try {
        const auto type = static_cast<EKeyType>(io::ReadValueFrom<uint32_t>(stream));
        const uint32_t count = io::ReadValueFrom<uint32_t>(stream);
        const sec_byte_array_ptr bytes = ReadSecureBytes(stream, count);
        // The constructor copies the bytes once more; the array read here is a secure one too, so
        // neither copy lies in ordinary memory.
        return boost::make_shared<CKey>(type, *bytes);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to de-serialize encryption key from memory stream.", e);
    }
}

}  // namespace crypto
