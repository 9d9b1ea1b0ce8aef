#pragma once

// What the connection tests against the wire-protocol test server share (header only): a private
// temporary folder for certificate files, the captured process log and host log, and the check
// that no secret reached either of them.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cmdargs/command_args.h"
#include "logging/log_capture.h"
#include "plugin/mongo/connection/connection_params.h"
#include "plugin/mongo/connection/mongo_database_connection.h"
#include "plugin/mongo/driver/bson_document.h"
#include "plugin/mongo/host_log.h"
#include "plugin/mongo/testing/temp_folder_scope.h"
#include "tests/support/mongo_test_server.h"
#include "tests/support/temp_dir.h"

namespace mongo::testing {

// The host's log callback: every line the plug-in sends, kept for the test.
class host_log_recorder_t {
public:
    host_log_recorder_t() {
        s_current = this;
        SetHostLog(&Receive);
    }
    ~host_log_recorder_t() { s_current = nullptr; }
    host_log_recorder_t(const host_log_recorder_t&) = delete;
    host_log_recorder_t& operator=(const host_log_recorder_t&) = delete;

    std::vector<std::pair<int32_t, std::string>> Lines() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    static void Receive(int32_t level, const char* text) {
        if (host_log_recorder_t* self = s_current) {
            const std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_lines.emplace_back(level, text);
        }
    }

    static inline host_log_recorder_t* s_current = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::pair<int32_t, std::string>> m_lines;
};

using arg_map_t = std::map<std::string, std::string>;

inline boost::shared_ptr<pqx::CPQXCommandArgs> MakeArgs(const arg_map_t& values) {
    auto args = boost::make_shared<pqx::CPQXCommandArgs>();
    for (const auto& [key, value] : values) {
        if (key == "password" || key == "x509ClientCertPass")
            args->SetPassword(key, value);
        else if (key == "port")
            args->SetUInt32(key, static_cast<uint32_t>(std::stoul(value)));
        else if (key.rfind("tls", 0) == 0 && key != "tlsCAStr")
            args->SetBoolean(key, value == "true");
        else
            args->SetString(key, value);
    }
    return args;
}

class ConnectionTest : public ::testing::Test {
protected:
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

    // A text that must reach no log.
    void Secret(const std::string& text) { m_secrets.push_back(text); }

    std::string Folder() const { return m_dir / "tmp"; }

    void TearDown() override {
        const std::string processLog = m_log.GetText();
        std::string hostLog;
        for (const auto& [level, text] : m_hostLog.Lines())
            hostLog += std::to_string(level) + " " + text + "\n";
        for (const std::string& secret : m_secrets) {
            EXPECT_EQ(processLog.find(secret), std::string::npos) << "in the process log: " << secret;
            EXPECT_EQ(hostLog.find(secret), std::string::npos) << "in the host log: " << secret;
        }
    }

    std::vector<std::string> m_secrets;
    testsupport::TempDir m_dir{"zu-connection"};
    temp_folder_scope_t m_folder{Folder()};
    logging::log_capture_t m_log;
    host_log_recorder_t m_hostLog;
};

}  // namespace mongo::testing
