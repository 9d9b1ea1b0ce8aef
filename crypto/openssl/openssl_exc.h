#pragma once

#include <string>

#include "core/exc/runtime_exc.h"

namespace crypto::openssl {

// A failed OpenSSL call; the text carries the calling thread's OpenSSL error queue
// (COpenSslModule::ThrowLastError).
class COpenSslExc : public exc::runtime_exc_t {
public:
    explicit COpenSslExc(const std::string& message) : exc::runtime_exc_t(message) {}

    ZU_EXC_CLONEABLE(COpenSslExc)
};

}  // namespace crypto::openssl
