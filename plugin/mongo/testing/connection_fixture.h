#pragma once

// What the connection tests against the wire-protocol test server share (header only): a private
// temporary folder for certificate files, the captured process log and host log, and the check
// that no secret reached either of them.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <string>
#include <vector>

#include "cmdargs/command_args.h"
#include "logging/log_capture.h"
#include "plugin/mongo/connection/connection_params.h"
#include "plugin/mongo/connection/mongo_database_connection.h"
#include "plugin/mongo/connection/uri_text.h"
#include "plugin/mongo/driver/bson_document.h"
#include "plugin/mongo/host_log.h"
#include "plugin/mongo/testing/connection_args.h"
#include "plugin/mongo/testing/temp_folder_scope.h"
#include "tests/host/host_log_recorder.h"
#include "tests/support/mongo_test_server.h"
#include "tests/support/temp_dir.h"

namespace mongo::testing {

class ConnectionTest : public ::testing::Test {
protected:
    ConnectionTest() {
        SetHostLog(&testhost::host_log_recorder_t::Primary);
        testhost::host_log_recorder_t::Instance().Clear();
    }

    // What the host's log received since the test began.
    static std::vector<testhost::log_line_t> HostLines() {
        return testhost::host_log_recorder_t::Instance().Lines();
    }

    // Connects as "AddConnection" does: parameters from the arguments, then Create; the slot is
    // let go at once, so the connection alone keeps the certificate files.
    boost::shared_ptr<CMongoDatabaseConnection> Connect(const arg_map_t& args) {
        temp_dir_slot_t slot;
        return CMongoDatabaseConnection::Create(ReadConnectionParams(*MakeArgs(args), "localhost", slot));
    }

    // Arguments for the server at its address; the others are added.
    static arg_map_t ServerArgs(const testsupport::MongoTestServer& server, arg_map_t args) {
        args.emplace("host", server.Host());
        args.emplace("port", std::to_string(server.Port()));
        args.emplace("query_db", "local");
        return args;
    }

    // A text that must reach no log, neither as it is nor in the escaped form the URI carries.
    void Secret(const std::string& text) {
        m_secrets.push_back(text);
        const std::string escaped = EscapeUriComponent(text);
        if (escaped != text) m_secrets.push_back(escaped);
    }

    std::string Folder() const { return m_dir / "tmp"; }

    void TearDown() override {
        const std::string processLog = m_log.GetText();
        std::string hostLog;
        for (const auto& line : HostLines())
            hostLog += std::to_string(line.level) + " " + line.text + "\n";
        for (const std::string& secret : m_secrets) {
            EXPECT_EQ(processLog.find(secret), std::string::npos) << "in the process log: " << secret;
            EXPECT_EQ(hostLog.find(secret), std::string::npos) << "in the host log: " << secret;
        }
    }

    std::vector<std::string> m_secrets;
    testsupport::TempDir m_dir{"zu-connection"};
    temp_folder_scope_t m_folder{Folder()};
    logging::log_capture_t m_log;
};

}  // namespace mongo::testing
