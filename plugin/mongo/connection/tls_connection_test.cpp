// TLS connections through the real C driver against the wire-protocol test server: X.509 logins,
// certificate files, host-name checks and the extra trusted certificates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "io/testing/log_lines.h"
#include "plugin/mongo/connection/mongo_cursor.h"
#include "plugin/mongo/connection/mongo_database_connection.h"
#include "plugin/mongo/testing/connection_fixture.h"
#include "plugin/mongo/testing/test_pki.h"
#include "plugin/mongo/tls/driver_trust.h"
#include "plugin/mongo/tls/extra_trusted_certs.h"
#include "plugin/mongo/tls/tls_trust_store.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"

namespace mongo {
namespace {

namespace fs = std::filesystem;
using driver::CBsonDocument;
using testsupport::MongoServerOptions;
using testsupport::MongoTestServer;

const char kTlsUser[] = "zu-tls";
const char kTlsPassword[] = "tls-p@ss/word";
const char kTlsKeyPassword[] = "k3y p@ss/phrase";

// Line breaks as the host sends them inside an argument: backslash and "n".
std::string Escaped(const std::string& pem) {
    std::string text;
    for (char c : pem)
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
    return text;
}

// The base64 lines of the private keys inside a PEM text.
std::vector<std::string> KeyLines(const std::string& pem) {
    std::vector<std::string> lines;
    bool inKey = false;
    size_t start = 0;
    for (size_t end; (end = pem.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = pem.substr(start, end - start);
        if (line.find("-----BEGIN") == 0)
            inKey = line.find("PRIVATE KEY") != std::string::npos;
        else if (line.find("-----END") == 0)
            inKey = false;
        else if (inKey && line.size() > 16)
            lines.push_back(line);
    }
    return lines;
}

class TlsConnectionTest : public testing::ConnectionTest {
protected:
    static void SetUpTestSuite() {
        s_dir = new testsupport::TempDir("zu-tls-pki");
        s_main = new testing::test_ca_t(testing::MakeTestCa(*s_dir, "main"));
        s_extra = new testing::test_ca_t(testing::MakeTestCa(*s_dir, "extra"));
        s_otherHostPem = testing::IssueForOtherHost(*s_main, s_dir->Path().string());
        // The client key encrypted with a password, as "x509_client.pem" may carry it.
        const std::string encryptedKey = *s_dir / "client-encrypted.key";
        const auto pkcs8 = testsupport::RunCommand({"openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in",
                                                    s_main->files.clientKeyFile, "-out", encryptedKey,
                                                    "-passout", std::string("pass:") + kTlsKeyPassword});
        ASSERT_EQ(pkcs8.exitCode, 0) << pkcs8.err;
        s_encryptedClientPem =
            testsupport::ReadFile(s_main->files.clientCertFile) + testsupport::ReadFile(encryptedKey);
    }
    static void TearDownTestSuite() {
        delete s_extra;
        delete s_main;
        delete s_dir;
    }

    void SetUp() override {
        Secret(kTlsPassword);
        Secret(kTlsKeyPassword);
        for (const std::string& line : KeyLines(testsupport::ReadFile(s_main->files.clientPemFile)))
            Secret(line);
        for (const std::string& line : KeyLines(s_encryptedClientPem))
            Secret(line);
    }

    static MongoServerOptions TlsServer(const std::string& serverPem, bool clientCertificates) {
        MongoServerOptions options;
        options.tls = testsupport::MongoTlsOptions{
            serverPem, "", clientCertificates ? s_main->files.caFile : "", clientCertificates};
        options.users = {{kTlsUser, kTlsPassword, "admin", {"SCRAM-SHA-256"}}};
        options.x509Users = {s_main->files.clientSubject};
        options.oplog.count = 3;
        return options;
    }

    testing::arg_map_t X509Args(const MongoTestServer& server, const std::string& clientPem) {
        return ServerArgs(server, {{"authMechanism", "MONGODB-X509"},
                                   {"tlsEnabled", "true"},
                                   {"tlsCAStr", Escaped(s_main->caPem)},
                                   {"x509ClientCertStr", Escaped(clientPem)}});
    }

    testing::arg_map_t ScramTlsArgs(const MongoTestServer& server, testing::arg_map_t extra) {
        testing::arg_map_t args =
            ServerArgs(server, {{"username", kTlsUser}, {"password", kTlsPassword}, {"tlsEnabled", "true"}});
        args.insert(extra.begin(), extra.end());
        return args;
    }

    std::vector<std::string> InstanceDirs() const {
        std::vector<std::string> dirs;
        if (fs::exists(Folder()))
            for (const auto& entry : fs::directory_iterator(Folder()))
                dirs.push_back(entry.path().string());
        return dirs;
    }

    std::string AuthenticatedAs(CMongoDatabaseConnection& connection) {
        return connection.RunCommand(CBsonDocument().AppendInt32("connectionStatus", 1)).ToJson();
    }

    static inline testsupport::TempDir* s_dir = nullptr;
    static inline testing::test_ca_t* s_main = nullptr;
    static inline testing::test_ca_t* s_extra = nullptr;
    static inline std::string s_otherHostPem;
    static inline std::string s_encryptedClientPem;
};

TEST_F(TlsConnectionTest, X509LoginKeepsItsFilesForTheConnectionsLife) {
    MongoTestServer server(TlsServer(s_main->files.serverPemFile, true));
    auto connection = Connect(X509Args(server, testsupport::ReadFile(s_main->files.clientPemFile)));
    EXPECT_NE(AuthenticatedAs(*connection)
                  .find("\"user\" : \"" + s_main->files.clientSubject + "\", \"db\" : \"$external\""),
              std::string::npos)
        << AuthenticatedAs(*connection);

    const auto dirs = InstanceDirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(testsupport::PathMode(Folder()), 0700u);
    EXPECT_EQ(testsupport::PathMode(dirs[0]), 0700u);
    EXPECT_EQ(testsupport::PathMode(dirs[0] + "/ca.pem"), 0600u);
    EXPECT_EQ(testsupport::PathMode(dirs[0] + "/x509_client.pem"), 0600u);
    EXPECT_EQ(testsupport::ReadFile(dirs[0] + "/ca.pem"), s_main->caPem);

    // A queue's cursor logs in on a client of its own with the same files, and keeps them too.
    auto cursor = connection->Find("oplog.rs", CBsonDocument(), {});
    size_t documents = 0;
    for (; cursor->HasDocument(); cursor->Advance())
        ++documents;
    EXPECT_EQ(documents, 3u);

    // The server drops every socket: the driver connects and logs in again from the same files.
    const uint64_t opened = server.Info().connectionsOpened;
    server.DropConnections();
    const CBsonDocument ping = CBsonDocument().AppendInt32("ping", 1);
    testsupport::FailureOf([&] { connection->RunCommand(ping); });  // may meet the dead socket first
    EXPECT_EQ(connection->RunCommand(ping).View().GetDouble("ok"), 1.0);
    EXPECT_GT(server.Info().connectionsOpened, opened);
    // The new socket logged in with the certificate again: the login is per socket.
    EXPECT_NE(AuthenticatedAs(*connection).find("\"db\" : \"$external\""), std::string::npos)
        << AuthenticatedAs(*connection);

    connection.reset();
    EXPECT_EQ(InstanceDirs(), dirs);
    cursor.reset();
    EXPECT_TRUE(InstanceDirs().empty()) << "the files go with the connection and its cursors";
}

TEST_F(TlsConnectionTest, X509WithAnEncryptedKey) {
    MongoTestServer server(TlsServer(s_main->files.serverPemFile, true));
    auto args = X509Args(server, s_encryptedClientPem);
    args["x509ClientCertPass"] = kTlsKeyPassword;
    const auto connection = Connect(args);
    EXPECT_NE(AuthenticatedAs(*connection).find(s_main->files.clientSubject), std::string::npos);

    args["x509ClientCertPass"] = "wrong key password";
    Secret("wrong key password");
    const std::string failure = testsupport::FailureOf([&] { Connect(args); });
    EXPECT_NE(failure.find("--tr:MongoDatabaseConnection: Failed to create database [local] connection."),
              std::string::npos)
        << failure;
}

TEST_F(TlsConnectionTest, X509OnlyInTheExternalDatabase) {
    MongoTestServer server(TlsServer(s_main->files.serverPemFile, true));
    auto args = X509Args(server, testsupport::ReadFile(s_main->files.clientPemFile));
    args["auth_db"] = "admin";
    const std::string failure = testsupport::FailureOf([&] { Connect(args); });
    EXPECT_NE(failure.find("--tr:MongoDatabaseConnection: Failed to create database [local] connection."),
              std::string::npos)
        << failure;
    EXPECT_TRUE(InstanceDirs().empty());
}

TEST_F(TlsConnectionTest, HostNameChecks) {
    MongoTestServer server(TlsServer(s_otherHostPem, false));
    const std::string ca = Escaped(s_main->caPem);
    {
        SCOPED_TRACE("checked");
        const std::string failure = testsupport::FailureOf([&] {
            Connect(ScramTlsArgs(server, {{"tlsCAStr", ca}}));
        });
        EXPECT_NE(failure.find("--tr:MongoDatabaseConnection: Failed to create database [local] connection."),
                  std::string::npos)
            << failure;
        EXPECT_TRUE(HostLines().empty());
    }
    for (const char* option : {"tlsAllowInvalidHostnames", "tlsInsecure", "tlsAllowInvalidCertificates"}) {
        SCOPED_TRACE(option);
        testhost::host_log_recorder_t::Instance().Clear();
        logging::log_capture_t log;
        const auto connection = Connect(ScramTlsArgs(server, {{"tlsCAStr", ca}, {option, "true"}}));
        EXPECT_EQ(connection->RunCommand(CBsonDocument().AppendInt32("ping", 1)).View().GetDouble("ok"), 1.0);
        const auto lines = HostLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_EQ(lines[0].text,
                  "MongoDatabaseConnection: TLS checks of the server are turned off for database "
                  "[local] (" +
                      std::string(option) + "): its identity is not verified.");
        EXPECT_EQ(iotest::LinesWith(log, "WARN|" + lines[0].text).size(), 1u) << log.GetText();
    }
}

TEST_F(TlsConnectionTest, ServerSignedByAnUnknownCaIsRefused) {
    MongoTestServer server(TlsServer(s_extra->files.serverPemFile, false));
    const std::string failure = testsupport::FailureOf([&] {
        Connect(ScramTlsArgs(server, {{"tlsCAStr", Escaped(s_main->caPem)}}));
    });
    EXPECT_NE(failure.find("--tr:MongoDatabaseConnection: Failed to create database [local] connection."),
              std::string::npos)
        << failure;
}

// No CA file: the trust of the hook, with a CA given only to the list of extra certificates.
TEST_F(TlsConnectionTest, ExtraTrustedCertificates) {
    MongoTestServer server(TlsServer(s_extra->files.serverPemFile, false));
    STlsTrustSources sources;  // the system's places
    {
        SCOPED_TRACE("list disabled");
        CExtraTrustedCerts list;
        sources.extraCerts = &list;
        CScopedTlsTrustSources scope(sources);
        const std::string failure = testsupport::FailureOf([&] { Connect(ScramTlsArgs(server, {})); });
        EXPECT_NE(failure.find("--tr:MongoDatabaseConnection: Failed to create database [local] connection."),
                  std::string::npos)
            << failure;
        EXPECT_TRUE(InstanceDirs().empty());
    }
    {
        SCOPED_TRACE("CA added");
        CExtraTrustedCerts list;
        list.AddCert("not a certificate");
        list.AddCert(s_extra->caPem);
        sources.extraCerts = &list;
        CScopedTlsTrustSources scope(sources);
        auto connection = Connect(ScramTlsArgs(server, {}));
        const auto dirs = InstanceDirs();
        ASSERT_EQ(dirs.size(), 1u);
        const std::string trustFile = dirs[0] + "/" + kTrustFileName;
        EXPECT_EQ(testsupport::PathMode(trustFile), 0600u);
        EXPECT_NE(testsupport::ReadFile(trustFile).find(s_extra->caPem), std::string::npos);
        // A queue's client trusts the same.
        EXPECT_TRUE(connection->Find("oplog.rs", CBsonDocument(), {})->HasDocument());
        connection.reset();
        EXPECT_TRUE(InstanceDirs().empty());
    }
    {
        SCOPED_TRACE("a CA file of its own does not reach the hook");
        CExtraTrustedCerts list;
        list.AddCert(s_extra->caPem);
        sources.extraCerts = &list;
        CScopedTlsTrustSources scope(sources);
        const std::string failure = testsupport::FailureOf([&] {
            Connect(ScramTlsArgs(server, {{"tlsCAStr", Escaped(s_main->caPem)}}));
        });
        EXPECT_NE(failure.find("--tr:MongoDatabaseConnection: Failed to create database [local] connection."),
                  std::string::npos)
            << failure;
    }
}

}  // namespace
}  // namespace mongo
