#pragma once

#include <optional>
#include <string>

#include "plugin/mongo/tls/tls_trust_store.h"

namespace mongo {

// The name of the file that carries the trust set to the driver, inside a connection's private
// directory.
inline constexpr char kTrustFileName[] = "trusted_ca.pem";

// The trust set of the sources (tls_trust_store.h) in the form the driver takes it: the stock
// driver builds its TLS context itself and, for a connection without a CA file, loads only
// OpenSSL's default verify paths. Handing it this file and these directories as its CA file and CA
// directory gives the context the whole trust set instead: the first bundle place that exists,
// then the default verify paths, then the first certificate of every extra text when that list is
// enabled (texts without one are skipped).
struct SDriverTrust {
    std::string pemText;  // the bundle file's certificates, OpenSSL's default file, the extras
    std::string caDirs;   // hashed certificate directories joined by ':'
};

// The trust set, in that order; nothing when the driver's own default trusts the same (no bundle
// file, the bundle directory is OpenSSL's default one, the extra list disabled). When the bundle
// file cannot be loaded as certificates the set is that file alone, so that the connection fails
// rather than trust something else. Fails when a file that exists cannot be read.
std::optional<SDriverTrust> ComputeDriverTrust(const STlsTrustSources& sources = GetTlsTrustSources());

}  // namespace mongo
