#include "appliances/ddboost/errors/ddboost_exc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/errors/connect_config.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "appliances/ddboost/testing/standin_api.h"
#include "core/cnt/buf_reader.h"
#include "core/cnt/buf_writer.h"
#include "core/exc/internal_error.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;

TEST(DDBoostExc, TheMessageIsFollowedByTheLibrarysDescriptionAndTheStatus) {
    testing::standin_api_t library;
    const ddboost_exc_t plain(5004, "Failed to get DD OS version");
    EXPECT_STREQ(plain.what(), "Failed to get DD OS version\nNo such file or directory. Err: 5004");
    EXPECT_EQ(plain.GetErrorCode(), 5004);
    EXPECT_EQ(plain.GetCode(), 5004);
    const ddboost_exc_t formatted(-1, "Failed to open file '%1'.", std::string("[h] u:/a"));
    EXPECT_EQ(formatted.GetUserText(), "Failed to open file '[h] u:/a'.\nError -1. Err: -1");
    // A default exception runs no lookup and keeps the initial status of 0.
    EXPECT_EQ(ddboost_exc_t().GetErrorCode(), 0);
    EXPECT_EQ(GetErrorText(5003), "No more directory entries");
}

TEST(DDBoostExc, AnUnavailableDescriptionIsNotApplicable) {
    struct case_t {
        const char* what;
        std::function<void(testing::standin_api_t&)> arrange;
    };
    // The folder is process-wide and the last case changes it, so it is saved here and restored
    // after the loop.
    const std::wstring savedDir = CDDBoostDllLoader::GetDllPath();
    const std::vector<case_t> cases = {
        {"the library gives no text", [](testing::standin_api_t& l) { l.standIn.set_errstr(5008, nullptr); }},
        {"the library cannot be loaded",
         [](testing::standin_api_t&) {
             // The loader resolves its table in its constructor, so this source throws each time
             // it is called, and the lookup has to absorb that.
             SetErrorDescriptionSource([]() -> boost::shared_ptr<CDDBoostDllApi> {
                 return boost::make_shared<CDDBoostDllApi>(
                     boost::make_shared<CDDBoostDllLoader>(L"/nonexistent/dd"));
             });
         }},
        {"the library context cannot load the library",
         [](testing::standin_api_t&) {
             // The empty source sends the lookup back to the library context, which then has to
             // work from the folder set on the next line.
             SetErrorDescriptionSource(nullptr);
             CDDBoostDllLoader::SetDllPath(L"/nonexistent/dd");
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        testing::standin_api_t library;
        c.arrange(library);
        // Capturing starts before the exception is built, since the lookup, and with it the logged
        // error, runs inside the constructor.
        logging::log_capture_t capture;
        const ddboost_exc_t e(5008, "Failed to get DD OS version");
        EXPECT_EQ(e.GetUserText(), "Failed to get DD OS version\nn/a. Err: 5008");
        EXPECT_EQ(e.GetErrorCode(), 5008);
        // Exactly one entry: building an exception looks its description up once.
        EXPECT_EQ(testing::LogTails(capture, "Failed to get error description").size(), 1u);
        EXPECT_EQ(testing::LogTails(capture, "Failed to get error description").front(),
                  "Failed to get error description '5008'.");
    }
    CDDBoostDllLoader::SetDllPath(savedDir);
    CDDBoostLibCtx::Release();
}

TEST(DDBoostExc, CopiesAndTheTransportFormKeepTheStatus) {
    testing::standin_api_t library;
    const ddboost_exc_t original(5056, "Failed to read file.");
    const boost::shared_ptr<exc::exc_base_t> clone = original.Clone();
    try {
        clone->Throw();
    } catch (const ddboost_exc_t& e) {
        EXPECT_EQ(e.GetErrorCode(), 5056);
        EXPECT_STREQ(e.what(), original.what());
    }
    cnt::CBufWriter writer;
    original.Serialize(writer);
    cnt::CBufReader reader(writer.GetBuffer());
    const ddboost_exc_t rebuilt(reader);
    EXPECT_EQ(rebuilt.GetErrorCode(), 5056);
    // Equal texts also show that rebuilding adds no second description line.
    EXPECT_STREQ(rebuilt.what(), original.what());
}

TEST(DDBoostConnectConfig, TheStandInReadsWhatTheRecordHolds) {
    testing::standin_api_t library;
    struct config_case_t {
        std::string user, password;
        int32_t encryption;
        std::string failure;  // kNoFailure when made
        std::vector<uint32_t> words;
    };
    const std::string user32(32, 'u'), password64(64, 'p');
    // Encryption type 7 gives the same word as 2, since the code singles out only 1. Lengths 32
    // and 64 are accepted, 33 and 65 refused. In the last row both texts are too long and the user
    // name's failure is expected, because it is checked first.
    const std::vector<config_case_t> cases = {
        {"backup", "s3cret", 1, testsupport::kNoFailure, {1, 3, 16, 5}},
        {"backup", "s3cret", 2, testsupport::kNoFailure, {2, 3, 16, 5}},
        {"backup", "s3cret", 7, testsupport::kNoFailure, {2, 3, 16, 5}},
        {user32, password64, 1, testsupport::kNoFailure, {1, 3, 16, 5}},
        {user32 + "u", "s3cret", 1, "DDP connection username length exceeds the limit [32]", {}},
        {"backup", password64 + "p", 1, "DDP connection password length exceeds the limit [64]", {}},
        {user32 + "u", password64 + "p", 1, "DDP connection username length exceeds the limit [32]", {}},
    };
    for (const config_case_t& c : cases) {
        SCOPED_TRACE(c.user.size());
        SCOPED_TRACE(c.password.size());
        logging::log_capture_t capture;
        boost::shared_ptr<connect_config_t> config;
        try {
            config = CreateConnectConfig(c.user, c.password, c.encryption);
            EXPECT_EQ(c.failure, testsupport::kNoFailure);
        } catch (const exc::COrselInternalError& e) {
            EXPECT_EQ(e.GetUserText(), c.failure);
        }
        // Runs for refused rows too: the password must not reach the log on either path.
        EXPECT_EQ(capture.GetText().find(c.password), std::string::npos);
        // A refused row ends here; the throw came before the assignment, so the pointer is still
        // empty.
        if (!config) continue;
        // One byte more than each field, so a value of full length, which has no terminator in the
        // record, still has room for a closing zero.
        char user[33] = {}, password[65] = {};
        uint32_t words[4] = {};
        EXPECT_EQ(library.standIn.read_connect_config(config->bytes, user, password, words), 1);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
        EXPECT_EQ(std::vector<uint32_t>(words, words + 4), c.words);
    }
}

}  // namespace
}  // namespace ddboost
