#pragma once

#include <cstdint>
#include <string>

namespace mongo {

// What a driver client takes beyond its connection URI. A plain value, copied into every client
// made for a connection so that they all trust the same servers.
struct SClientOptions {
    // Trusted certificates for TLS when the URI names no CA file of its own: a PEM file and
    // directories of hashed certificates joined by ':'. Both empty: the driver's own default.
    std::string tlsTrustCaFile;
    std::string tlsTrustCaDir;
    // How long one read or write on the client's sockets may block, when the URI sets no
    // "socketTimeoutMS" of its own; 0 leaves the driver's default (five minutes).
    int32_t socketTimeoutMs = 0;

    bool HasTlsTrust() const { return !tlsTrustCaFile.empty() || !tlsTrustCaDir.empty(); }
};

}  // namespace mongo
