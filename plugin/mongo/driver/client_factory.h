#pragma once

#include <string>

#include "plugin/mongo/driver/client_options.h"
#include "plugin/mongo/driver/driver_handles.h"

namespace mongo::driver {

// Parses a connection URI. The URI carries credentials, so a failure names the driver's reason
// but never the URI's text.
uri_ptr_t ParseUri(const std::string& uri);

// The TLS switches that turn off the checks of the server's identity and that the URI sets
// ("tlsAllowInvalidCertificates", "tlsAllowInvalidHostnames", "tlsInsecure"), joined by ", ";
// empty when the URI keeps every check.
std::string DisabledTlsChecks(const mongoc_uri_t* uri);

// A new driver client for the URI: with the options' trusted certificates when it asks for TLS
// and names no CA file. Clients are not thread-safe (see driver_handles.h).
client_ptr_t CreateClient(const std::string& uri, const SClientOptions& options);

}  // namespace mongo::driver
