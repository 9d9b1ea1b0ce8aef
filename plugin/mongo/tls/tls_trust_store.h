#pragma once

#include <openssl/ssl.h>

#include <string>

namespace mongo {

class CExtraTrustedCerts;

// Where the trust of a TLS connection that names no CA file comes from: the system's CA bundle
// (the first of the three places that exists), OpenSSL's default verify paths, and the extra
// trusted certificates when that list is enabled.
struct STlsTrustSources {
    std::string bundleFile = "/etc/pki/tls/certs/ca-bundle.crt";
    std::string secondBundleFile = "/var/lib/ca-certificates/ca-bundle.pem";
    std::string bundleDirectory = "/etc/ssl/certs";
    const CExtraTrustedCerts* extraCerts;  // the process-wide list unless replaced
    int (*setDefaultVerifyPaths)(SSL_CTX*) = &SSL_CTX_set_default_verify_paths;

    STlsTrustSources();
};

// The sources the plug-in uses: the system's, unless a test replaced them.
const STlsTrustSources& GetTlsTrustSources();

// Replaces the sources for its lifetime. Tests only: made and destroyed while no connection is
// being made.
class CScopedTlsTrustSources {
public:
    explicit CScopedTlsTrustSources(const STlsTrustSources& sources);
    ~CScopedTlsTrustSources();
    CScopedTlsTrustSources(const CScopedTlsTrustSources&) = delete;
    CScopedTlsTrustSources& operator=(const CScopedTlsTrustSources&) = delete;

private:
    const STlsTrustSources* m_previous;
    STlsTrustSources m_sources;
};

// The trust hook: sets up the certificate store of a new TLS context. Loads the first existing of
// the bundle file, the second bundle file and the bundle directory (or OpenSSL's default verify
// paths when none exists), then the default verify paths as well, then the first certificate of
// every text of the extra list when it is enabled. Returns 1, or the result of the failing
// OpenSSL call. Texts that hold no certificate are skipped. Runs on any thread.
int LoadTlsTrustStore(SSL_CTX* context);
int LoadTlsTrustStore(SSL_CTX* context, const STlsTrustSources& sources);

}  // namespace mongo
