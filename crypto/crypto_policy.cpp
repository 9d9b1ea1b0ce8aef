/*
 * Turns a processing switch and an optional target key set into a policy kind, and writes and
 * reads that policy. The kind is not stored: GetPolicy works it out from the two fields, and the
 * texts, the error message and the binary form all ask it. Deserialize goes the other way and
 * picks fields that yield the kind it read.
 */
#include "crypto/crypto_policy.h"

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "io/devices/binary_stream.h"
#include "io/devices/exact_io.h"

namespace crypto {

CCryptoPolicy::CCryptoPolicy(bool process, key_set_id_ptr target, bool auxFlag)
    : m_auxFlag(auxFlag), m_process(process), m_target(std::move(target)) {}

ECryptoPolicy CCryptoPolicy::GetPolicy() const {
    if (!m_process) return enNoCryptoProcessing;
    return m_target ? enCrypt : enDecrypt;
}

const CKeySetId& CCryptoPolicy::GetRequiredTargetKeySetId() const {
    // Looks at the pointer and not at the kind, so a policy with processing off still hands out a
    // target it was given.
    if (!m_target)
        throw exc::runtime_exc_t("Encryption key is not specified for crypto processing policy (type:'%1').",
                                 PolicyToString(GetPolicy()));
    return *m_target;
}

std::string CCryptoPolicy::PolicyToString(ECryptoPolicy policy) {
    switch (policy) {
        case enNoCryptoProcessing:
            return "enNoCryptoProcessing";
        case enDecrypt:
            return "enDecrypt";
        case enCrypt:
            return "enCrypt";
    }
    return std::to_string(static_cast<uint32_t>(policy));
}

std::string CCryptoPolicy::ToString() const {
    return FormatPlaceholders(
        "Policy: '%1', target keyset ID: '%2'",
        {PolicyToString(GetPolicy()), m_target ? m_target->ToString() : std::string("null")});
}

void CCryptoPolicy::Serialize(io::io_dev_t& stream) const {
    const ECryptoPolicy kind = GetPolicy();
    io::WriteValueTo(stream, static_cast<uint32_t>(kind));
    io::WriteValueTo(stream, m_auxFlag ? 1u : 0u);
    // enCrypt implies that a target is set, so the pointer needs no check. With processing off a
    // target is left out, and a round trip drops it.
    if (kind == enCrypt) m_target->Serialize(stream);
}

void CCryptoPolicy::Serialize(const boost::shared_ptr<io::io_dev_t>& device) const {
    io::binary_stream_tt stream(device);
    Serialize(stream);
}

CCryptoPolicy CCryptoPolicy::Deserialize(io::io_dev_t& stream) {
    try {
        const uint32_t kind = io::ReadValueFrom<uint32_t>(stream);
        const bool auxFlag = io::ReadValueFrom<uint32_t>(stream) != 0;
        switch (kind) {
            case enNoCryptoProcessing:
                return CCryptoPolicy(false, key_set_id_ptr(), auxFlag);
            case enDecrypt:
                return CCryptoPolicy(true, key_set_id_ptr(), auxFlag);
            // A kind of 5 also ends up as enCrypt, so writing that policy again stores 2.
            default:
                return CCryptoPolicy(true, CKeySetId::Deserialize(stream), auxFlag);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to deserialize crypto policy.", e);
    }
}

CCryptoPolicy CCryptoPolicy::Deserialize(const boost::shared_ptr<io::io_dev_t>& device) {
    io::binary_stream_tt stream(device);
    return Deserialize(stream);
}

}  // namespace crypto
