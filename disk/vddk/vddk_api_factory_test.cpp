#include "disk/vddk/vddk_api_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "disk/vddk/testing/vddk_test_support.h"
#include "disk/vddk/vddk_callbacks.h"
#include "disk/vddk/vddk_temp_directory.h"
#include "options/agent/agent_options.h"
#include "tests/stand_in/vddk/standin_client.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace {

using namespace disklib::vddk::api;
using testsupport::FailureOf;

std::string BinaryDir() {
    return std::string(ZU_BINARY_DIR) + "/disk/vddk";
}

// Agent options read from a configuration text of the test's own.
CAgentOptions OptionsFrom(const testsupport::TempDir& dir, const std::string& text) {
    const std::string path = dir / "OrselAgentConfig";
    std::ofstream(path) << text;
    lin::SetAgentConfigPath(path);
    CAgentOptions options;
    options.Load();
    lin::SetAgentConfigPath("");
    return options;
}

TEST(VddkApiFactory, PlansTheLibraryFolderAndConfiguration) {
    testsupport::TempDir dir;
    const CAgentOptions defaults = OptionsFrom(dir, "");
    const CAgentOptions configured =
        OptionsFrom(dir, "VddkConfigPath=/etc/vddk/my.ini\nVddkOpTimeoutSec=77\n");
    struct SCase {
        unsigned major;
        unsigned minor;
        bool vmc;
        bool fips;
        const CAgentOptions* options;
        std::string config;  // relative to the library folder unless absolute; "" for none
    };
    const std::vector<SCase> cases = {
        {6, 5, false, false, &defaults, ""},
        {6, 0, false, false, &defaults, ""},
        {7, 0, false, false, &defaults, "config.ini"},
        {8, 0, false, false, &defaults, "config.ini"},
        {6, 5, true, true, &defaults, "vmc_fips_config.ini"},
        {7, 0, true, false, &defaults, "vmc_config.ini"},
        {6, 7, false, true, &defaults, "fips_config.ini"},
        {7, 0, true, true, &configured, "/etc/vddk/my.ini"},
        {6, 5, false, false, &configured, "/etc/vddk/my.ini"},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.major) + "." + std::to_string(test.minor) +
                     (test.vmc ? " vmc" : "") + (test.fips ? " fips" : ""));
        const SVddkStackPlan plan =
            CVddkApiFactory(test.major, test.minor).Plan(test.vmc, test.fips, *test.options);
        const std::string libDir = vddksi::VersionDir(BinaryDir(), test.major, test.minor);
        EXPECT_EQ(libDir, plan.libDir);
        EXPECT_EQ(vddksi::ModulePath(libDir), plan.module);
        const std::string expected =
            test.config.empty() || test.config[0] == '/' ? test.config : libDir + "/" + test.config;
        EXPECT_EQ(expected, plan.config);
        EXPECT_EQ(test.options == &configured ? 77 : 3600, plan.timeoutSec);
    }
    vddktest::ScopedVddkLogLevel silent(0);
    EXPECT_TRUE(CVddkApiFactory(6, 0).Plan(false, false, defaults).quiet);
}

TEST(VddkApiFactory, RefusesVersionsWithoutABinding) {
    for (auto [major, minor] : {std::pair{7u, 1u}, {6u, 6u}, {0u, 0u}}) {
        EXPECT_EQ(
            "Unsupported VDDK version: " + std::to_string(major) + "." + std::to_string(minor),
            FailureOf([&] { CVddkApiFactory(major, minor).CreateVddkApi(false, false, CAgentOptions()); }));
    }
}

TEST(VddkApiFactory, BuildsAStackThatRunsTheLibraryOnOneThread) {
    testsupport::TempDir dir;
    vddktest::ScopedMessageConverter converter;
    const char* tmp = ::getenv("TMPDIR");
    const std::string savedTmp = tmp ? tmp : "";
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    const std::string libDir = vddksi::VersionDir(BinaryDir(), 6, 7);
    vddksi::client_t standin(vddksi::ModulePath(libDir));
    standin.add_disk("[ds] a.vmdk", 16, "nbd");
    std::string privateDir;
    {
        IVddkApi::ptr_t api = CVddkApiFactory(6, 7).CreateVddkApi(false, false, OptionsFrom(dir, ""));
        SVddkConnectParams params;
        params.kind = kVddkConnectVm;
        params.serverName = "esx";
        const SVddkConnHandle connection = api->ConnectEx(params, true, "", "");
        const SVddkDiskHandle disk = api->Open(connection, "[ds] a.vmdk", 0);
        EXPECT_EQ(8192u, api->GetDiskSize(disk));
        EXPECT_TRUE(api->IsAsyncIoEnabled(disk));
        api->Close(disk);
        api->Disconnect(connection);
        privateDir = impl::GetVddkTempDirectory();
        EXPECT_EQ(0u, privateDir.rfind(dir / ("orselagent_" + std::to_string(::getpid()) + "_"), 0));
        EXPECT_EQ(privateDir + "/tmpconfig.ini", standin.LastText("VixDiskLib_InitEx", 6));
        EXPECT_EQ(libDir, standin.LastText("VixDiskLib_InitEx", 5));
        EXPECT_EQ(reinterpret_cast<void*>(&impl::VddkLogFunc), standin.init_callback(0));
    }
    EXPECT_FALSE(std::filesystem::exists(privateDir));
    ASSERT_EQ("VixDiskLib_Exit", std::string(standin.call_name(standin.call_count() - 1)));
    const uint64_t commandThread = standin.call_thread(0);
    EXPECT_NE(vddktest::ThreadId(), commandThread);
    for (uint64_t i = 0; i < standin.call_count(); ++i) {
        SCOPED_TRACE(standin.call_name(i));
        EXPECT_EQ(commandThread, standin.call_thread(i));
    }
    if (tmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
