/*
 * Builds a throwaway certificate set in a given folder by running the openssl program: a
 * self-signed CA, then a server and a client certificate signed by it. The config file is written
 * first because each signing step reads its extension section from there, and the CA must exist
 * before the other two are issued. The returned structure holds paths to the results and the
 * client's subject as text.
 */
#include "tests/support/test_certificates.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace testsupport {
namespace {

// Extension sections for the three certificates; one file serves req and x509 alike.
const char kOpensslConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[client]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// The error text names argv[1], the openssl subcommand, so argv needs at least two elements.
std::string Run(const std::vector<std::string>& argv) {
    const CommandResult r = RunCommand(argv);
    if (r.exitCode != 0) throw std::runtime_error("MakeTestCertificates: " + argv[1] + " failed: " + r.err);
    return r.out;
}

// The CA has the same name in each run, so random serials make it unlikely that two runs yield the
// same issuer and serial pair. The range starts at 1, which keeps the number positive.
std::string Serial() {
    std::random_device rd;
    std::uniform_int_distribution<uint64_t> dist(1, (1ull << 62));
    return std::to_string(dist(rd));
}

// A key and a certificate signed by the CA, with the extensions of `section`.
void Issue(const std::string& dir, const std::string& name, const std::string& subject,
           const std::string& section, const std::string& config, const TestCertificates& ca) {
    // The first command makes an unencrypted key and a signing request; the second turns the
    // request into a certificate. Extensions are given at signing, through -extfile and
    // -extensions, so the request need not carry them.
    const std::string key = dir + "/" + name + ".key", csr = dir + "/" + name + ".csr";
    Run({"openssl", "req", "-new", "-config", config, "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", csr, "-subj", subject});
    Run({"openssl", "x509",        "-req",   "-in",        csr,
         "-CA",     ca.caFile,     "-CAkey", ca.caKeyFile, "-set_serial",
         Serial(),  "-days",       "30",     "-sha256",    "-extfile",
         config,    "-extensions", section,  "-out",       dir + "/" + name + ".crt"});
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("MakeTestCertificates: cannot write " + path);
}

// Joins certificate and key, in that order, for users that expect both in one file. Both must have
// been issued already, since ReadFile throws on a missing file.
std::string WritePem(const std::string& dir, const std::string& name) {
    const std::string pem = dir + "/" + name + ".pem";
    WriteText(pem, ReadFile(dir + "/" + name + ".crt") + ReadFile(dir + "/" + name + ".key"));
    return pem;
}

}  // namespace

TestCertificates MakeTestCertificates(const std::string& dir, const std::string& clientCommonName) {
    // The folder must exist: nothing here creates it, and the first write throws without it.
    const std::string config = dir + "/openssl.cnf";
    WriteText(config, kOpensslConfig);
    TestCertificates c;
    c.caFile = dir + "/ca.crt";
    c.caKeyFile = dir + "/ca.key";
    Run({"openssl",
         "req",
         "-x509",
         "-config",
         config,
         "-extensions",
         "ca",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         c.caKeyFile,
         "-out",
         c.caFile,
         "-days",
         "30",
         "-sha256",
         "-set_serial",
         Serial(),
         "-subj",
         "/O=Zu Test/CN=Zu Test CA"});
    Issue(dir, "server", "/O=Zu Test/CN=localhost", "server", config, c);
    // The common name becomes part of the -subj text, where a slash starts the next field.
    Issue(dir, "client", "/C=XX/O=Zu Test/OU=Clients/CN=" + clientCommonName, "client", config, c);
    c.serverCertFile = dir + "/server.crt";
    c.serverKeyFile = dir + "/server.key";
    c.serverPemFile = WritePem(dir, "server");
    c.clientCertFile = dir + "/client.crt";
    c.clientKeyFile = dir + "/client.key";
    c.clientPemFile = WritePem(dir, "client");
    // RFC 2253 order is the reverse of the -subj order: for the common name "alice" the text is
    // CN=alice,OU=Clients,O=Zu Test,C=XX.
    std::string subject =
        Run({"openssl", "x509", "-in", c.clientCertFile, "-noout", "-subject", "-nameopt", "RFC2253"});
    while (!subject.empty() && (subject.back() == '\n' || subject.back() == '\r'))
        subject.pop_back();
    const std::string prefix = "subject=";
    // The label is cut off only when it stands at the very start; otherwise the text is kept
    // whole.
    c.clientSubject = subject.rfind(prefix, 0) == 0 ? subject.substr(prefix.size()) : subject;
    return c;
}

}  // namespace testsupport
