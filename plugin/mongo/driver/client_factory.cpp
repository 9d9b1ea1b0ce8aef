#include "plugin/mongo/driver/client_factory.h"

#include "core/exc/runtime_exc.h"
#include "plugin/mongo/driver/driver_error.h"
#include "plugin/mongo/driver/driver_init.h"

namespace mongo::driver {
namespace {

const char* OptionText(const mongoc_uri_t* uri, const char* option) {
    return mongoc_uri_get_option_as_utf8(uri, option, nullptr);
}

bool OptionFlag(const mongoc_uri_t* uri, const char* option) {
    return mongoc_uri_get_option_as_bool(uri, option, false);
}

// The URI's TLS settings with the trusted certificates put in place of the driver's default.
// Given these, the driver loads the file and the directories instead of OpenSSL's default paths.
void ApplyTlsTrust(mongoc_client_t* client, const mongoc_uri_t* uri, const SClientOptions& options) {
    const bool insecure = OptionFlag(uri, MONGOC_URI_TLSINSECURE);
    mongoc_ssl_opt_t tls = {};
    tls.pem_file = OptionText(uri, MONGOC_URI_TLSCERTIFICATEKEYFILE);
    tls.pem_pwd = OptionText(uri, MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD);
    tls.ca_file = options.tlsTrustCaFile.empty() ? nullptr : options.tlsTrustCaFile.c_str();
    tls.ca_dir = options.tlsTrustCaDir.empty() ? nullptr : options.tlsTrustCaDir.c_str();
    tls.weak_cert_validation = insecure || OptionFlag(uri, MONGOC_URI_TLSALLOWINVALIDCERTIFICATES);
    tls.allow_invalid_hostname = insecure || OptionFlag(uri, MONGOC_URI_TLSALLOWINVALIDHOSTNAMES);
    // The driver copies every text.
    mongoc_client_set_ssl_opts(client, &tls);
}

}  // namespace

uri_ptr_t ParseUri(const std::string& uri) {
    EnsureDriverInitialized();
    bson_error_t error;
    uri_ptr_t parsed(mongoc_uri_new_with_error(uri.c_str(), &error));
    if (!parsed) ThrowDriverError(error);
    return parsed;
}

std::string DisabledTlsChecks(const mongoc_uri_t* uri) {
    // The driver keeps option names in lower case; messages use the documented spelling.
    static constexpr struct {
        const char* option;
        const char* name;
    } kChecks[] = {
        {MONGOC_URI_TLSALLOWINVALIDCERTIFICATES, "tlsAllowInvalidCertificates"},
        {MONGOC_URI_TLSALLOWINVALIDHOSTNAMES, "tlsAllowInvalidHostnames"},
        {MONGOC_URI_TLSINSECURE, "tlsInsecure"},
    };
    std::string names;
    for (const auto& check : kChecks) {
        if (!OptionFlag(uri, check.option)) continue;
        if (!names.empty()) names += ", ";
        names += check.name;
    }
    return names;
}

client_ptr_t CreateClient(const std::string& uri, const SClientOptions& options) {
    const uri_ptr_t parsed = ParseUri(uri);
    if (options.socketTimeoutMs > 0 && !mongoc_uri_has_option(parsed.get(), MONGOC_URI_SOCKETTIMEOUTMS))
        mongoc_uri_set_option_as_int32(parsed.get(), MONGOC_URI_SOCKETTIMEOUTMS, options.socketTimeoutMs);
    bson_error_t error;
    client_ptr_t client(mongoc_client_new_from_uri_with_error(parsed.get(), &error));
    if (!client) ThrowDriverError(error);
    mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
    if (options.HasTlsTrust() && mongoc_uri_get_tls(parsed.get()) &&
        OptionText(parsed.get(), MONGOC_URI_TLSCAFILE) == nullptr)
        ApplyTlsTrust(client.get(), parsed.get(), options);
    return client;
}

}  // namespace mongo::driver
