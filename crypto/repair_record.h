#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "crypto/exact_bytes.h"
#include "crypto/key.h"
#include "crypto/key_set_id.h"
#include "io/devices/io_dev.h"

namespace crypto {

class CRestoreKeyRepairRec;
using repair_rec_ptr = boost::shared_ptr<CRestoreKeyRepairRec>;
using repair_rec_list_t = std::vector<repair_rec_ptr>;

// Ties a key set to one of its master key sets: the master's identifier and an opaque restore blob
// in secure memory, carried and written back unchanged.
//
// Binary form: uint32 16, the master identifier's 16 bytes, uint32 blob size n, the n blob bytes.
//
// Immutable after construction: any thread may read it, and several key sets may list it.
class CRestoreKeyRepairRec {
public:
    // Fails with "Master key id cannot be null" / "Restore blob cannot be null" for empty pointers.
    CRestoreKeyRepairRec(const key_set_id_ptr& masterId, const sec_byte_array_ptr& restoreBlob);

    const key_set_id_ptr& GetMasterKeySetId() const { return m_masterId; }
    const sec_byte_array_ptr& GetRestoreBlob() const { return m_blob; }

    // Failures carry "Failed to serialize keyset repair record from memory stream.".
    void Serialize(io::io_dev_t& stream) const;
    // Every byte must arrive; failures carry "Failed to de-serialize keyset repair record from memory
    // stream.". A record may name the null identifier.
    static repair_rec_ptr Deserialize(io::io_dev_t& stream);

private:
    key_set_id_ptr m_masterId;
    sec_byte_array_ptr m_blob;
};

// The key type that the key subtype byte of an RSA repair record stands for: 0 enPublicKey,
// 1 enAESIVKey; other values fail with "Unsupported RSA repair record key subtype: <n>".
EKeyType RsaRepairKeySubtypeToKeyType(uint8_t subtype);

}  // namespace crypto
