#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace ddboost {

// The library's connection configuration (ddp_connect_v1_cfg) for encrypted connections: 4264
// bytes, the user name in 32 bytes at 0 and the password in 64 bytes at 32 (no terminator needed),
// 32-bit words 1 (encryption type 1) or 2 at 100, 3 at 104, 16 at 4212 and 5 at 4216, zero
// elsewhere. It holds a password: the holder wipes it before it is freed.
struct connect_config_t {
    static constexpr size_t kSize = 4264;
    static constexpr size_t kMaxUserName = 32;
    static constexpr size_t kMaxPassword = 64;
    unsigned char bytes[kSize];
};

// A zero-filled record set for the user, password (the locale's multibyte forms) and encryption
// type. A user name over 32 bytes fails with exc::COrselInternalError "DDP connection username
// length exceeds the limit [32]", then a password over 64 bytes with "DDP connection password
// length exceeds the limit [64]"; the texts themselves are never named.
boost::shared_ptr<connect_config_t> CreateConnectConfig(const std::string& userName,
                                                        const std::string& password, int32_t encryptionType);

}  // namespace ddboost
