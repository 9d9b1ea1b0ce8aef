/*
 * Gives TLS tests throwaway certificates and a way to ask whether a context trusts one, without a
 * handshake. Certificates pass between the steps as files: a CA is made in its own folder, its key
 * can sign a further certificate through the openssl tool, and the check reads a PEM file against
 * the certificate store of a context that the test has filled.
 */
#pragma once

// Certificate authorities and certificate checks for the TLS tests (header only).

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace mongo::testing {

// One CA of its own with a server certificate ("localhost", 127.0.0.1) and a client certificate.
struct test_ca_t {
    testsupport::TestCertificates files;
    std::string caPem;  // the CA certificate's text
};

// The name becomes the subfolder, so CAs sharing one temporary folder need different names: "a"
// puts its files below "a" and passes on "a-client".
inline test_ca_t MakeTestCa(const testsupport::TempDir& dir, const std::string& name) {
    const std::string folder = dir / name;
    std::filesystem::create_directories(folder);
    test_ca_t ca;
    ca.files = testsupport::MakeTestCertificates(folder, name + "-client");
    ca.caPem = testsupport::ReadFile(ca.files.caFile);
    return ca;
}

// A certificate for another host name, signed by the CA.
inline std::string IssueForOtherHost(const test_ca_t& ca, const std::string& dir) {
    // The file names are fixed, so a second call with the same folder overwrites the first
    // certificate.
    const std::string config = dir + "/other.cnf";
    {
        std::FILE* f = std::fopen(config.c_str(), "w");
        // The alternative name is what makes the certificate wrong for "localhost", although its
        // chain is valid. "CN = unused" gives way to the -subj argument below.
        std::fputs(
            "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n[server]\n"
            "basicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:other.example\n",
            f);
        // Closing flushes the text, which the openssl commands then read by file name.
        std::fclose(f);
    }
    const std::string key = dir + "/other.key", csr = dir + "/other.csr", crt = dir + "/other.crt";
    // The key stays unencrypted (-nodes), so no command stops to ask for a passphrase.
    testsupport::RunCommand({"openssl", "req", "-new", "-config", config, "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", csr, "-subj",
                             "/O=Zu Test/CN=other.example"});
    // Signing takes its extensions from the [server] section of the configuration, not from the
    // request; without the two options the alternative name would be lacking.
    testsupport::RunCommand(
        {"openssl",          "x509",        "-req", "-in",   csr,  "-CA",     ca.files.caFile, "-CAkey",
         ca.files.caKeyFile, "-set_serial", "7",    "-days", "30", "-sha256", "-extfile",      config,
         "-extensions",      "server",      "-out", crt});
    const std::string pem = dir + "/other.pem";
    std::FILE* f = std::fopen(pem.c_str(), "w");
    const std::string text = testsupport::ReadFile(crt) + testsupport::ReadFile(key);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return pem;
}

struct ssl_ctx_deleter_t {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
using ssl_ctx_ptr_t = std::unique_ptr<SSL_CTX, ssl_ctx_deleter_t>;

// A new context trusts no CA, so Verifies fails on it until the test loads some.
inline ssl_ctx_ptr_t NewContext() {
    return ssl_ctx_ptr_t(SSL_CTX_new(TLS_client_method()));
}

// Whether the certificate in the file chains to what the context trusts.
inline bool Verifies(SSL_CTX* context, const std::string& certFile) {
    std::FILE* f = std::fopen(certFile.c_str(), "r");
    if (f == nullptr) return false;
    // Takes the first certificate and skips other PEM blocks, so a file that also holds the key
    // works.
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (cert == nullptr) return false;
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    // No intermediates are supplied, so the issuer must come from the context's store, which stays
    // owned by the context. Host names are not compared: a certificate from IssueForOtherHost
    // passes once its CA is trusted.
    bool ok = X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(context), cert, nullptr) == 1 &&
              X509_verify_cert(check) == 1;
    X509_STORE_CTX_free(check);
    X509_free(cert);
    return ok;
}

}  // namespace mongo::testing
