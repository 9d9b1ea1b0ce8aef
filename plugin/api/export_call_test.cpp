// The convention of every export, for both families of texts, with a stand-in export body.

#include "plugin/api/export_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/exc/runtime_exc.h"
#include "plugin/mongo/host_log.h"
#include "tests/host/host_log_recorder.h"

namespace zuplugin {
namespace {

using testhost::host_log_recorder_t;
using testhost::log_line_t;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The three null faults are stopped by CheckArgs before the body starts; the two exceptions are
// thrown by the body and caught in Run.
enum class fault_t { none, nullErrSlot, nullFirst, nullSecond, ourException, stdException };

// The defaults describe a successful call with the plug-in texts, so a row names only what differs
// from that.
struct convention_case_t {
    const char* name = "";
    // export_call_t keeps a reference to the texts, so this has to point at something that
    // outlives the call; both families are namespace constants.
    const export_texts_t* texts = &kPluginExportTexts;
    fault_t fault = fault_t::none;
    std::string text = "";    // the record's message; "" for no record
    std::string logged = "";  // the level-0 host log line; "" for none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// convention_case_t. Failed rows are then shown by name.
void PrintTo(const convention_case_t& row, std::ostream* out) {
    *out << row.name;
}

class ExportConvention : public ::testing::TestWithParam<convention_case_t> {
protected:
    void SetUp() override {
        // The recorder is one shared instance, so lines left by the previous row must be cleared
        // before this one counts its own.
        mongo::SetHostLog(&host_log_recorder_t::Primary);
        host_log_recorder_t::Instance().Clear();
    }
    void TearDown() override { mongo::SetHostLog(nullptr); }
};

TEST_P(ExportConvention, ReportsEachFaultOnceAndTheRightWay) {
    const convention_case_t& row = GetParam();
    int first = 1;
    int second = 2;
    ZuErrInfo* record = nullptr;
    // With a null slot there is nowhere to store a record, so such a row expects `record` to stay
    // null and only a log line to appear.
    ZuErrInfo** ppErrInfo = row.fault == fault_t::nullErrSlot ? nullptr : &record;
    bool ran = false;

    export_call_t call("ZuExample", ppErrInfo, *row.texts);
    // Stays -1 when CheckArgs refuses the call, the same value Run returns for an exception, so
    // both kinds of failure look alike to the caller.
    int result = -1;
    // CheckArgs stops at the first null it meets. In the nullSecond rows the first pointer is set
    // and skipped, and the text must name "second".
    if (call.CheckArgs({{row.fault == fault_t::nullFirst ? nullptr : &first, "first"},
                        {row.fault == fault_t::nullSecond ? nullptr : &second, "second"}})) {
        result = call.Run(
            [&] {
                ran = true;
                // The 5 must not reach the host: the record is still expected to carry code -1,
                // with only the exception's text as its message.
                if (row.fault == fault_t::ourException) throw exc::runtime_exc_t("Queue is gone.", 5);
                if (row.fault == fault_t::stdException) throw std::out_of_range("_Map_base::at");
                return 0;
            },
            -1);
    }

    const bool fails = row.fault != fault_t::none;
    EXPECT_EQ(result, fails ? -1 : 0);
    // `ran` is set before either throw, so it tells a body that was entered and failed from one
    // that CheckArgs kept from starting.
    EXPECT_EQ(ran, row.fault == fault_t::none || row.fault == fault_t::ourException ||
                       row.fault == fault_t::stdException);
    if (row.text.empty()) {
        EXPECT_EQ(record, nullptr);
    } else {
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->code, -1);
        EXPECT_EQ(record->reserved, 0);
        EXPECT_STREQ(record->message, row.text.c_str());
        // The message is an array allocated apart from the record, and the caller owns both. It
        // goes first because its pointer is read from the record.
        delete[] record->message;
        delete record;
    }
    // Matching the whole list also proves that a fault is logged once and not repeated.
    if (row.logged.empty())
        EXPECT_THAT(host_log_recorder_t::Instance().Lines(), IsEmpty());
    else
        EXPECT_THAT(host_log_recorder_t::Instance().Lines(), ElementsAre(log_line_t{0, row.logged}));
}

// FsException shows how the two texts differ: the record holds just "Queue is gone.", while the
// log line is "ZuExample" + " failed " + that text, without a colon. The null slot rows expect the
// same line for both families because CheckArgs has that wording fixed.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExportConvention,
    ::testing::Values(convention_case_t{.name = "Success"},
                      convention_case_t{.name = "NullErrSlot",
                                        .fault = fault_t::nullErrSlot,
                                        .logged = "ZuExample: ppErrInfo argument is null"},
                      convention_case_t{.name = "FsNullErrSlot",
                                        .texts = &kFsExportTexts,
                                        .fault = fault_t::nullErrSlot,
                                        .logged = "ZuExample: ppErrInfo argument is null"},
                      convention_case_t{.name = "NullFirst",
                                        .fault = fault_t::nullFirst,
                                        .text = "ZuExample: first argument is null",
                                        .logged = "ZuExample: first argument is null"},
                      convention_case_t{.name = "NullSecond",
                                        .fault = fault_t::nullSecond,
                                        .text = "ZuExample: second argument is null",
                                        .logged = "ZuExample: second argument is null"},
                      convention_case_t{.name = "FsNullSecond",
                                        .texts = &kFsExportTexts,
                                        .fault = fault_t::nullSecond,
                                        .text = "ZuExample: second argument is not initialized",
                                        .logged = "ZuExample: second argument is not initialized"},
                      convention_case_t{.name = "OurException",
                                        .fault = fault_t::ourException,
                                        .text = "Queue is gone.",
                                        .logged = "ZuExample failed: Queue is gone."},
                      convention_case_t{.name = "StdException",
                                        .fault = fault_t::stdException,
                                        .text = "_Map_base::at",
                                        .logged = "ZuExample failed: _Map_base::at"},
                      convention_case_t{.name = "FsException",
                                        .texts = &kFsExportTexts,
                                        .fault = fault_t::ourException,
                                        .text = "Queue is gone.",
                                        .logged = "ZuExample failed Queue is gone."}),
    [](const ::testing::TestParamInfo<convention_case_t>& info) { return std::string(info.param.name); });

// Runs without the fixture, so no recorder is installed. The record must be filled in even though
// the log line has nowhere to go.
TEST(ExportConventionWithoutHost, NothingIsLoggedBeforeALogCallbackExists) {
    mongo::SetHostLog(nullptr);
    ZuErrInfo* record = nullptr;
    export_call_t call("ZuExample", &record);
    EXPECT_FALSE(call.CheckArgs({{static_cast<int*>(nullptr), "first"}}));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->message, "ZuExample: first argument is null");
    delete[] record->message;
    delete record;
    // With no arguments listed, the null slot alone must make the check fail.
    export_call_t noSlot("ZuExample", nullptr);
    EXPECT_FALSE(noSlot.CheckArgs());
}

}  // namespace
}  // namespace zuplugin
