// ZuInitPlugin and ZuReleasePlugin through the stand-in host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/host/plugin_host.h"
#include "tests/host/plugin_test_support.h"

namespace {

using testhost::err_info_t;
using testhost::err_slot_t;
using testhost::log_line_t;
using testhost::log_sink_t;
using testhost::plugin_host_t;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks what initialisation returns, logs and reports for good, missing and repeated arguments.
// The cases rest on the order inside ZuInitPlugin: a null log callback ends the call first, then
// the new callback is stored, and only then are the error slot and the init callback checked. The
// stored callback belongs to the process, not to an instance, so several cases clear the log and
// ask for the version to see which sink receives the line.
const log_line_t kCallingInit{2, "ZuInitPlugin: call init plugin callback"};
const log_line_t kInitialized{2, "ZuInitPlugin: plugin initialized successfully"};

// Every case points the plug-in at a configuration file of its own that does not exist, so that
// no file of the machine is read.
class InitExports : public ::testing::Test {
protected:
    testsupport::TempDir dir{"zu_init"};
    // Built from dir, so it must be declared after it, and before host, so that the variable is
    // set by the time any case initialises the plug-in.
    plugintest::scoped_env_t config{"ZU_MONGOPLG_CONFIG", dir / "missing.conf"};
    plugin_host_t host;
    const testhost::zu_exports_t& api = host.Api();
};

TEST_F(InitExports, RunsTheHostCallbackAndReturnsAnInstance) {
    const ZuPluginHandle hplg = host.Init();
    EXPECT_NE(hplg, nullptr);
    EXPECT_EQ(host.InitCallbackCalls(), 1);
    EXPECT_EQ(host.LastInitContext(), &host);
    // A missing configuration file is no failure, and tells the host nothing.
    EXPECT_THAT(host.LogLines(), ElementsAre(kCallingInit, kInitialized));
    host.Release(hplg);
}

TEST_F(InitExports, NullLogCallbackGoesToStandardErrorOnly) {
    err_slot_t slot(api);
    slot.PlantMarker();
    ::testing::internal::CaptureStderr();
    // This call returns before the error slot is looked at, so the planted marker must survive and
    // the text on standard error is the only report.
    const ZuPluginHandle hplg =
        api.ZuInitPlugin(nullptr, &host, &plugin_host_t::InitCallback, nullptr, slot.Out());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ZuInitPlugin: pLogMessage argument is null\n");
    EXPECT_EQ(hplg, nullptr);
    EXPECT_TRUE(slot.HoldsMarker());
    EXPECT_EQ(host.InitCallbackCalls(), 0);
    EXPECT_THAT(host.LogLines(), IsEmpty());
}

// The null check comes before the callback is stored, so the failed second call cannot wipe out
// the first one's callback.
TEST_F(InitExports, NullLogCallbackKeepsTheStoredOne) {
    host.Init();
    ::testing::internal::CaptureStderr();
    err_slot_t slot(api);
    EXPECT_EQ(api.ZuInitPlugin(nullptr, &host, &plugin_host_t::InitCallback, nullptr, slot.Out()), nullptr);
    ::testing::internal::GetCapturedStderr();
    // Drops the two lines of the successful init, leaving the version line alone to prove that the
    // old callback still works.
    host.ClearLog();
    host.GetPluginVersion();
    EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{2, "ZuGetPluginVersion: version: 0.99"}));
}

TEST_F(InitExports, NullErrorSlotIsLoggedThroughTheNewCallback) {
    const ZuPluginHandle hplg = api.ZuInitPlugin(plugin_host_t::SecondLogCallback(), &host,
                                                 &plugin_host_t::InitCallback, nullptr, nullptr);
    EXPECT_EQ(hplg, nullptr);
    EXPECT_EQ(host.InitCallbackCalls(), 0);
    // The secondary sink shows that the callback was stored before the slot was checked; with no
    // slot, this line is the host's only explanation.
    EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, "ZuInitPlugin: ppErrInfo argument is null",
                                                        log_sink_t::secondary}));
}

// A host without an initialisation callback is refused like any other null argument, instead of
// the plug-in calling a null function.
TEST_F(InitExports, NullInitCallbackIsRefused) {
    err_slot_t slot(api);
    const ZuPluginHandle hplg =
        api.ZuInitPlugin(plugin_host_t::LogCallback(), &host, nullptr, nullptr, slot.Out());
    EXPECT_EQ(hplg, nullptr);
    // With a slot present the same text arrives twice, in the record with code -1 and in the log
    // at level 0.
    EXPECT_EQ(slot.Take(), (err_info_t{-1, "ZuInitPlugin: pInitCallback argument is null", 0}));
    EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, "ZuInitPlugin: pInitCallback argument is null"}));
}

TEST_F(InitExports, SecondInitReplacesTheLogCallbackAndMakesAnotherInstance) {
    const ZuPluginHandle first = host.Init();
    const ZuPluginHandle second = host.Init(plugin_host_t::SecondLogCallback());
    EXPECT_NE(first, second);
    EXPECT_EQ(host.InitCallbackCalls(), 2);

    host.ClearLog();
    uint64_t size = 0;
    err_slot_t slot(api);
    // The call goes through the first instance, yet its line reaches the second callback, because
    // the latest init replaced it for both.
    char* text = api.ZuGetPluginVersion(first, &size, slot.Out());
    api.ZuReleaseString(text);
    EXPECT_THAT(host.LogLines(),
                ElementsAre(log_line_t{2, "ZuGetPluginVersion: version: 0.99", log_sink_t::secondary}));

    // Releasing an instance leaves the callback stored.
    host.Release(second);
    host.ClearLog();
    text = api.ZuGetPluginVersion(first, &size, slot.Out());
    api.ZuReleaseString(text);
    EXPECT_THAT(host.LogLines(),
                ElementsAre(log_line_t{2, "ZuGetPluginVersion: version: 0.99", log_sink_t::secondary}));
}

}  // namespace
