#include "plugin/mongo/connection/connection_params.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cmdargs/command_args.h"
#include "plugin/mongo/connection/uri_text.h"
#include "plugin/mongo/testing/connection_args.h"
#include "plugin/mongo/testing/temp_folder_scope.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace mongo {
namespace {

const char kParamsPassword[] = "p@ss/w:rd,\xC3\xA9 Secret";
const char kParamsKeyPassword[] = "key-pass@word";
const char kCa[] = "-----BEGIN CERTIFICATE-----\\nQ0E=\\n-----END CERTIFICATE-----\\n";
const char kClient[] =
    "-----BEGIN CERTIFICATE-----\nQ0xJ\n-----END CERTIFICATE-----\n"
    "-----BEGIN PRIVATE KEY-----\nS0VZ\n-----END PRIVATE KEY-----\n";

using testing::arg_map_t;
using testing::MakeArgs;

std::string FileText(const std::string& path) {
    return testsupport::ReadFile(path);
}

class ConnectionParamsTest : public ::testing::Test {
protected:
    std::string Folder() const { return m_dir / "tmp-folder"; }
    bool FolderIsEmpty() const {
        return !std::filesystem::exists(Folder()) || std::filesystem::is_empty(Folder());
    }

    testsupport::TempDir m_dir{"zu-params"};
    testing::temp_folder_scope_t m_folder{Folder()};
};

TEST_F(ConnectionParamsTest, UriTable) {
    struct Case {
        std::string name;
        arg_map_t args;
        std::string uri;  // "<dir>" stands for the escaped instance directory
        std::string database = "admin";
    };
    const std::vector<Case> cases = {
        {"SCRAM defaults",
         {{"username", "u"}, {"password", "p"}},
         "mongodb://u:p@localhost/?authMechanism=SCRAM-SHA-256&authSource=admin"},
        {"tricky password",
         {{"username", "us er"}, {"password", kParamsPassword}, {"host", "db.example-1"}},
         "mongodb://us%20er:p%40ss%2Fw%3Ard%2C%C3%A9%20Secret@db.example-1/"
         "?authMechanism=SCRAM-SHA-256&authSource=admin"},
        {"UTF-8 byte of a user name",
         {{"username", "\xC3"}, {"password", ""}},
         "mongodb://%C3:@localhost/?authMechanism=SCRAM-SHA-256&authSource=admin"},
        {"host escaped as a whole, port",
         {{"username", "u"}, {"password", "p"}, {"host", "h 1:2,h2"}, {"port", "27017"}},
         "mongodb://u:p@h%201%3A2%2Ch2:27017/?authMechanism=SCRAM-SHA-256&authSource=admin"},
        {"port 0",
         {{"username", "u"}, {"password", "p"}, {"port", "0"}},
         "mongodb://u:p@localhost/?authMechanism=SCRAM-SHA-256&authSource=admin"},
        {"explicit mechanism, databases",
         {{"authMechanism", "SCRAM-SHA-256"},
          {"username", "u"},
          {"password", "p"},
          {"auth_db", "users"},
          {"query_db", "local"}},
         "mongodb://u:p@localhost/?authMechanism=SCRAM-SHA-256&authSource=users",
         "local"},
        {"TLS switches without TLS",
         {{"username", "u"}, {"password", "p"}, {"tlsInsecure", "true"}},
         "mongodb://u:p@localhost/?authMechanism=SCRAM-SHA-256&authSource=admin"},
        {"SCRAM with TLS, every switch, CA and client certificate",
         {{"username", "u"},
          {"password", "p"},
          {"tlsEnabled", "true"},
          {"tlsAllowInvalidCertificates", "true"},
          {"tlsAllowInvalidHostnames", "true"},
          {"tlsInsecure", "true"},
          {"tlsCAStr", kCa},
          {"x509ClientCertStr", kClient},
          {"x509ClientCertPass", kParamsKeyPassword}},
         "mongodb://u:p@localhost/?tls=true&tlsAllowInvalidCertificates=true&tlsAllowInvalidHostnames=true"
         "&tlsInsecure=true&tlsCAFile=<dir>%2Fca.pem&tlsCertificateKeyFile=<dir>%2Fx509_client.pem"
         "&tlsCertificateKeyFilePassword=key-pass%40word&authMechanism=SCRAM-SHA-256&authSource=admin"},
        {"SCRAM with TLS only",
         {{"username", "u"}, {"password", "p"}, {"tlsEnabled", "true"}},
         "mongodb://u:p@localhost/?tls=true&authMechanism=SCRAM-SHA-256&authSource=admin"},
        {"X.509 with a CA",
         {{"authMechanism", "MONGODB-X509"},
          {"tlsEnabled", "true"},
          {"tlsCAStr", kCa},
          {"x509ClientCertStr", kClient},
          {"username", "ignored"},
          {"password", "ignored"}},
         "mongodb://localhost/"
         "?tls=true&tlsCAFile=<dir>%2Fca.pem&tlsCertificateKeyFile=<dir>%2Fx509_client.pem"
         "&authMechanism=MONGODB-X509&authSource=%24external"},
        {"X.509 with its own authentication database",
         {{"authMechanism", "MONGODB-X509"},
          {"tlsEnabled", "true"},
          {"x509ClientCertStr", kClient},
          {"auth_db", "admin"}},
         "mongodb://localhost/?tls=true&tlsCertificateKeyFile=<dir>%2Fx509_client.pem"
         "&authMechanism=MONGODB-X509&authSource=admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir_slot_t slot;
        const auto params = ReadConnectionParams(*MakeArgs(c.args), "localhost", slot);
        std::string expected = c.uri;
        if (slot) {
            EXPECT_EQ(params.instanceDir, slot);
            const std::string dir = EscapeUriComponent(slot->GetPath());
            for (size_t at; (at = expected.find("<dir>")) != std::string::npos;)
                expected.replace(at, 5, dir);
        } else {
            EXPECT_EQ(c.uri.find("<dir>"), std::string::npos);
            EXPECT_FALSE(params.instanceDir);
        }
        EXPECT_EQ(params.uri, expected);
        EXPECT_EQ(params.databaseName, c.database);
        EXPECT_FALSE(params.clientOptions.HasTlsTrust());
    }
    EXPECT_TRUE(FolderIsEmpty()) << "every directory goes with its slot";
}

TEST_F(ConnectionParamsTest, DefaultHostIsTheCallers) {
    temp_dir_slot_t slot;
    EXPECT_EQ(ReadConnectionParams(*MakeArgs({{"username", "u"}, {"password", "p"}}), "db0", slot).uri,
              "mongodb://u:p@db0/?authMechanism=SCRAM-SHA-256&authSource=admin");
}

TEST_F(ConnectionParamsTest, CertificateFiles) {
    temp_dir_slot_t slot;
    auto params = ReadConnectionParams(*MakeArgs({{"username", "u"},
                                                  {"password", "p"},
                                                  {"tlsEnabled", "true"},
                                                  {"tlsCAStr", kCa},
                                                  {"x509ClientCertStr", kClient}}),
                                       "localhost", slot);
    ASSERT_TRUE(slot);
    const std::string dir = slot->GetPath();
    EXPECT_EQ(std::filesystem::path(dir).parent_path(), std::filesystem::path(Folder()));
    EXPECT_EQ(std::filesystem::path(dir).filename().string().size(), 38u);  // "{" + GUID + "}"
    EXPECT_EQ(testsupport::PathMode(Folder()), 0700u);
    EXPECT_EQ(testsupport::PathMode(dir), 0700u);
    EXPECT_EQ(testsupport::PathMode(dir + "/ca.pem"), 0600u);
    EXPECT_EQ(testsupport::PathMode(dir + "/x509_client.pem"), 0600u);
    EXPECT_EQ(FileText(dir + "/ca.pem"), "-----BEGIN CERTIFICATE-----\nQ0E=\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(FileText(dir + "/x509_client.pem"), kClient);

    // The parameters keep the directory after the slot lets go, until they go too.
    slot.reset();
    EXPECT_TRUE(std::filesystem::exists(dir + "/ca.pem"));
    params = CMongoDatabaseConnection::SDbParams();
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(ConnectionParamsTest, Failures) {
    const std::string added = "\n--tr:Failed get parameters to add connection to mongo database.";
    struct Case {
        std::string name;
        arg_map_t args;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"X.509 without TLS",
         {{"authMechanism", "MONGODB-X509"}, {"x509ClientCertStr", kClient}},
         "TLS must be enabled in order to use X509 auth." + added},
        {"X.509 without certificate",
         {{"authMechanism", "MONGODB-X509"}, {"tlsEnabled", "true"}, {"tlsCAStr", kCa}},
         "X509 certificate is required for X509 auth." + added},
        {"X.509 with an empty certificate",
         {{"authMechanism", "MONGODB-X509"}, {"tlsEnabled", "true"}, {"x509ClientCertStr", ""}},
         "X509 certificate is required for X509 auth." + added},
        {"unknown mechanism",
         {{"authMechanism", "PLAIN"}, {"username", "u"}, {"password", kParamsPassword}},
         "Unsupported auth-mechanism [PLAIN]." + added},
        {"mechanism in other letter case",
         {{"authMechanism", "scram-sha-256"}, {"password", kParamsPassword}},
         "Unsupported auth-mechanism [scram-sha-256]." + added},
        {"unknown mechanism after certificate files",
         {{"authMechanism", "SCRAM-SHA-1"},
          {"tlsEnabled", "true"},
          {"tlsCAStr", kCa},
          {"x509ClientCertStr", kClient},
          {"x509ClientCertPass", kParamsKeyPassword}},
         "Unsupported auth-mechanism [SCRAM-SHA-1]." + added},
        {"no user name",
         {{"password", kParamsPassword}},
         "Agent: Argument 'username' does not exist" + added},
        {"no password", {{"username", "u"}}, "Agent: Argument 'password' does not exist" + added},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir_slot_t slot;
        std::string failure = "<no failure>";
        try {
            ReadConnectionParams(*MakeArgs(c.args), "localhost", slot);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(failure.find("ss/w"), std::string::npos);
        EXPECT_EQ(failure.find(kParamsKeyPassword), std::string::npos);
        EXPECT_EQ(failure.find("S0VZ"), std::string::npos);
        EXPECT_FALSE(slot);
        EXPECT_TRUE(FolderIsEmpty());
    }
}

TEST_F(ConnectionParamsTest, AnUnusableTemporaryFolderFailsTheParameters) {
    testsupport::TempDir other{"zu-params-file"};
    // A folder below a plain file cannot be made, and nothing can stand in for it.
    const std::string underAFile = other.WriteFile("plain-file", "x") + "/instances";
    testing::temp_folder_scope_t folder(underAFile);
    temp_dir_slot_t slot;
    try {
        ReadConnectionParams(
            *MakeArgs({{"username", "u"}, {"password", "p"}, {"tlsEnabled", "true"}, {"tlsCAStr", kCa}}),
            "localhost", slot);
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("Failed to create directory (path = [" + underAFile + "]"), std::string::npos)
            << text;
        EXPECT_NE(text.find("--tr:Failed to initialize temporary directory.\n"
                            "--tr:Failed get parameters to add connection to mongo database."),
                  std::string::npos)
            << text;
    }
}

}  // namespace
}  // namespace mongo
