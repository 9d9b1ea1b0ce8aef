/*
 * Converts a key set repair record to and from its length-prefixed binary form and maps the key
 * subtype byte of RSA repair records to a key type. Deserialize reads the fields in the order in
 * which Serialize writes them, so the two must change together.
 */
#include "crypto/repair_record.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"
#include "io/devices/exact_io.h"

namespace crypto {

CRestoreKeyRepairRec::CRestoreKeyRepairRec(const key_set_id_ptr& masterId,
                                           const sec_byte_array_ptr& restoreBlob)
    : m_masterId(masterId), m_blob(restoreBlob) {
    // Serialize dereferences both pointers without a test and relies on these checks.
    if (!m_masterId) throw exc::runtime_exc_t("Master key id cannot be null");
    if (!m_blob) throw exc::runtime_exc_t("Restore blob cannot be null");
}

// A blob of 5 bytes gives 4 + 16 + 4 + 5 = 29 bytes in the stream.
void CRestoreKeyRepairRec::Serialize(io::io_dev_t& stream) const {
    try {
        io::WriteValueTo(stream, static_cast<uint32_t>(CKeySetId::kSize));
        io::WriteExactlyTo(stream, m_masterId->GetRaw().bytes.data(), CKeySetId::kSize);
        // The length field has 32 bits, so the size goes through a checked conversion before it is
        // written.
        io::WriteValueTo(stream, util::checked_cast<uint32_t>(m_blob->size()));
        if (!m_blob->empty()) io::WriteExactlyTo(stream, m_blob->data(), m_blob->size());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize keyset repair record from memory stream.", e);
    }
}

repair_rec_ptr CRestoreKeyRepairRec::Deserialize(io::io_dev_t& stream) {
    try {
        const uint32_t idSize = io::ReadValueFrom<uint32_t>(stream);
        // Checked before the identifier is read, because the buffer below has a fixed size.
        if (idSize != CKeySetId::kSize)
            throw exc::runtime_exc_t("The size of the serialized keyset id is unexpected (%1).",
                                     static_cast<int32_t>(idSize));
        SRawKeySetId raw;
        io::ReadExactlyFrom(stream, raw.bytes.data(), CKeySetId::kSize);
        const uint32_t blobSize = io::ReadValueFrom<uint32_t>(stream);
        sec_byte_array_ptr blob = ReadSecureBytes(stream, blobSize);
        return boost::make_shared<CRestoreKeyRepairRec>(CKeySetId::Create(raw), blob);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to de-serialize keyset repair record from memory stream.", e);
    }
}

EKeyType RsaRepairKeySubtypeToKeyType(uint8_t subtype) {
    switch (subtype) {
        case 0:
            return enPublicKey;
        case 1:
            return enAESIVKey;
        default:
            // The conversion to unsigned makes the message show a number, where a uint8_t could be
            // printed as a character.
            throw exc::runtime_exc_t("Unsupported RSA repair record key subtype: %1", unsigned{subtype});
    }
}

}  // namespace crypto
