#include "tests/host/backup/demo_options.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace testhost {
namespace {

constexpr char kDefaultPasswordVariable[] = "ZU_MONGO_PASSWORD";

// Options that take a value, and switches.
const std::map<std::string, bool>& KnownOptions() {
    static const std::map<std::string, bool> options = {
        {"--library", true},
        {"--host", true},
        {"--port", true},
        {"--auth", true},
        {"--user", true},
        {"--password-env", true},
        {"--password-file", true},
        {"--tls", false},
        {"--tls-ca-file", true},
        {"--tls-cert-key-file", true},
        {"--tls-cert-key-password-env", true},
        {"--tls-cert-key-password-file", true},
        {"--tls-allow-invalid-certificates", false},
        {"--tls-allow-invalid-hostnames", false},
        {"--auth-db", true},
        {"--query-db", true},
        {"--start", true},
        {"--end", true},
        {"--chunk-size", true},
        {"--buffer-size", true},
        {"--prefix", true},
        {"--out", true},
        {"--summary-json", true},
        {"--quiet", false},
        {"--help", false},
    };
    return options;
}

uint64_t ParseUnsigned(const std::string& text, const std::string& what) {
    size_t used = 0;
    uint64_t value = 0;
    try {
        if (!text.empty() && text[0] != '-') value = std::stoull(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size()) throw std::invalid_argument(what + ": not a number: " + text);
    return value;
}

std::string StripLineEnd(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// A secret from the named variable or file; the variable's value must not be empty.
std::optional<std::string> ReadSecret(const std::map<std::string, std::string>& values,
                                      const std::string& envOption, const std::string& fileOption,
                                      const secret_sources_t& secrets) {
    const auto env = values.find(envOption);
    const auto file = values.find(fileOption);
    if (env != values.end() && file != values.end())
        throw std::invalid_argument(envOption + " and " + fileOption + " exclude each other");
    if (env != values.end()) {
        std::optional<std::string> value = secrets.getEnv(env->second);
        if (!value)
            throw std::invalid_argument(envOption + ": the environment variable " + env->second +
                                        " is not set");
        return value;
    }
    if (file != values.end()) return StripLineEnd(secrets.readFile(file->second));
    return std::nullopt;
}

}  // namespace

secret_sources_t secret_sources_t::System() {
    secret_sources_t sources;
    sources.getEnv = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    sources.readFile = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::invalid_argument("cannot read " + path);
        std::ostringstream content;
        content << in.rdbuf();
        if (in.bad()) throw std::invalid_argument("cannot read " + path);
        return content.str();
    };
    return sources;
}

uint64_t ParseByteCount(const std::string& text) {
    static const std::pair<const char*, uint64_t> kUnits[] = {{"GiB", 1ull << 30}, {"MiB", 1ull << 20},
                                                              {"KiB", 1ull << 10}, {"G", 1ull << 30},
                                                              {"M", 1ull << 20},   {"K", 1ull << 10}};
    for (const auto& [unit, factor] : kUnits) {
        const std::string suffix = unit;
        if (text.size() > suffix.size() && text.ends_with(suffix)) {
            const uint64_t count = ParseUnsigned(text.substr(0, text.size() - suffix.size()), "byte count");
            if (count > UINT64_MAX / factor) throw std::invalid_argument("byte count too large: " + text);
            return count * factor;
        }
    }
    return ParseUnsigned(text, "byte count");
}

uint64_t ParseOplogTs(const std::string& text) {
    const size_t colon = text.find(':');
    const uint64_t secs = ParseUnsigned(text.substr(0, colon), "timestamp seconds");
    const uint64_t inc =
        colon == std::string::npos ? 0 : ParseUnsigned(text.substr(colon + 1), "timestamp increment");
    if (secs > 0xFFFFFFFFu || inc > 0xFFFFFFFFu)
        throw std::invalid_argument("timestamp out of range: " + text);
    return OplogTs(static_cast<uint32_t>(secs), static_cast<uint32_t>(inc));
}

demo_options_t ParseDemoOptions(const std::vector<std::string>& args, const secret_sources_t& secrets) {
    std::map<std::string, std::string> values;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (const size_t eq = name.find('='); eq != std::string::npos && name.starts_with("--")) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "--password" || name == "-p" || name == "--tls-cert-key-password")
            throw std::invalid_argument(
                name +
                ": secrets are never taken on the command line, where other users can "
                "read them; use " +
                name + "-env VARIABLE or " + name + "-file PATH");
        const auto known = KnownOptions().find(name);
        if (known == KnownOptions().end()) throw std::invalid_argument("unknown option " + name);
        if (!known->second) {
            if (inlineValue) throw std::invalid_argument(name + " takes no value");
            values[name] = "";
            continue;
        }
        if (!inlineValue) {
            if (i + 1 == args.size()) throw std::invalid_argument(name + " needs a value");
            inlineValue = args[++i];
        }
        values[name] = *inlineValue;
    }

    demo_options_t options;
    auto has = [&](const char* name) { return values.count(name) != 0; };
    options.help = has("--help");
    if (options.help) return options;
    if (has("--library")) options.library = values["--library"];
    if (has("--out")) options.outDir = values["--out"];
    if (has("--summary-json")) options.summaryJson = values["--summary-json"];
    options.quiet = has("--quiet");

    connection_options_t& c = options.connection;
    if (has("--host")) c.host = values["--host"];
    if (has("--port")) {
        const uint64_t port = ParseUnsigned(values["--port"], "--port");
        if (port == 0 || port > 65535) throw std::invalid_argument("--port: not a port: " + values["--port"]);
        c.port = static_cast<uint32_t>(port);
    }
    if (has("--auth")) c.authMechanism = values["--auth"];
    if (c.authMechanism != "SCRAM-SHA-256" && c.authMechanism != "MONGODB-X509")
        throw std::invalid_argument("--auth: SCRAM-SHA-256 or MONGODB-X509, not " + c.authMechanism);
    c.tls = has("--tls");
    c.tlsAllowInvalidCertificates = has("--tls-allow-invalid-certificates");
    c.tlsAllowInvalidHostnames = has("--tls-allow-invalid-hostnames");
    if (has("--tls-ca-file")) c.tlsCaPem = secrets.readFile(values["--tls-ca-file"]);
    if (has("--tls-cert-key-file")) c.clientCertPem = secrets.readFile(values["--tls-cert-key-file"]);
    c.clientKeyPassword =
        ReadSecret(values, "--tls-cert-key-password-env", "--tls-cert-key-password-file", secrets);
    if (!c.tls && (!c.tlsCaPem.empty() || !c.clientCertPem.empty() || c.tlsAllowInvalidCertificates ||
                   c.tlsAllowInvalidHostnames))
        throw std::invalid_argument("the --tls-... options need --tls");
    if (has("--auth-db")) c.authDb = values["--auth-db"];
    if (has("--query-db")) c.queryDb = values["--query-db"];

    if (c.authMechanism == "MONGODB-X509") {
        if (!c.tls || c.clientCertPem.empty())
            throw std::invalid_argument("MONGODB-X509 needs --tls and --tls-cert-key-file");
        if (has("--user") || has("--password-env") || has("--password-file"))
            throw std::invalid_argument(
                "MONGODB-X509 takes no user name or password: the certificate names the user");
    } else if (!options.outDir.empty()) {
        if (!has("--user")) throw std::invalid_argument("SCRAM-SHA-256 needs --user");
        c.user = values["--user"];
        std::optional<std::string> password =
            ReadSecret(values, "--password-env", "--password-file", secrets);
        if (!password) password = secrets.getEnv(kDefaultPasswordVariable);
        if (!password)
            throw std::invalid_argument(std::string("no password: set ") + kDefaultPasswordVariable +
                                        ", or give --password-env VARIABLE or --password-file PATH");
        c.password = *password;
    }

    queue_options_t& q = options.queue;
    if (has("--start")) q.start = ParseOplogTs(values["--start"]);
    if (has("--end")) q.end = ParseOplogTs(values["--end"]);
    if ((q.start >> 32) >= (q.end >> 32))
        throw std::invalid_argument("--end must lie in a later second than --start");
    if (has("--chunk-size")) q.chunkMinSize = ParseByteCount(values["--chunk-size"]);
    if (q.chunkMinSize == 0) throw std::invalid_argument("--chunk-size must be at least one byte");
    if (has("--buffer-size")) q.bufferSize = ParseByteCount(values["--buffer-size"]);
    if (has("--prefix")) q.prefix = values["--prefix"];
    if (q.prefix.find('/') != std::string::npos)
        throw std::invalid_argument("--prefix: the files go into one folder, so the prefix holds no '/'");
    return options;
}

