/*
 * Builds the fixed-layout connection record by writing words and credentials at byte offsets into
 * a zero-filled block, and ties its release to a wipe, so the password does not stay in freed
 * memory.
 */
#include "appliances/ddboost/errors/connect_config.h"

#include <cstring>

#include "core/exc/internal_error.h"
#include "core/util/secure_zero.h"

namespace ddboost {

namespace {

void StoreWord(connect_config_t& config, size_t offset, uint32_t value) {
    std::memcpy(config.bytes + offset, &value, sizeof(value));
}

void DeleteWiped(connect_config_t* config) {
    util::SecureZero(config->bytes, sizeof(config->bytes));
    delete config;
}

}  // namespace

boost::shared_ptr<connect_config_t> CreateConnectConfig(const std::string& userName,
                                                        const std::string& password, int32_t encryptionType) {
    // The wiping deleter is attached before anything is copied in, so a length failure below
    // releases the record the same way.
    boost::shared_ptr<connect_config_t> config(new connect_config_t{}, &DeleteWiped);
    StoreWord(*config, 4212, 16);
    StoreWord(*config, 4216, 5);
    StoreWord(*config, 100, encryptionType == 1 ? 1 : 2);
    StoreWord(*config, 104, 3);
    if (userName.size() > connect_config_t::kMaxUserName)
        throw exc::COrselInternalError("DDP connection username length exceeds the limit [{}]",
                                       connect_config_t::kMaxUserName);
    if (password.size() > connect_config_t::kMaxPassword)
        throw exc::COrselInternalError("DDP connection password length exceeds the limit [{}]",
                                       connect_config_t::kMaxPassword);
    // A 32-byte name fills bytes 0 to 31 and the password follows directly; a shorter name is
    // followed by the zeros already there.
    std::memcpy(config->bytes, userName.data(), userName.size());
    std::memcpy(config->bytes + 32, password.data(), password.size());
    return config;
}

}  // namespace ddboost
