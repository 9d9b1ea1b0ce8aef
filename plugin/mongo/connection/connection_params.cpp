#include "plugin/mongo/connection/connection_params.h"

#include <exception>

#include "cmdargs/command_args.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/secure_zero.h"
#include "plugin/mongo/connection/uri_text.h"

namespace mongo {
namespace {

constexpr char kScram[] = "SCRAM-SHA-256";
constexpr char kX509[] = "MONGODB-X509";
constexpr char kDefaultDatabase[] = "admin";
// X.509 users live in the virtual database "$external"; the server refuses them anywhere else.
constexpr char kX509AuthDatabase[] = "$external";

void AddFlagOption(std::string& uri, bool& hasOption, const pqx::CPQXCommandArgs& args,
                   const std::string& name) {
    if (args.GetBooleanOrDefault(name, false)) AddUriOption(uri, hasOption, name, "true");
}

CMongoDatabaseConnection::SDbParams Read(const pqx::CPQXCommandArgs& args, const std::string& defaultHost,
                                         temp_dir_slot_t& slot) {
    CMongoDatabaseConnection::SDbParams params;
    std::string& uri = params.uri;
    uri = "mongodb://";

    const std::string mechanism = args.GetStringOrDefault("authMechanism", kScram);
    if (mechanism == kScram) {
        const std::string user = args.GetStringArg("username");
        std::string password = args.GetStringArg("password");
        uri += EscapeUriSecret(user, "username") + ":" + EscapeUriSecret(password, "password") + "@";
        util::SecureZero(password.data(), password.size());
    }

    const std::string host = args.HasArgument("host") ? args.GetString("host") : defaultHost;
    const uint32_t port = args.GetUInt32OrDefault("port", 0);
    uri += FormatMessage("%1%2/", EscapeUriComponent(host),
                         port != 0 ? FormatMessage(":%1", port) : std::string());

    const bool tls = args.GetBooleanOrDefault("tlsEnabled", false);
    const std::string clientCert =
        args.HasArgument("x509ClientCertStr") ? args.GetStringArg("x509ClientCertStr") : "";

    bool supported = mechanism == kScram;
    if (mechanism == kX509) {
        if (!tls) throw exc::runtime_exc_t("TLS must be enabled in order to use X509 auth.");
        if (clientCert.empty()) throw exc::runtime_exc_t("X509 certificate is required for X509 auth.");
        supported = true;
    }

    bool hasOption = false;
    if (tls) {
        AddUriOption(uri, hasOption, "tls", "true");
        AddFlagOption(uri, hasOption, args, "tlsAllowInvalidCertificates");
        AddFlagOption(uri, hasOption, args, "tlsAllowInvalidHostnames");
        AddFlagOption(uri, hasOption, args, "tlsInsecure");
        const std::string caText = args.GetStringOrDefault("tlsCAStr", "");
        if (!caText.empty())
            AddUriOption(uri, hasOption, "tlsCAFile", WriteCertificateFile(slot, "ca.pem", caText));
        if (!clientCert.empty()) {
            AddUriOption(uri, hasOption, "tlsCertificateKeyFile",
                         WriteCertificateFile(slot, "x509_client.pem", clientCert));
        }
        if (args.HasArgument("x509ClientCertPass")) {
            AddUriOption(uri, hasOption, "tlsCertificateKeyFilePassword",
                         args.GetStringArg("x509ClientCertPass"), true);
        }
    }

    if (!supported) throw exc::runtime_exc_t("Unsupported auth-mechanism [%1].", mechanism);
    AddUriOption(uri, hasOption, "authMechanism", mechanism);
    const std::string defaultAuthDb = mechanism == kX509 ? kX509AuthDatabase : kDefaultDatabase;
    AddUriOption(uri, hasOption, "authSource",
                 args.HasArgument("auth_db") ? args.GetStringArg("auth_db") : defaultAuthDb);
    params.databaseName = args.HasArgument("query_db") ? args.GetStringArg("query_db") : kDefaultDatabase;
    params.instanceDir = slot;
    return params;
}

}  // namespace

CMongoDatabaseConnection::SDbParams ReadConnectionParams(const pqx::CPQXCommandArgs& arguments,
                                                         const std::string& defaultHost,
                                                         temp_dir_slot_t& slot) {
    const bool hadDirectory = static_cast<bool>(slot);
    try {
        return Read(arguments, defaultHost, slot);
    } catch (const std::exception& e) {
        // Certificate files written before the failure go with their directory.
        if (!hadDirectory) slot.reset();
        exc::RethrowWithTrace("Failed get parameters to add connection to mongo database.", e);
    }
}

}  // namespace mongo
