/*
 * Computes MD5 through an OpenSSL digest context that the constructor prepares, Update feeds and
 * Final closes. The result of each OpenSSL digest call goes through COpenSslModule::CheckResult
 * with a message naming the step.
 */
#include "crypto/alglib/md5_lite_digest_engine.h"

#include "core/exc/internal_error.h"

namespace alglib::calc {

using crypto::openssl::COpenSslModule;

// Members are initialised in the order of their declaration, so the module is obtained before the
// algorithm is fetched.
CMd5LiteDigestEngine::CMd5LiteDigestEngine()
    : m_module(COpenSslModule::Instance()),
      m_md(EVP_MD_fetch(nullptr, "MD5", "fips=no")),
      m_ctx(EVP_MD_CTX_new()) {
    // A failed fetch or context shows up here.
    COpenSslModule::CheckResult(m_ctx ? EVP_DigestInit_ex(m_ctx.get(), m_md.get(), nullptr) : 0,
                                "MD5 digest engine: failed to initialize context");
}

void CMd5LiteDigestEngine::Update(const void* data, size_t size) {
    COpenSslModule::CheckResult(EVP_DigestUpdate(m_ctx.get(), data, size),
                                "MD5 digest engine: failed to update context");
}

ILiteDigestEngine::digest_t CMd5LiteDigestEngine::Final() {
    if (m_finished) throw exc::COrselInternalError("Cannot finish an already finished MD5 digest engine");
    // Set before the OpenSSL call, so that a failing finish uses the engine up as well.
    m_finished = true;
    COpenSslModule::CheckResult(EVP_DigestFinal_ex(m_ctx.get(), m_digest.data(), nullptr),
                                "MD5 digest engine: failed to generate final digest");
    return m_digest;
}

}  // namespace alglib::calc
