#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace crypto::openssl {

// Owners of the OpenSSL objects that our code makes: each frees its object with OpenSSL's own
// function on every path.
struct BioDeleter {
    void operator()(BIO* p) const noexcept { BIO_free(p); }
};
struct X509Deleter {
    void operator()(X509* p) const noexcept { X509_free(p); }
};
struct StoreDeleter {
    void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
};
struct MdDeleter {
    void operator()(EVP_MD* p) const noexcept { EVP_MD_free(p); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
using bio_ptr_t = std::unique_ptr<BIO, BioDeleter>;
using x509_ptr_t = std::unique_ptr<X509, X509Deleter>;
using store_ptr_t = std::unique_ptr<X509_STORE, StoreDeleter>;
using md_ptr_t = std::unique_ptr<EVP_MD, MdDeleter>;
using md_ctx_ptr_t = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using pkey_ptr_t = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Whether a location exists; what it holds is checked when it is read.
inline bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace crypto::openssl
