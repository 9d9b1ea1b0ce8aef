#include "appliances/ddboost/connection/ddboost_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliances/ddboost/instance/ddboost_instance.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "appliances/ddboost/testing/standin_api.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;

// Both spellings must hold the same text: the narrow one is registered with the accounts and
// searched for in the log, the wide one is what Connect sends.
const std::string kPassword = "Pa55-w0rd!";
const std::wstring kPasswordW = L"Pa55-w0rd!";

// An appliance dd01 with unit su1 and three accounts (one per encryption type); every test's whole
// log is checked for the password at the end.
class DDBoostConnectionTest : public ::testing::Test {
protected:
    DDBoostConnectionTest() {
        m_standIn.add_storage("dd01", "Data Domain OS 7.9.0.0-1");
        m_standIn.set_system_info("dd01", 100, 40, 60, 80, "DD9400", "APM0001");
        m_standIn.add_unit("dd01", "su1", 100, 40, 60, 80);
        m_standIn.add_account("dd01", "plain", kPassword.c_str(), 0);
        m_standIn.add_account("dd01", "tls1", kPassword.c_str(), 1);
        m_standIn.add_account("dd01", "tls2", kPassword.c_str(), 2);
        m_instance = CDDBoostInstance::Create("DDBoostLib", 2, m_library.api);
        // Forgets what the setup above recorded; without it the call lists compared in the tests
        // would not start with the connect call.
        m_standIn.reset_calls();
    }
    // Members are destroyed after this body, so the capture can still be read here. Anything the
    // instance logs while it is destroyed comes after the check.
    ~DDBoostConnectionTest() override {
        EXPECT_EQ(m_capture.GetText().find(kPassword), std::string::npos) << "the password was logged";
    }

    CDDBoostConnection::ptr_t Connect(const std::wstring& user, int32_t encryption,
                                      const std::wstring& password = kPasswordW) {
        return CDDBoostConnection::Create(m_instance, L"dd01", L"su1", user, password, encryption);
    }

    // Declaration order matters: the capture comes first so that it also records the instance's
    // creation, the library comes before the reference bound into it, and the instance comes last
    // so that it is destroyed while the library still exists.
    logging::log_capture_t m_capture;
    testing::standin_api_t m_library;
    ddpsi::client_t& m_standIn = m_library.standIn;
    boost::shared_ptr<CDDBoostInstance> m_instance;
};

// Runs a full connect and disconnect per encryption type. Types 1 and 2 share one library call, so
// only the account tells them apart.
TEST_F(DDBoostConnectionTest, ConnectsWithTheCallOfItsEncryptionType) {
    struct connect_case_t {
        const wchar_t* user;
        int32_t encryption;
        const char* call;
    };
    const std::vector<connect_case_t> cases = {
        {L"plain", 0, "ddp_connect_with_user_pwd"},
        {L"tls1", 1, "ddp_connect_with_config"},
        {L"tls2", 2, "ddp_connect_with_config"},
    };
    for (const connect_case_t& c : cases) {
        SCOPED_TRACE(c.call);
        m_standIn.reset_calls();
        logging::log_capture_t capture;
        CDDBoostConnection::ptr_t connection = Connect(c.user, c.encryption);
        // Opening a connection makes exactly two calls: the connect, then the system information
        // query that supplies the model, OS and serial for the log line checked below.
        EXPECT_EQ(m_standIn.CallNames(), std::string(c.call) + "\nddp_get_system_info\n");
        EXPECT_EQ(connection->GetStorageName(), "dd01");
        EXPECT_EQ(connection->GetUnitName(), "su1");
        EXPECT_EQ(m_standIn.open_connections("dd01"), 1u);
        // Copied now because the destroy line is compared after the connection is gone.
        const std::string name = connection->GetName();
        EXPECT_EQ(name, "dd01:" + std::to_string(connection->GetHandle()));
        EXPECT_EQ(testing::LogTails(capture, "Storage Model"),
                  std::vector<std::string>{
                      "Storage Model 'DD9400'. OS: 'Data Domain OS 7.9.0.0-1'. Serial: 'APM0001'."});
        EXPECT_EQ(testing::LogTails(capture, "Connection '"),
                  std::vector<std::string>{"Connection '" + name + "' was successfully created."});
        // This is the only reference, so the disconnect and its log line happen here, while the
        // local capture is still recording.
        connection.reset();
        EXPECT_EQ(capture.GetText().find(kPassword), std::string::npos);
        EXPECT_EQ(m_standIn.open_connections("dd01"), 0u);
        EXPECT_EQ(m_standIn.calls_of("ddp_disconnect"), 1u);
        EXPECT_EQ(testing::LogTails(capture, "Destroying connection"),
                  std::vector<std::string>{"Destroying connection '" + name + "'."});
    }
    // Descriptors start at 3 and are not reused after a disconnect: the loop took 3, 4 and 5, so
    // the fourth connection gets 6.
    EXPECT_EQ(Connect(L"plain", 0)->GetName(), "dd01:6");
}

