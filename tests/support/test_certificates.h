#pragma once

#include <string>

namespace testsupport {

// A throwaway PKI made with the `openssl` command: a CA, a server certificate for "localhost" and
// 127.0.0.1, and a client certificate, all with EC P-256 keys. The *PemFile members hold the
// certificate followed by its key, as drivers take them for tlsCertificateKeyFile.
struct TestCertificates {
    std::string caFile;
    std::string caKeyFile;
    std::string serverCertFile;
    std::string serverKeyFile;
    std::string serverPemFile;
    std::string clientCertFile;
    std::string clientKeyFile;
    std::string clientPemFile;
    std::string clientSubject;  // RFC 2253, as MONGODB-X509 names the user
};

// Writes the files into `dir` (which must exist); throws when openssl fails.
TestCertificates MakeTestCertificates(const std::string& dir,
                                      const std::string& clientCommonName = "zu-test-client");

}  // namespace testsupport
