#pragma once

// What the acceptance cases share (header only): the stand-in host on the shipped library, the
// wire-protocol test server with a generated oplog, the plug-in's own log and its temporary
// folder inside the case's folder, and the check that no secret reached any log.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/backup/chunk_sink.h"
#include "tests/host/backup/oplog_backup_run.h"
#include "tests/host/backup/oplog_commands.h"
#include "tests/host/plugin_host.h"
#include "tests/host/plugin_test_support.h"
#include "tests/support/mongo_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace acceptance {

inline constexpr char kUser[] = "zu-backup";
// Must reach no log: characters that URI escaping and the argument escapes both touch.
inline constexpr char kPassword[] = "Zu-s3cret:p@ss/w~rd";

// The largest document the server announces: the plug-in's default buffer is twelve of them.
inline constexpr int32_t kMaxBsonObjectSize = 1 << 20;

// A generated oplog of mixed entry sizes, small enough for the sanitizer builds.
inline testsupport::OplogGeneration MixedOplog(uint64_t count, uint32_t seed = 7) {
    testsupport::OplogGeneration oplog;
    oplog.count = count;
    oplog.sizes = {180, 900, 4000, 30000, 600, 120000};
    oplog.seed = seed;
    return oplog;
}

// The server's entries whose ts lies in [start, end].
std::vector<testsupport::MongoOplogEntry> EntriesInRange(const std::vector<testsupport::MongoOplogEntry>& all,
                                                         uint64_t start, uint64_t end);
std::string Concatenate(const std::vector<testsupport::MongoOplogEntry>& entries);

class AcceptanceTest : public ::testing::Test {
protected:
    AcceptanceTest();
    void SetUp() override;
    void TearDown() override;

    // A server that accepts kUser with SCRAM-SHA-256 and, with tls, only TLS, and the client
    // certificate's subject for MONGODB-X509.
    testsupport::MongoTestServer& StartServer(const testsupport::OplogGeneration& oplog, bool tls = false);
    testsupport::MongoTestServer& Server() { return *m_server; }

    // How the host reaches the server: SCRAM, or X.509 with the client certificate.
    testhost::connection_options_t Connection(bool tls = false, bool x509 = false) const;

    // A text that no log may hold.
    void Secret(const std::string& text) { m_secrets.push_back(text); }

    // Everything the plug-in and the server logged so far.
    std::string AllLogs() const;

    testsupport::TempDir m_dir{"zu-acceptance"};
    testhost::plugin_host_t m_host;
    testhost::oplog_commands_t m_commands{m_host};
    std::unique_ptr<testsupport::MongoTestServer> m_server;
    std::optional<testsupport::TestCertificates> m_certificates;
    std::vector<std::string> m_secrets;
};

}  // namespace acceptance
