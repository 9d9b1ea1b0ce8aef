#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/exact_bytes.h"
#include "io/devices/io_dev.h"

namespace crypto {

enum EKeyType : uint32_t {
    enPrivateKey = 0,
    enPublicKey = 1,
    enAESIVKey = 2,      // the bytes are an AES key/IV blob
    enUnknownKey = 101,  // also the type of a key whose bytes were wiped
};

// "enPrivateKey", "enPublicKey", "enAESIVKey", "enUnknownKey", or the value in decimal.
std::string KeyTypeToString(EKeyType type);

class CKey;
using key_ptr = boost::shared_ptr<CKey>;

// One piece of key material of a key set: a type and bytes that live only in secure memory.
//
// Binary form: uint32 type, uint32 byte count n, the n bytes.
//
// No lock of its own: a key may be listed by several key sets, and Clear on it is seen by all of
// them; callers that share a key between threads guard it themselves.
class CKey {
public:
    // Holds a copy of the bytes.
    CKey(EKeyType type, const cnt::sec_byte_array_t& bytes);
    ~CKey();
    CKey(const CKey&) = delete;
    CKey& operator=(const CKey&) = delete;

    EKeyType GetType() const { return m_type; }
    // Every key counts as secret.
    bool IsSecret() const { return true; }
    const cnt::sec_byte_array_t& GetData() const { return *m_data; }
    sec_byte_array_ptr CopyData() const;

    // Same type, same byte count and bytes; an empty pointer is never equal.
    bool IsEqual(const key_ptr& other) const;
    // A key with bytes ends up with none (the storage wiped and released) and type enUnknownKey;
    // a key without bytes is left as it is.
    void Clear();
    key_ptr Clone() const;

    // The bytes read as an AES key/IV blob; the type must be enAESIVKey. Failures carry
    // "Failed to cast key blob to AES key.".
    aes_key_iv_ptr ToAesKeyIv() const;

    void Serialize(io::io_dev_t& stream) const;
    // Every byte must arrive; failures carry "Failed to de-serialize encryption key from memory
    // stream.". The type is not checked: any value becomes the key's type.
    static key_ptr Deserialize(io::io_dev_t& stream);

private:
    EKeyType m_type;
    sec_byte_array_ptr m_data;  // never empty
};

}  // namespace crypto
