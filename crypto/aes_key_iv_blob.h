#pragma once

#include <boost/shared_ptr.hpp>

#include "crypto/exact_bytes.h"

namespace crypto {

class CAesKeyIVBlob;
using aes_key_iv_ptr = boost::shared_ptr<CAesKeyIVBlob>;

// An AES key together with its initialisation vector, the content of an enAESIVKey key.
//
// Blob form (26 + k + v bytes): uint16 0, 16 reserved zero bytes, uint32 k, uint32 v, the k key bytes,
// the v IV bytes. The first 18 bytes are not examined when read.
//
// Immutable after construction (the arrays are shared with whoever gave them); no lock.
class CAesKeyIVBlob {
public:
    static constexpr size_t kHeaderSize = 26;

    CAesKeyIVBlob(const sec_byte_array_ptr& key, const sec_byte_array_ptr& iv) : m_key(key), m_iv(iv) {}

    const sec_byte_array_ptr& GetKey() const { return m_key; }
    const sec_byte_array_ptr& GetIV() const { return m_iv; }
    // The first byte, or null when there is none.
    const char* GetKeyData() const;
    const char* GetIVData() const;

    sec_byte_array_ptr Serialize() const;
    // The array must hold the header and all k + v bytes it announces; failures carry "Failed to
    // deserialize AES key/IV blob, specified data size: '<size>'.".
    static aes_key_iv_ptr Deserialize(const sec_byte_array_ptr& blob);

private:
    sec_byte_array_ptr m_key;
    sec_byte_array_ptr m_iv;
};

}  // namespace crypto
