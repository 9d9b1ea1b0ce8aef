// The file-enumeration exports through the stand-in host: their argument checks and texts, and
// handles the plug-in never made or already released.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/plugin_host.h"
#include "tests/host/plugin_test_support.h"

namespace {

using testhost::err_info_t;
using testhost::err_slot_t;
using testhost::log_line_t;
using testhost::plugin_host_t;
using testhost::zu_exports_t;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compared for equality with the error record, so the wording must match the plug-in's text
// exactly. It does not begin with "Zu", which sends the rows that use it to the last branch of the
// test body, where the record and the log line differ.
constexpr char kNotLive[] = "The file enumerator handle is not valid: it was released or never made.";

// One refused call and the text it must produce. The row does not say which kind of failure it
// expects: nullSlot and the first two letters of the text choose the checks.
struct arg_case_t {
    const char* name;
    // Calls the export with the host's instance and a record slot (null for the ppErrInfo case).
    std::function<void(const zu_exports_t&, ZuPluginHandle, ZuErrInfo**)> call;
    // When true, the call has nowhere to store a record, so the text can be looked for in the log
    // alone.
    bool nullSlot;
    std::string text;  // the record's text and the level-0 log line
    // GoogleTest prints a parameter through this operator, so a failing case shows its name
    // instead of the raw bytes of the struct.
    friend std::ostream& operator<<(std::ostream& out, const arg_case_t& c) { return out << c.name; }
};

// A fresh host for every row, so no log line or registration carries over. The member order
// matters: config takes its path from dir, and destruction runs in reverse, so host goes first and
// the directory last.
class FileEnumExportArgs : public ::testing::TestWithParam<arg_case_t> {
protected:
    testsupport::TempDir dir{"zu_fe_exports"};
    // Nothing here creates missing.conf, so the variable names a file that does not exist.
    plugintest::scoped_env_t config{"ZU_MONGOPLG_CONFIG", dir / "missing.conf"};
    plugin_host_t host;
};

// Each failing check stores its record (none for a null ppErrInfo) and logs the same text once.
TEST_P(FileEnumExportArgs, RefusesWithItsText) {
    const arg_case_t& c = GetParam();
    const ZuPluginHandle hplg = host.Init();
    // The checks below expect exactly one log line, so whatever Init logged has to go first.
    host.ClearLog();
    err_slot_t slot(host.Api());
    slot.PlantMarker();
    c.call(host.Api(), hplg, c.nullSlot ? nullptr : slot.Out());
    if (c.nullSlot) {
        EXPECT_TRUE(slot.HoldsMarker());
        EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, c.text}));
    } else if (c.text.rfind("Zu", 0) == 0) {
        // rfind with position 0 can match only at the very start, so this branch takes the
        // argument-check texts, such as "ZuFERelease: hfe argument is not initialized". For these
        // the record and the log line hold the same text.
        EXPECT_EQ(slot.Take(), (err_info_t{-1, c.text, 0}));
        EXPECT_THAT(host.LogLines(), ElementsAre(log_line_t{0, c.text}));
    } else {
        // A failure inside the body: the record holds the text, the log names the export.
        const std::optional<err_info_t> record = slot.Take();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->message, c.text);
        // An assertion that stops the test, because the next line indexes the first log line.
        ASSERT_EQ(host.LogLines().size(), 1u);
        EXPECT_THAT(host.LogLines()[0].text, ::testing::EndsWith(" failed " + c.text));
    }
}

// Its empty content does not matter: the rows that pass it are refused by the argument check
// before the instance would be given the record.
const ZuFileEnumCallback kRecord{};
uint64_t g_size = 0;
// Its address is a non-null pointer that the plug-in never handed out. It passes the null check
// and fails only at the handle lookup.
int g_notAHandle = 0;
ZuFileEnumHandle NotAHandle() {
    return reinterpret_cast<ZuFileEnumHandle>(&g_notAHandle);
}

