/*
 * Runs the retrying wrapper over a fake browser that is told how many opens to fail and counts
 * those it receives. A manual clock records the pauses and a log capture collects the warnings, so
 * each test can compare tries, delays and log text without real waiting. Both are installed before
 * the first open that may fail. The tests cover success after retries, failures that must pass
 * straight through, and the settings a clone takes over.
 */
#include "fs/filesys/browser_with_open_retries.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "fs/filesys/testing/fake_browser.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "threads/testing/manual_tick_clock.h"

namespace retries_test {

using filesys::filesys_browser_with_open_retries_t;
using filesystest::fake_browser_t;
using testsupport::FailureOf;

// The warnings of the retries, each as its two log lines: the failure line and the retry line (the
// log puts its own prefix before the second line too, so only the lines' ends are compared).
struct warning_t {
    // Cut to start at "Failed to", which drops the log's prefix; the retry line is kept whole.
    std::string failure;
    std::string retry;
};
std::vector<warning_t> Warnings(const logging::log_capture_t& capture) {
    std::vector<warning_t> warnings;
    const std::vector<std::string> lines = capture.GetLines();
    // Each failure line is paired with the line after it. Writing the bound as i + 1 keeps that
    // access in range and also holds for an empty capture, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const size_t at = lines[i].find("Failed to create/open file '");
        if (at == std::string::npos) continue;
        EXPECT_NE(lines[i].find(" cli "), std::string::npos) << lines[i];
        warnings.push_back({lines[i].substr(at), lines[i + 1]});
    }
    return warnings;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test has to come first: with a shorter text the unsigned subtraction would wrap and
    // compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// An open that succeeds at the third of 20 tries: two warnings and two pauses of 100 ms, in both
// spellings of the two opens.
TEST(BrowserWithOpenRetries, RetriesUntilTheOpenSucceeds) {
    struct case_t {
        bool byFullPath;
        std::string separator;
    };
    for (const case_t& c : {case_t{false, "': "}, case_t{true, "' by full path: "}}) {
        SCOPED_TRACE(c.separator);
        // Clock, capture and fake are new for each case, so the pauses and warnings of the first
        // open do not count towards the second.
        threads_testing::CManualTickClock clock;
        synch::CScopedTickClock installed(clock);
        logging::log_capture_t capture;
        const auto inner = boost::make_shared<fake_browser_t>(false);
        inner->failures = 2;
        // The delay of 3 is below the minimum that create() allows, which is why the pauses below
        // are 100.
        const auto browser = filesys_browser_with_open_retries_t::create(inner, 20, 3);
        const auto file = c.byFullPath ? browser->CreateOrOpenFileByFullPath(L"/img/a.vhd")
                                       : browser->CreateOrOpenFile(L"/img/a.vhd");
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(inner->opens, 3);
        EXPECT_EQ(clock.Sleeps(), (std::vector<int32_t>{100, 100}));
        const std::vector<warning_t> warnings = Warnings(capture);
        ASSERT_EQ(warnings.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            // The fake's message is "no such file"; the full stop comes from the wrapper.
            EXPECT_EQ(warnings[i].failure,
                      "Failed to create/open file '/img/a.vhd" + c.separator + "no such file.");
            EXPECT_TRUE(
                EndsWith(warnings[i].retry, "|  Retrying (" + std::to_string(i + 1) + "/20) in 100 ms..."))
                << warnings[i].retry;
        }
    }
}

TEST(BrowserWithOpenRetries, FewTriesAndForeignFailures) {
    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock installed(clock);
    logging::log_capture_t capture;
    // Both values are raised to a single try, so the first failure reaches the caller with no
    // pause and no warning.
    for (int32_t attempts : {0, -5}) {
        const auto inner = boost::make_shared<fake_browser_t>(false);
        inner->failures = 1;
        const auto browser = filesys_browser_with_open_retries_t::create(inner, attempts, 0);
        EXPECT_EQ(FailureOf([&] { browser->CreateOrOpenFile(L"a"); }), "no such file");
        EXPECT_EQ(inner->opens, 1);
    }
    const auto inner = boost::make_shared<fake_browser_t>(false);
    inner->failures = 1;
    // Makes the fake throw an int. The wrapper catches only std::exception, so it gives up after
    // one open although 20 tries are allowed.
    inner->nonStandard = true;
    const auto browser = filesys_browser_with_open_retries_t::create(inner, 20, 100);
    EXPECT_THROW(browser->CreateOrOpenFileByFullPath(L"a"), int);
    EXPECT_EQ(inner->opens, 1);
    // The clock and the capture span the whole test so far, so this covers the single-try opens as
    // well as the foreign failure.
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_TRUE(Warnings(capture).empty());

    // Only the constructor can make a wrapper without tries.
    filesys_browser_with_open_retries_t none(boost::make_shared<fake_browser_t>(false), 0, 100);
    // With 0 attempts the loop is not entered: the inner browser is never asked, and the text is
    // the wrapper's own.
    EXPECT_EQ(FailureOf([&] { none.CreateOrOpenFile(L"a"); }), "Failed to create/open file.");
    EXPECT_EQ(FailureOf([&] { none.CreateOrOpenFileByFullPath(L"a"); }),
              "Failed to create/open file by full path.");
}

TEST(BrowserWithOpenRetries, CreateAndClones) {
    EXPECT_EQ(FailureOf([] { filesys_browser_with_open_retries_t::create({}, 3, 100); }),
              "filesys_browser_with_open_retries_t::create(): Incorrect parameter <carrier: {null}>");
    const auto inner = boost::make_shared<fake_browser_t>(false);
    const auto wrapper = filesys_browser_with_open_retries_t::create(inner, 7, 250);
    // The same pointer comes back and the 1, 1 are ignored; the clone below still reports 7 and
    // 250.
    EXPECT_EQ(filesys_browser_with_open_retries_t::create(wrapper, 1, 1), wrapper);

    const auto clone =
        boost::dynamic_pointer_cast<filesys_browser_with_open_retries_t>(wrapper->CloneReadOnly());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetAttempts(), 7);
    EXPECT_EQ(clone->GetDelayMs(), 250);
    EXPECT_TRUE(clone->IsReadOnly());
    EXPECT_EQ(inner->clones, 1);
    // Opens through the base's mode-aware open are retried too.
    inner->clone->failures = 1;
    // The clone's retry pauses for 250 ms, which this clock takes instead of a real wait.
    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock installed(clock);
    clone->OpenFileByFullPath(L"/f", true);
    EXPECT_EQ(inner->clone->opens, 2);
    EXPECT_EQ(wrapper->GetDescription(), L"fake");
    EXPECT_TRUE(wrapper->IsExist(L"/f"));
}

}  // namespace retries_test
