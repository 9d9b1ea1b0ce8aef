// The version and class-name exports, the release functions, and the argument checks of the
// convention, through the stand-in host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/host/plugin_host.h"
#include "tests/host/plugin_test_support.h"

namespace {

using testhost::err_info_t;
using testhost::err_slot_t;
using testhost::log_line_t;
using ::testing::ElementsAre;

// Exercises the version, class-name and release exports on an initialised host, and once on a
// library that was never initialised. The fixture runs init and clears the log before each case,
// so the log expectations cover only the calls under test. The parameterised suite builds on the
// same fixture and drives both text exports through one table of null arguments. The last test
// uses no fixture, because it needs the state before any init.
class PluginInfoExports : public ::testing::Test {
protected:
    void SetUp() override {
        host.Init();
        host.ClearLog();
    }

    testhost::plugin_host_t host;
    const testhost::zu_exports_t& api = host.Api();
};

TEST_F(PluginInfoExports, VersionAndClassNameWithTheirSizes) {
    const testhost::host_text_t version = host.GetPluginVersion();
    EXPECT_EQ(version.text, "0.99");
    // The size counts the characters without a terminating zero: 4 for "0.99", 13 for
    // "ZuMongoPlugin".
    EXPECT_EQ(version.size, 4u);
    EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{2, "ZuGetPluginVersion: version: 0.99"}));

    host.ClearLog();
    const testhost::host_text_t className = host.GetPluginClassName();
    EXPECT_EQ(className.text, "ZuMongoPlugin");
    EXPECT_EQ(className.size, 13u);
    EXPECT_THAT(host.LogLines(), ::testing::IsEmpty());
}

TEST_F(PluginInfoExports, SuccessLeavesTheRecordPointerAlone) {
    err_slot_t slot(api);
    // A planted marker tells an untouched slot from one that was reset to null on success.
    slot.PlantMarker();
    uint64_t size = 0;
    char* text = api.ZuGetPluginVersion(host.Handle(), &size, slot.Out());
    ASSERT_NE(text, nullptr);
    api.ZuReleaseString(text);
    EXPECT_TRUE(slot.HoldsMarker());
}

// One row per argument case of a text export: which arguments are null, and what the host gets.
struct null_arg_case_t {
    // Serves two ends: its prefix selects the export to call, and the whole is the GoogleTest case
    // name, so it may hold only letters, digits and underscores.
    const char* name;
    bool nullHandle;
    bool nullSize;
    bool nullErrSlot;
    std::string text;  // the record's text and the level-0 log line; no record without an error slot
};

// GoogleTest finds this by argument type and prints the row's name in failures instead of its raw
// bytes.
void PrintTo(const null_arg_case_t& row, std::ostream* out) {
    *out << row.name;
}

class TextExportArguments : public PluginInfoExports,
                            public ::testing::WithParamInterface<null_arg_case_t> {};

TEST_P(TextExportArguments, NullArgumentsAreReportedByTheConvention) {
    const null_arg_case_t& row = GetParam();
    const bool version = std::string(row.name).starts_with("ZuGetPluginVersion");
    // One pointer can hold either export because their signatures are the same.
    const auto call = version ? api.ZuGetPluginVersion : api.ZuGetPluginClassName;

    err_slot_t slot(api);
    // An arbitrary start value, so that any write on a failed call would show.
    uint64_t size = 777;
    char* text = call(row.nullHandle ? nullptr : host.Handle(), row.nullSize ? nullptr : &size,
                      row.nullErrSlot ? nullptr : slot.Out());
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(size, 777u) << "the size is written only on success";
    if (row.nullErrSlot)
        EXPECT_TRUE(slot.IsEmpty());
    else
        EXPECT_EQ(slot.Take(), (err_info_t{-1, row.text, 0}));
    // Exactly one line, even when several arguments are null: checking stops at the first.
    EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, row.text}));
}

// Rows with several nulls fix the order of the checks. With handle and size both null only hplg is
// named; with all three null only ppErrInfo is, so the slot comes first.
INSTANTIATE_TEST_SUITE_P(
    Rows, TextExportArguments,
    ::testing::Values(null_arg_case_t{"ZuGetPluginVersion_hplg", true, false, false,
                                      "ZuGetPluginVersion: hplg argument is null"},
                      null_arg_case_t{"ZuGetPluginVersion_size", false, true, false,
                                      "ZuGetPluginVersion: pOutVersionSize argument is null"},
                      null_arg_case_t{"ZuGetPluginVersion_hplgBeforeSize", true, true, false,
                                      "ZuGetPluginVersion: hplg argument is null"},
                      null_arg_case_t{"ZuGetPluginVersion_errSlot", true, true, true,
                                      "ZuGetPluginVersion: ppErrInfo argument is null"},
                      null_arg_case_t{"ZuGetPluginClassName_hplg", true, false, false,
                                      "ZuGetPluginClassName: hplg argument is null"},
                      null_arg_case_t{"ZuGetPluginClassName_size", false, true, false,
                                      "ZuGetPluginClassName: pOutClassNameSize argument is null"},
                      null_arg_case_t{"ZuGetPluginClassName_errSlot", false, false, true,
                                      "ZuGetPluginClassName: ppErrInfo argument is null"}),
    [](const ::testing::TestParamInfo<null_arg_case_t>& info) { return std::string(info.param.name); });

TEST_F(PluginInfoExports, ReleaseFunctionsIgnoreNull) {
    api.ZuReleaseString(nullptr);
    api.ZuReleaseErrInfo(nullptr);
    api.ZuReleasePlugin(nullptr);
    EXPECT_THAT(host.LogLines(), ::testing::IsEmpty());
}

// Before ZuInitPlugin the plug-in has no log callback: the exports work and log nothing.
TEST(PluginBeforeInit, ExportsWorkWithoutALogCallback) {
    // If the library is already loaded, an earlier test may have stored a log callback, which
    // would void the premise.
    if (testhost::plugin_library_t::IsLoaded(testhost::plugin_library_t::DefaultPath()))
        GTEST_SKIP() << "needs a process of its own (ctest runs each case alone)";
    testhost::plugin_host_t host;
    const testhost::zu_exports_t& api = host.Api();
    int instance = 0;
    // Any non-null address will do as a handle, since these exports never look behind it.
    const auto hplg = reinterpret_cast<ZuPluginHandle>(&instance);

    err_slot_t slot(api);
    uint64_t size = 0;
    char* text = api.ZuGetPluginVersion(hplg, &size, slot.Out());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "0.99");
    api.ZuReleaseString(text);

    // Size and slot are both null and no callback is stored, so the null result is the only sign
    // of failure.
    EXPECT_EQ(api.ZuGetPluginClassName(hplg, nullptr, nullptr), nullptr);
    EXPECT_EQ(api.ZuGetPluginVersion(nullptr, &size, slot.Out()), nullptr);
    EXPECT_EQ(slot.Take(), (err_info_t{-1, "ZuGetPluginVersion: hplg argument is null", 0}));
    EXPECT_THAT(host.LogLines(), ::testing::IsEmpty());
}

}  // namespace