TEST_F(DDBoostConnectionTest, TheFirstConnectionOfDd01IsNamedAfterItsDescriptor) {
    m_instance.reset();
    m_standIn.reset();
    m_standIn.add_storage("dd01", "Data Domain OS 7.9.0.0-1");
    // No unit is registered this time; connecting with su1 succeeds all the same, so the connect
    // does not depend on the unit being there.
    m_standIn.add_account("dd01", "plain", kPassword.c_str(), 0);
    m_instance = CDDBoostInstance::Create("DDBoostLib", 2, m_library.api);
    const CDDBoostConnection::ptr_t connection = Connect(L"plain", 0);
    EXPECT_EQ(connection->GetHandle(), 3);
    EXPECT_EQ(connection->GetName(), "dd01:3");
}

TEST_F(DDBoostConnectionTest, FailedConnectsLeaveNothingToDisconnect) {
    struct failure_case_t {
        const char* what;
        std::wstring user;
        int32_t encryption;
        std::wstring password;
        std::string failure;
        uint64_t libraryConnects;
    };
    // With a limit of 0 the very first connect is refused. Only the first case gets as far as the
    // library; the 120 in its message does not come from this limit.
    m_standIn.set_connection_limit("dd01", 0);
    // The lengths are one past their limits, 33 against 32 and 65 against 64, and these cases
    // expect no connect call at all, as does the unknown type.
    const std::vector<failure_case_t> cases = {
        {"too many connections", L"plain", 0, kPasswordW,
         "Failed to connect to storage. Maximum number of opened connections cannot exceed 120. Storage: "
         "dd01, "
         "Unit: su1, User: plain",
         1},
        {"a long user name", std::wstring(33, L'u'), 1, kPasswordW,
         "DDP connection username length exceeds the limit [32]", 0},
        {"a long password", L"tls1", 2, std::wstring(65, L'p'),
         "DDP connection password length exceeds the limit [64]", 0},
        {"an unknown encryption type", L"plain", -1, kPasswordW, "Unknown DDBoost encryption type: -1", 0},
    };
    for (const failure_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        m_standIn.reset_calls();
        logging::log_capture_t capture;
        EXPECT_EQ(testsupport::FailureLines([&] { Connect(c.user, c.encryption, c.password); }, "-"),
                  c.failure);
        // Both connect calls are added up, so an attempt through either of them counts.
        EXPECT_EQ(
            m_standIn.calls_of("ddp_connect_with_user_pwd") + m_standIn.calls_of("ddp_connect_with_config"),
            c.libraryConnects);
        EXPECT_EQ(m_standIn.calls_of("ddp_disconnect"), 0u);
        const std::vector<std::string> trace = testing::LogTails(capture, "Creating connection to storage");
        // Must stop the test on a mismatch, since the second line is indexed next. A failed
        // creation leaves two lines, the latter ending in the eight characters of " Failed.".
        ASSERT_EQ(trace.size(), 2u);
        EXPECT_EQ(trace[1].substr(trace[1].size() - 8), " Failed.");
        // The 65-character password is not the fixture's, so the check in the destructor would
        // miss it.
        EXPECT_EQ(capture.GetText().find(WideToUtf8(c.password)), std::string::npos);
    }
}

// Catches the exception itself, because the numeric status is checked as well as the text.
TEST_F(DDBoostConnectionTest, ALibraryRefusalCarriesItsStatus) {
    try {
        Connect(L"plain", 0, L"wrong password");
        // Without this line a connect that wrongly succeeded would let the test pass.
        ADD_FAILURE() << "connected";
    } catch (const ddboost_exc_t& e) {
        EXPECT_EQ(e.GetErrorCode(), DDPSI_AUTH_FAILED);
        EXPECT_EQ(
            e.GetUserText(),
            "Failed to connect to storage. Storage: dd01, Unit: su1, User: plain\nError 5096. Err: 5096");
        EXPECT_EQ(std::string(e.what()).find("wrong password"), std::string::npos);
    }
    EXPECT_EQ(m_standIn.calls_of("ddp_disconnect"), 0u);
}