std::string DemoUsage() {
    return R"(Usage: zu_demo_host [options]

Loads libZuMongoPluginDll.so the way the backup agent does. With --out it backs up a range of
a MongoDB replica set's oplog into that folder, one .bson file per chunk, and prints a summary.
Without --out it only loads, initialises and releases the plug-in.

  --library PATH                 the plug-in library (default: the one built beside this program)
  --out DIR                      folder for the chunk files (created; existing files are kept)
  --summary-json PATH            also write the summary as JSON
  --quiet                        no line per file

Server:
  --host NAME                    default localhost
  --port N                       default the driver's (27017)
  --auth MECHANISM               SCRAM-SHA-256 (default) or MONGODB-X509
  --user NAME                    SCRAM user
  --password-env VARIABLE        the password is in this environment variable
  --password-file PATH           the password is this file's first line
                                 (neither: the variable ZU_MONGO_PASSWORD)
  --auth-db DB                   database of the user (default admin)
  --query-db DB                  database of the oplog (default local)
  --tls                          connect over TLS
  --tls-ca-file PATH             CA certificates (PEM) to trust (default: the system's)
  --tls-cert-key-file PATH       client certificate and key (PEM), for MONGODB-X509
  --tls-cert-key-password-env VARIABLE, --tls-cert-key-password-file PATH
                                 the client key's password
  --tls-allow-invalid-certificates, --tls-allow-invalid-hostnames
                                 weaken the server's certificate checks (tests only)

Range and chunks:
  --start SECS[:INC]             first oplog timestamp (default 0:0)
  --end SECS[:INC]               last oplog timestamp (default the largest)
  --chunk-size BYTES             minimum chunk size, e.g. 16MiB (default 16MiB)
  --buffer-size BYTES            plug-in buffer (default: the server's largest document size x 12)
  --prefix TEXT                  chunk file name prefix (default oplog_)

Passwords are never taken on the command line.
)";
}

}  // namespace testhost
