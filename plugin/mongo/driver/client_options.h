#pragma once

#include <string>

namespace mongo {

// What a driver client takes beyond its connection URI. A plain value, copied into every client
// made for a connection so that they all trust the same servers.
struct SClientOptions {
    // Trusted certificates for TLS when the URI names no CA file of its own: a PEM file and
    // directories of hashed certificates joined by ':'. Both empty: the driver's own default.
    std::string tlsTrustCaFile;
    std::string tlsTrustCaDir;

    bool HasTlsTrust() const { return !tlsTrustCaFile.empty() || !tlsTrustCaDir.empty(); }
};

}  // namespace mongo
