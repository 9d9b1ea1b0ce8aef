/*
 * Drives the adapter through a log and a section, with the process-wide slot pointed at a recorder
 * that stands in for the host. Recorder and slot are shared by the tests, so the fixture clears
 * the recorder before each test and empties the slot after it.
 */
#include "plugin/helpers/log_file_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "logging/log.h"
#include "logging/log_section.h"
#include "plugin/mongo/host_log.h"
#include "tests/host/host_log_recorder.h"

namespace zuplugin::helpers {
namespace {

using testhost::host_log_recorder_t;
using testhost::log_sink_t;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

class LogFileAdapter : public ::testing::Test {
protected:
    void SetUp() override { host_log_recorder_t::Instance().Clear(); }
    // The empty-slot test sets no callback itself, so it relies on this reset when it runs after
    // another test.
    void TearDown() override { mongo::SetHostLog(nullptr); }

    // What the host received: "<level>|<text>|<sink>".
    std::vector<std::string> Received() const {
        std::vector<std::string> texts;
        for (const auto& line : host_log_recorder_t::Instance().Lines())
            texts.push_back(std::to_string(line.level) + "|" + line.text + "|" +
                            (line.sink == log_sink_t::primary ? "primary" : "secondary"));
        return texts;
    }

    // The order of these members matters: the log is built from the adapter, and the section from
    // the log.
    boost::shared_ptr<SLogFileAdapter> adapter = boost::make_shared<SLogFileAdapter>(&mongo::g_hostLogSlot);
    boost::shared_ptr<logging::log_t> log = boost::make_shared<logging::log_t>(adapter);
    logging::log_section_t section{"mongo_lib", log};
};

TEST_F(LogFileAdapter, HandsEveryLineToTheCallbackInTheSlotAtTheTime) {
    mongo::SetHostLog(&host_log_recorder_t::Primary);
    section.Message("first");
    // A later initialisation with another callback redirects an adapter made before.
    mongo::SetHostLog(&host_log_recorder_t::Secondary);
    section.Warning("second");

    const auto lines = host_log_recorder_t::Instance().Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].sink, log_sink_t::primary);
    EXPECT_THAT(lines[0].text, EndsWith("mongo_lib| first\n"));
    // The warning also arrives at level 2, because the adapter passes one fixed level; its
    // severity survives only in the text, as "WARN|".
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[1].sink, log_sink_t::secondary);
    EXPECT_THAT(lines[1].text, EndsWith("mongo_lib| WARN|second\n"));
}

TEST_F(LogFileAdapter, DropsLinesWhileTheSlotIsEmpty) {
    section.Message("nobody listens");
    EXPECT_THAT(host_log_recorder_t::Instance().Lines(), IsEmpty());
}

TEST_F(LogFileAdapter, HasNoStorage) {
    mongo::SetHostLog(&host_log_recorder_t::Primary);
    // Writing first shows that the size stays 0 after output, not just on a fresh adapter.
    for (int i = 0; i < 3; ++i)
        section.Message("line");
    EXPECT_EQ(adapter->GetSize(), 0u);
    EXPECT_EQ(adapter->GetPath(), "");
    EXPECT_EQ(adapter->GetEol(), "\n");
    // A null writer will do, since Compress ignores its argument.
    adapter->Compress(nullptr);
    EXPECT_FALSE(adapter->GetFlush());
}

}  // namespace
}  // namespace zuplugin::helpers
