#pragma once

#include <string>

namespace mongo {

class CExtraTrustedCerts;

// Where the trust of a TLS connection that names no CA file comes from: the system's CA bundle
// (the first of the three places that exists), OpenSSL's default verify paths, and the extra
// trusted certificates when that list is enabled. ComputeDriverTrust (driver_trust.h) turns them
// into what the driver loads.
struct STlsTrustSources {
    std::string bundleFile = "/etc/pki/tls/certs/ca-bundle.crt";
    std::string secondBundleFile = "/var/lib/ca-certificates/ca-bundle.pem";
    std::string bundleDirectory = "/etc/ssl/certs";
    const CExtraTrustedCerts* extraCerts;  // the process-wide list unless replaced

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

}  // namespace mongo
