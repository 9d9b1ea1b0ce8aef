#include "appliances/ddboost/dll/ddboost_dll_api.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appliances/ddboost/testing/log_tails.h"
#include "core/text/encoding.h"
#include "logging/log_capture.h"
#include "tests/stand_in/ddboost/standin_client.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace ddboost {
namespace {

using testsupport::FailureOf;

// Every test starts from the default folder and leaves it so.
class DDBoostDllTest : public ::testing::Test {
protected:
    DDBoostDllTest() : m_savedDir(CDDBoostDllLoader::GetDllPath()) {}
    ~DDBoostDllTest() override { CDDBoostDllLoader::SetDllPath(m_savedDir); }

    static std::wstring Wide(const std::string& text) { return Utf8ToWide(text); }

    ddpsi::client_t m_standIn;
    std::wstring m_savedDir;
};

TEST_F(DDBoostDllTest, LoadsTheLibraryFromItsFolderAndFindsEveryEntryPointWithoutRegardToCase) {
    EXPECT_EQ(CDDBoostDllLoader::GetDllPath(), L"/opt/orsel/transport/ddboost");
    EXPECT_EQ(CDDBoostDllLoader::GetDllName(), L"libDDBoost.so");
    CDDBoostDllLoader::SetDllPath(Wide(ddpsi::StandInDir()));
    const boost::shared_ptr<CDDBoostDllApi> api = CDDBoostDllApi::Create();
    const CDDBoostDllLoader& loader = *api->GetLoader();
    EXPECT_EQ(WideToUtf8(loader.GetLibraryPath()), m_standIn.Path());
    EXPECT_EQ(loader.GetFunction(L"DDP_READ"), m_standIn.Address("ddp_read"));
    ASSERT_EQ(CDDBoostDllLoader::GetEntryPointNames().size(), 86u);
    for (const std::wstring& name : CDDBoostDllLoader::GetEntryPointNames()) {
        const std::string narrow = WideToUtf8(name);
        SCOPED_TRACE(narrow);
        ASSERT_NE(m_standIn.Address(narrow.c_str()), nullptr);
        EXPECT_EQ(loader.GetFunction(name), m_standIn.Address(narrow.c_str()));
    }
    EXPECT_EQ(FailureOf([&] { loader.GetFunction(L"ddp_get_active_read_stats"); }),
              "Function 'ddp_get_active_read_stats' was not found in DDBoost Library.");
    EXPECT_EQ(FailureOf([&] { loader.GetFunction(L"ddp_no_such_call"); }),
              "Function 'ddp_no_such_call' was not found in DDBoost Library.");
}

TEST_F(DDBoostDllTest, AFolderEndingWithASlashGetsNoSecondSlash) {
    const boost::shared_ptr<CDDBoostDllLoader> loader =
        boost::make_shared<CDDBoostDllLoader>(Wide(ddpsi::StandInDir() + "/"));
    EXPECT_EQ(WideToUtf8(loader->GetLibraryPath()), ddpsi::StandInDir() + "/libDDBoost.so");
}

TEST_F(DDBoostDllTest, ALibraryThatCannotBeLoadedLeavesNothingLoaded) {
    testsupport::TempDir dir("ddbdll");
    struct load_case_t {
        const char* what;
        std::string dir;
        std::string failure;  // the beginning of the failure text
    };
    const std::vector<load_case_t> cases = {
        {"no ddp_get_ha_info", ddpsi::StandInWithoutHaInfoDir(), "Failed to load symbol [ddp_get_ha_info]: "},
        {"missing folder", (dir / "absent") + "/",
         "Failed to open library [" + (dir / "absent") + "/libDDBoost.so]: "},
    };
    for (const load_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        logging::log_capture_t capture;
        CDDBoostDllLoader::SetDllPath(Wide(c.dir));
        const std::string failure = FailureOf([] { CDDBoostDllApi::Create(); });
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
        EXPECT_FALSE(ddpsi::IsLoaded(c.dir + "/libDDBoost.so"));
        const std::vector<std::string> trace =
            testing::LogTails(capture, "Loading DDBoost Dll library from directory '" + c.dir + "'");
        ASSERT_EQ(trace.size(), 2u);
        EXPECT_EQ(trace[1], "Loading DDBoost Dll library from directory '" + c.dir + "' Failed.");
    }
}

TEST_F(DDBoostDllTest, ChangingTheFolderKeepsTheLoadedLibrary) {
    CDDBoostDllLoader::SetDllPath(Wide(ddpsi::StandInDir()));
    const boost::shared_ptr<CDDBoostDllApi> api = CDDBoostDllApi::Create();
    logging::log_capture_t capture;
    CDDBoostDllLoader::SetDllPath(L"/elsewhere/ddboost");
    EXPECT_EQ(testing::LogTails(capture, "DDBoost dll path"),
              std::vector<std::string>{"DDBoost dll path has been changed. New path: [/elsewhere/ddboost]"});
    EXPECT_NE(capture.GetText().find("WARN|"), std::string::npos);
    EXPECT_EQ(CDDBoostDllLoader::GetDllPath(), L"/elsewhere/ddboost");
    EXPECT_EQ(WideToUtf8(api->GetLoader()->GetLibraryPath()), m_standIn.Path());
    EXPECT_STREQ(api->ddp_errstr(5004), "No such file or directory");
}

TEST_F(DDBoostDllTest, ReleasingTheLastHolderUnloadsTheLibrary) {
    // A copy of its own, so that the tests' own handle on the stand-in does not keep it loaded.
    testsupport::TempDir dir("ddbdll");
    std::filesystem::copy_file(m_standIn.Path(), dir / "libDDBoost.so");
    CDDBoostDllLoader::SetDllPath(Wide(dir.Path().string()));
    boost::shared_ptr<CDDBoostDllApi> api = CDDBoostDllApi::Create();
    EXPECT_TRUE(ddpsi::IsLoaded(dir / "libDDBoost.so"));
    logging::log_capture_t capture;
    api.reset();
    EXPECT_EQ(testing::LogTails(capture, "Destroying DDBoost"),
              std::vector<std::string>{"Destroying DDBoost Dll library instance."});
    EXPECT_FALSE(ddpsi::IsLoaded(dir / "libDDBoost.so"));
}

TEST_F(DDBoostDllTest, WrappersCallTheEntryPointTheyNameWithTheirArgumentsUnchanged) {
    CDDBoostDllLoader::SetDllPath(Wide(ddpsi::StandInDir()));
    const boost::shared_ptr<CDDBoostDllApi> api = CDDBoostDllApi::Create();
    const CDDBoostDllApi& a = *api;
    int32_t out32 = 0;
    uint64_t out64 = 0;
    char record[64] = {};
    const auto address = [](const void* p) { return reinterpret_cast<uint64_t>(p); };
    const uint64_t minusOne = static_cast<uint64_t>(-1);
    struct call_case_t {
        const char* name;
        std::function<int32_t()> call;
        std::vector<uint64_t> args;
    };
    const std::vector<call_case_t> cases = {
        {"ddp_shutdown", [&] { return a.ddp_shutdown(); }, {}},
        {"ddp_disconnect", [&] { return a.ddp_disconnect(-1); }, {minusOne}},
        {"ddp_init", [&] { return a.ddp_init("client"); }, {0}},
        {"ddp_fchmod", [&] { return a.ddp_fchmod(7, 0644); }, {7, 0644}},
        {"ddp_ftruncate", [&] { return a.ddp_ftruncate(5, 1ULL << 40); }, {5, 1ULL << 40}},
        {"ddp_seekdir", [&] { return a.ddp_seekdir(9, 12); }, {9, 12}},
        {"ddp_get_ha_info", [&] { return a.ddp_get_ha_info(4, record); }, {4, address(record)}},
        {"ddp_mkdir", [&] { return a.ddp_mkdir(3, record, 0775); }, {3, address(record), 0775}},
        {"ddp_stat64",
         [&] { return a.ddp_stat64(3, record, &out64); },
         {3, address(record), address(&out64)}},
        {"ddp_open_file",
         [&] { return a.ddp_open_file(3, record, 2, 0600, &out32); },
         {3, address(record), 2, 0600, address(&out32)}},
        {"ddp_rmdir_rf_status",
         [&] { return a.ddp_rmdir_rf_status(3, record, 77, 60, &out32); },
         {3, address(record), 77, 60, address(&out32)}},
        {"ddp_read",
         [&] { return a.ddp_read(6, record, 64, 4096, &out64); },
         {6, address(record), 64, 4096, address(&out64)}},
        {"ddp_write",
         [&] { return a.ddp_write(6, record, 32, 8192, &out64); },
         {6, address(record), 32, 8192, address(&out64)}},
        {"ddp_synthesize_file",
         [&] { return a.ddp_synthesize_file(6, 8, 100, 1, 200, record, 3, &out64); },
         {6, 8, 100, 1, 200, address(record), 3, address(&out64)}},
        {"ddp_clone",
         [&] { return a.ddp_clone(3, record, &out64, true); },
         {3, address(record), address(&out64), 1}},
        {"ddp_diff_start",
         [&] { return a.ddp_diff_start(3, record, 1, &out64, record, &out32, 2); },
         {3, address(record), 1, address(&out64), address(record), address(&out32), 2}},
        {"ddp_get_active_read_stats",
         [&] { return a.ddp_get_active_read_stats(6, record); },
         {6, address(record)}},
    };
    for (const call_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        m_standIn.reset();
        // Injected statuses come back unchanged and keep the stand-in from doing any work.
        m_standIn.push_status(c.name, 5008, 1);
        m_standIn.push_status(c.name, -7, 1);
        EXPECT_EQ(c.call(), 5008);
        EXPECT_EQ(c.call(), -7);
        ASSERT_EQ(m_standIn.call_count(), 2u);
        EXPECT_STREQ(m_standIn.call_name(0), c.name);
        std::vector<uint64_t> args;
        for (uint32_t i = 0; i < m_standIn.call_arg_count(0); ++i)
            args.push_back(m_standIn.call_arg(0, i));
        if (std::string(c.name) == "ddp_init") args[0] = 0;  // the text's address is the caller's
        EXPECT_EQ(args, c.args);
    }
}

TEST_F(DDBoostDllTest, ErrorTextsComeBackAsTheLibraryGivesThem) {
    CDDBoostDllLoader::SetDllPath(Wide(ddpsi::StandInDir()));
    const boost::shared_ptr<CDDBoostDllApi> api = CDDBoostDllApi::Create();
    const auto direct = reinterpret_cast<const char* (*)(int32_t)>(m_standIn.Address("ddp_errstr"));
    m_standIn.set_errstr(5001, nullptr);
    for (const int32_t code : {0, 5004, 5001, 1234}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(api->ddp_errstr(code), direct(code));
    }
    EXPECT_EQ(api->ddp_errstr(5001), nullptr);
}

TEST_F(DDBoostDllTest, ReadStatisticsAreOptional) {
    // A library without ddp_get_active_read_stats still loads; only that wrapper fails.
    CDDBoostDllLoader::SetDllPath(Wide(ddpsi::StandInWithoutReadStatsDir()));
    const boost::shared_ptr<CDDBoostDllApi> api = CDDBoostDllApi::Create();
    char record[40] = {};
    EXPECT_EQ(FailureOf([&] { api->ddp_get_active_read_stats(3, record); }),
              "Function 'ddp_get_active_read_stats' was not found in DDBoost Library.");
    EXPECT_STREQ(api->ddp_errstr(5004), "No such file or directory");
}

TEST_F(DDBoostDllTest, ManyThreadsCallTheWrappersAtOnce) {
    CDDBoostDllLoader::SetDllPath(Wide(ddpsi::StandInDir()));
    const boost::shared_ptr<CDDBoostDllApi> api = CDDBoostDllApi::Create();
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    // Whatever the stand-in answers these, it answers every call alike.
    char probe[16];
    uint64_t probeCount = 0;
    const int32_t readAnswer = api->ddp_read(-1, probe, sizeof(probe), 0, &probeCount);
    const int32_t fsyncAnswer = api->ddp_fsync(-1);
    const int32_t statsAnswer = api->ddp_get_active_read_stats(-1, probe);
    m_standIn.reset_calls();
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            char buffer[16];
            uint64_t count = 0;
            for (int i = 0; i < kRounds; ++i) {
                if (api->ddp_read(-1, buffer, sizeof(buffer), i, &count) != readAnswer) ++failures[t];
                if (api->ddp_fsync(-1) != fsyncAnswer) ++failures[t];
                if (api->ddp_get_active_read_stats(-1, buffer) != statsAnswer) ++failures[t];
                if (std::string(api->ddp_errstr(5004)) != "No such file or directory") ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    for (const char* name : {"ddp_read", "ddp_fsync", "ddp_get_active_read_stats", "ddp_errstr"})
        EXPECT_EQ(m_standIn.calls_of(name), static_cast<uint64_t>(kThreads * kRounds)) << name;
}

}  // namespace
}  // namespace ddboost