// Each row breaks one thing. The names become part of the test names, so they must be unique and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Exports, FileEnumExportArgs,
    ::testing::Values(
        arg_case_t{
            "AddNullErrSlot",
            [](auto& api, auto hplg, auto pp) { api.ZuRegisterAddFileEnumCallback(hplg, &kRecord, pp); },
            true, "ZuRegisterAddFileEnumCallback: ppErrInfo argument is null"},
        arg_case_t{"AddNullInstance",
                   [](auto& api, auto, auto pp) { api.ZuRegisterAddFileEnumCallback(nullptr, &kRecord, pp); },
                   false, "ZuRegisterAddFileEnumCallback: hplg argument is not initialized"},
        arg_case_t{
            "AddNullRecord",
            [](auto& api, auto hplg, auto pp) { api.ZuRegisterAddFileEnumCallback(hplg, nullptr, pp); },
            false, "ZuRegisterAddFileEnumCallback: pAddCallback argument is not initialized"},
        arg_case_t{
            "RemoveNullErrSlot",
            [](auto& api, auto hplg, auto pp) { api.ZuRegisterRemoveFileEnumCallback(hplg, &kRecord, pp); },
            true, "ZuRegisterRemoveFileEnumCallback: ppErrInfo argument is null"},
        arg_case_t{
            "RemoveNullInstance",
            [](auto& api, auto, auto pp) { api.ZuRegisterRemoveFileEnumCallback(nullptr, &kRecord, pp); },
            false, "ZuRegisterRemoveFileEnumCallback: hplg argument is not initialized"},
        arg_case_t{
            "RemoveNullRecord",
            [](auto& api, auto hplg, auto pp) { api.ZuRegisterRemoveFileEnumCallback(hplg, nullptr, pp); },
            false, "ZuRegisterRemoveFileEnumCallback: pRemoveCallback argument is not initialized"},
        arg_case_t{"NextPathNullErrSlot",
                   [](auto& api, auto, auto pp) {
                       EXPECT_EQ(api.ZuFEFindNextPath(NotAHandle(), &g_size, pp), nullptr);
                   },
                   true, "ZuFEFindNextPath: ppErrInfo argument is null"},
        arg_case_t{
            "NextPathNullHandle",
            [](auto& api, auto, auto pp) { EXPECT_EQ(api.ZuFEFindNextPath(nullptr, &g_size, pp), nullptr); },
            false, "ZuFEFindNextPath: hfe argument is not initialized"},
        arg_case_t{"NextPathNullSize",
                   [](auto& api, auto, auto pp) {
                       // The handle is unknown too, yet the size text is expected: arguments are
                       // checked before the handle is looked up, otherwise kNotLive would come
                       // back.
                       EXPECT_EQ(api.ZuFEFindNextPath(NotAHandle(), nullptr, pp), nullptr);
                   },
                   false, "ZuFEFindNextPath: pResultSize argument is not initialized"},
        arg_case_t{"NextPathUnknownHandle",
                   [](auto& api, auto, auto pp) {
                       // Here the failure arises inside the export's body, and null is the
                       // fallback value given to Run. Null therefore means failure, while the end
                       // of a queue is a non-null empty text.
                       EXPECT_EQ(api.ZuFEFindNextPath(NotAHandle(), &g_size, pp), nullptr);
                   },
                   false, kNotLive},
        arg_case_t{"ReleaseNullErrSlot", [](auto& api, auto, auto pp) { api.ZuFERelease(NotAHandle(), pp); },
                   true, "ZuFERelease: ppErrInfo argument is null"},
        arg_case_t{"ReleaseNullHandle", [](auto& api, auto, auto pp) { api.ZuFERelease(nullptr, pp); }, false,
                   "ZuFERelease: hfe argument is not initialized"},
        arg_case_t{"ReleaseUnknownHandle",
                   [](auto& api, auto, auto pp) { api.ZuFERelease(NotAHandle(), pp); }, false, kNotLive}),
    [](const auto& info) { return std::string(info.param.name); });

// Registering only stores the two records. No queue is made here, so neither callback has anything
// to report, even after the second registration.
TEST(FileEnumExports, RegistrationCallsNothingAndLeavesTheSlotAlone) {
    testsupport::TempDir dir{"zu_fe_exports"};
    plugintest::scoped_env_t config{"ZU_MONGOPLG_CONFIG", dir / "missing.conf"};
    plugin_host_t host;
    host.Init();
    host.ClearLog();
    host.RegisterFileEnumCallbacks();
    host.RegisterFileEnumCallbacks();  // again: replaces
    EXPECT_THAT(host.FileEnumCallbacks().Added(), IsEmpty());
    EXPECT_THAT(host.FileEnumCallbacks().Removed(), IsEmpty());
    EXPECT_THAT(host.LogLines(), IsEmpty());
}

}  // namespace
