#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "crypto/key_set_id.h"
#include "io/devices/io_dev.h"

namespace crypto {

// What a component does to the data blocks that pass through it; derived from the policy's fields.
enum ECryptoPolicy : uint32_t {
    enNoCryptoProcessing = 0,
    enDecrypt = 1,
    enCrypt = 2,
};

// A crypto processing policy: nothing, decrypt, or encrypt for a target key set. A value: copy it
// freely (copies share the target identifier, which nobody changes).
//
// Binary form: uint32 kind, uint32 flag (1 or 0), and for kind 2 the target's binary form.
class CCryptoPolicy {
public:
    CCryptoPolicy() = default;
    CCryptoPolicy(bool process, key_set_id_ptr target, bool auxFlag);

    // enNoCryptoProcessing when processing is off (whatever the target), else enCrypt with a target
    // and enDecrypt without.
    ECryptoPolicy GetPolicy() const;
    bool IsProcessingEnabled() const { return m_process; }
    bool GetAuxFlag() const { return m_auxFlag; }
    key_set_id_ptr GetTargetKeySetId() const { return m_target; }
    // Fails with "Encryption key is not specified for crypto processing policy (type:'<name>')."
    const CKeySetId& GetRequiredTargetKeySetId() const;

    // "enNoCryptoProcessing", "enDecrypt", "enCrypt", or the decimal number of another value.
    static std::string PolicyToString(ECryptoPolicy policy);
    // "Policy: '<name>', target keyset ID: '<32 digits or null>'".
    std::string ToString() const;

    void Serialize(io::io_dev_t& stream) const;
    void Serialize(const boost::shared_ptr<io::io_dev_t>& device) const;
    // A kind other than 0 and 1 reads a target. Failures carry "Failed to deserialize crypto policy.".
    static CCryptoPolicy Deserialize(io::io_dev_t& stream);
    static CCryptoPolicy Deserialize(const boost::shared_ptr<io::io_dev_t>& device);

private:
    bool m_auxFlag = false;
    bool m_process = false;
    key_set_id_ptr m_target;
};

}  // namespace crypto
