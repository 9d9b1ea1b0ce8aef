#pragma once

#include <boost/shared_ptr.hpp>

#include "crypto/alglib/lite_digest_engine.h"
#include "crypto/openssl/openssl_handles.h"
#include "crypto/openssl/openssl_module.h"

namespace alglib::calc {

// MD5 (RFC 1321) of all updated bytes, over OpenSSL's EVP interface with the algorithm fetched from a
// non-FIPS provider. Holds the process-wide module, so OpenSSL is started before the first engine
// works. One thread at a time; callers keep engines as local objects.
class CMd5LiteDigestEngine : public ILiteDigestEngine {
public:
    // Failures: "MD5 digest engine: failed to initialize context".
    CMd5LiteDigestEngine();

    // Failures: "MD5 digest engine: failed to update context".
    void Update(const void* data, size_t size) override;
    // Once: a second call fails with exc::COrselInternalError "Cannot finish an already finished MD5
    // digest engine"; a call that failed in OpenSSL cannot be retried.
    digest_t Final() override;

private:
    boost::shared_ptr<crypto::openssl::COpenSslModule> m_module;
    crypto::openssl::md_ptr_t m_md;
    crypto::openssl::md_ctx_ptr_t m_ctx;
    digest_t m_digest{};
    bool m_finished = false;
};

}  // namespace alglib::calc
