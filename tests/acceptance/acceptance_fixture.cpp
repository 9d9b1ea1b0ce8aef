#include "tests/acceptance/acceptance_fixture.h"

#include <filesystem>

namespace acceptance {
namespace {

// The base64 lines of the private keys inside a PEM text.
std::vector<std::string> KeyLines(const std::string& pem) {
    std::vector<std::string> lines;
    bool inKey = false;
    size_t start = 0;
    for (size_t end; (end = pem.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = pem.substr(start, end - start);
        if (line.rfind("-----BEGIN", 0) == 0)
            inKey = line.find("PRIVATE KEY") != std::string::npos;
        else if (line.rfind("-----END", 0) == 0)
            inKey = false;
        else if (inKey && line.size() > 16)
            lines.push_back(line);
    }
    return lines;
}

std::string ReadIfExists(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? testsupport::ReadFile(path.string()) : std::string();
}

}  // namespace

std::vector<testsupport::MongoOplogEntry> EntriesInRange(const std::vector<testsupport::MongoOplogEntry>& all,
                                                         uint64_t start, uint64_t end) {
    std::vector<testsupport::MongoOplogEntry> entries;
    for (const auto& entry : all)
        if (entry.ts >= start && entry.ts <= end) entries.push_back(entry);
    return entries;
}

std::string Concatenate(const std::vector<testsupport::MongoOplogEntry>& entries) {
    std::string bytes;
    for (const auto& entry : entries)
        bytes += entry.bson;
    return bytes;
}

AcceptanceTest::AcceptanceTest() {
    Secret(kPassword);
}

void AcceptanceTest::SetUp() {
    for (const char* name : testhost::kAllExportNames)
        if (!m_host.Library().Has(name)) GTEST_SKIP() << "the library does not export " << name << " yet";
    m_host.Init();
    // The plug-in's process log goes into the case's folder, with the driver's traffic.
    m_commands.InitMongoLog(m_dir / "plugin.log");
    // Certificate files of "AddConnection" go below the case's folder too. The plug-in takes its
    // configuration only from a file that root owns.
    if (plugintest::IsRoot()) {
        const std::string config = plugintest::InstallFile(
            m_dir, "plugin.conf",
            "isVerboseMongoDriverLogging=true\ntempDir=" + (m_dir / "plugin-tmp") + "\n");
        ASSERT_TRUE(m_commands.TryReloadConfig(config));
    }
}

testsupport::MongoTestServer& AcceptanceTest::StartServer(const testsupport::OplogGeneration& oplog,
                                                          bool tls) {
    testsupport::MongoServerOptions options;
    options.users.push_back(testsupport::MongoUser{kUser, kPassword, "admin", {"SCRAM-SHA-256"}});
    options.maxBsonObjectSize = kMaxBsonObjectSize;
    options.oplog = oplog;
    // Batches of a few hundred KiB, so that a range takes many getMore round trips.
    options.batchBytes = 256 << 10;
    options.firstBatchCount = 16;
    options.verbose = true;
    if (tls) {
        std::filesystem::create_directories(m_dir / "pki");
        m_certificates = testsupport::MakeTestCertificates(m_dir / "pki");
        options.tls =
            testsupport::MongoTlsOptions{m_certificates->serverPemFile, "", m_certificates->caFile, false};
        options.x509Users.push_back(m_certificates->clientSubject);
        for (const std::string& line : KeyLines(testsupport::ReadFile(m_certificates->clientPemFile)))
            Secret(line);
    }
    m_server = std::make_unique<testsupport::MongoTestServer>(options);
    return *m_server;
}

testhost::connection_options_t AcceptanceTest::Connection(bool tls, bool x509) const {
    testhost::connection_options_t c;
    c.host = m_server->Host();
    c.port = m_server->Port();
    if (x509) {
        c.authMechanism = "MONGODB-X509";
    } else {
        c.user = kUser;
        c.password = kPassword;
    }
    if (tls) {
        c.tls = true;
        c.tlsCaPem = testsupport::ReadFile(m_certificates->caFile);
        if (x509) c.clientCertPem = testsupport::ReadFile(m_certificates->clientPemFile);
    }
    return c;
}

std::string AcceptanceTest::AllLogs() const {
    std::string logs;
    for (const testhost::log_line_t& line : m_host.LogLines())
        logs += "host log " + std::to_string(line.level) + ": " + line.text + "\n";
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        if (entry.path().filename().string().rfind("plugin.log", 0) == 0)
            logs += "process log: " + ReadIfExists(entry.path());
    if (m_server) logs += "server: " + m_server->ServerLog();
    return logs;
}

void AcceptanceTest::TearDown() {
    const std::string logs = AllLogs();
    for (const std::string& secret : m_secrets)
        EXPECT_EQ(logs.find(secret), std::string::npos) << "a secret reached a log: " << secret;
}

}  // namespace acceptance
