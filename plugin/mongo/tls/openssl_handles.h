#pragma once

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace mongo::tls {

// Owners of the OpenSSL objects the trust code makes.
struct BioDeleter {
    void operator()(BIO* p) const noexcept { BIO_free(p); }
};
struct X509Deleter {
    void operator()(X509* p) const noexcept { X509_free(p); }
};
struct StoreDeleter {
    void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
};
using bio_ptr_t = std::unique_ptr<BIO, BioDeleter>;
using x509_ptr_t = std::unique_ptr<X509, X509Deleter>;
using store_ptr_t = std::unique_ptr<X509_STORE, StoreDeleter>;

// Whether a bundle location exists; what it holds is checked when it is read.
inline bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace mongo::tls