TEST_F(DDBoostConnectionTest, SystemInformationThatCannotBeReadIsOnlyLogged) {
    // Queued before Connect, because the query is part of opening the connection. Its failure must
    // not cost the caller the connection.
    m_standIn.push_status("ddp_get_system_info", 5004, 1);
    const CDDBoostConnection::ptr_t connection = Connect(L"plain", 0);
    EXPECT_EQ(testing::LogTails(m_capture, "Failed to get information about storage"),
              std::vector<std::string>{"Failed to get information about storage 'dd01'."});
    EXPECT_EQ(m_standIn.open_connections("dd01"), 1u);
}

TEST_F(DDBoostConnectionTest, DdOsCompatibility) {
    struct os_case_t {
        std::string version;
        std::string failure;    // kNoFailure when compatible
        bool parseTraceFailed;  // the "Parsing DD OS Version" line ends in " Failed."
    };
    // The cause comes on the first line and the context added around it on the second.
    const std::string tooOld =
        "DD OS version 7.9 or later is required to use DDBoost.\nFailed to check compatibility. Server: "
        "[dd01]";
    // Parts compare as numbers: 7.10 passes since 10 is above 9, though as text it would sort
    // before 7.9. A text of another shape, such as "8.0" or "6", fails to parse yet counts as
    // compatible, while a part that is not a number makes the check fail.
    const std::vector<os_case_t> cases = {
        {"Data Domain OS 7.9.0.0-1", testsupport::kNoFailure, false},
        {"Data Domain OS 7.8.1.0-1", tooOld, false},
        {"Data Domain OS 7.10.0.0", testsupport::kNoFailure, false},
        {"Data Domain OS 6.2.1.30", tooOld, false},
        {"Data Domain OS 8.0", testsupport::kNoFailure, true},
        {"Data Domain OS 6", testsupport::kNoFailure, true},
        {"Data Domain 6.2.1.30", testsupport::kNoFailure, true},
        {"Data Domain OS x.1.2",
         "Cannot convert string value to signed integer. Given string: [x].\nFailed to check compatibility. "
         "Server: "
         "[dd01]",
         true},
    };
    // One connection serves all cases: registering dd01 again changes its version text, and each
    // check asks the appliance anew.
    const CDDBoostConnection::ptr_t connection = Connect(L"plain", 0);
    for (const os_case_t& c : cases) {
        SCOPED_TRACE(c.version);
        m_standIn.add_storage("dd01", c.version.c_str());
        logging::log_capture_t capture;
        EXPECT_EQ(testsupport::FailureLines([&] { connection->CheckDdOsCompatibility(); }, "Failed to check"),
                  c.failure);
        EXPECT_EQ(testing::LogTails(capture, "Checking that DD OS"),
                  std::vector<std::string>{"Checking that DD OS '" + c.version +
                                           "' is compatible with DDBoost Library."});
        // A parse that succeeds writes no such line, hence the empty list.
        EXPECT_EQ(testing::LogTails(capture, "Parsing DD OS Version"),
                  c.parseTraceFailed
                      ? std::vector<std::string>{"Parsing DD OS Version '" + c.version + "'. Failed."}
                      : std::vector<std::string>{});
        std::vector<std::string> notCompatible;
        for (const std::string& line : testing::LogTails(capture, "DD OS Version '"))
            if (line.ends_with("is not compatible.")) notCompatible.push_back(line);
        if (c.failure == tooOld) {
            ASSERT_EQ(notCompatible.size(), 1u);
            // "Data Domain OS " takes 15 characters, so the three from there are "7.8" or "6.2".
            // This works just for single-digit major and minor numbers, which both rejected
            // versions have.
            EXPECT_EQ(notCompatible[0], "DD OS Version '" + c.version.substr(15, 3) + "' is not compatible.");
        } else {
            EXPECT_TRUE(notCompatible.empty());
        }
    }
    // Status 5008 is reported as a version that is too old, while another status such as 5004 is
    // reported as a failed query with its own text.
    m_standIn.push_status("ddp_get_system_info", 5008, 1);
    EXPECT_EQ(testsupport::FailureLines([&] { connection->CheckDdOsCompatibility(); }, "Failed to check"),
              "DD OS version 7.9 or later is required to use DDBoost. Host: [dd01], Error: [Operation not "
              "supported by "
              "the server]\nFailed to check compatibility. Server: [dd01]");
    m_standIn.push_status("ddp_get_system_info", 5004, 1);
    EXPECT_EQ(
        testsupport::FailureLines([&] { connection->CheckDdOsCompatibility(); }, "Failed to check"),
        "Failed to get DD OS version\nNo such file or directory. Err: 5004\nFailed to check compatibility. "
        "Server: [dd01]");
}

}  // namespace
}  // namespace ddboost
