#include "fs/filesys/host_file_with_reopen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <string>

#include "fs/filesys/testing/fake_browser.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/manual_tick_clock.h"

namespace host_file_with_reopen_test {

using filesys::host_file_browser_with_reopen_t;
using filesys::host_file_object_with_reopen_t;
using filesystest::Count;
using filesystest::recording_task_t;
using filesystest::Wide;
using testsupport::FailureOf;

// The two options for one scope.
class scoped_reopen_options_t {
public:
    explicit scoped_reopen_options_t(filesys::SReopenOptions options) {
        s_options = options;
        m_previous = filesys::SetReopenOptionsSource([] { return s_options; });
    }
    ~scoped_reopen_options_t() { filesys::SetReopenOptionsSource(m_previous); }

private:
    static inline filesys::SReopenOptions s_options;
    filesys::reopen_options_source_t m_previous;
};

TEST(HostFileWithReopen, PeriodZeroReopensOnEveryTransferNegativeNever) {
    threads_testing::CManualTickClock clock;
    synch::CScopedTickClock installedClock(clock);
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", "");
    for (const int32_t period : {0, -1}) {
        SCOPED_TRACE(period);
        scoped_reopen_options_t options({period, 25});
        logging::log_capture_t capture;
        {
            host_file_object_with_reopen_t file(Wide(path), false, false);
            for (int i = 0; i < 3; ++i)
                file.ngiWrite("abcd", 4);
            EXPECT_EQ(file.GetPosition(), 12u);
            char buffer[4];
            file.ReadAt(4, buffer, 4);
            EXPECT_EQ(std::string(buffer, 4), "abcd");
            EXPECT_EQ(file.GetPosition(), 8u);
        }
        const std::string name = "HostFileWithReopen{" + path + "}";
        EXPECT_EQ(Count(capture.GetText(), "File '" + name + "' was reopened"), period == 0 ? 4u : 0u);
        EXPECT_EQ(Count(capture.GetText(), "File '" + name + "' is closed."), 1u);
    }
    // Each reopen paused for the delay.
    EXPECT_EQ(clock.Sleeps(), (std::vector<int32_t>{25, 25, 25, 25}));
    EXPECT_EQ(testsupport::ReadFile(path), "abcdabcdabcd");
}

TEST(HostFileWithReopen, ShortReadsClosedStateAndAFailedReopen) {
    scoped_reopen_options_t options({-1, 0});
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    host_file_object_with_reopen_t file(Wide(path), true, false);
    char buffer[100];
    EXPECT_EQ(file.DoRead(5, buffer, 100), 5u);
    EXPECT_EQ(file.GetPosition(), 105u);
    file.ngiSeek(0);
    EXPECT_EQ(FailureOf([&] { file.ngiRead(buffer, 100); }),
              "Failed to read data from file 'HostFileWithReopen{" + path + "}' (length: 100)");
    EXPECT_EQ(file.GetPosition(), 0u);
    EXPECT_TRUE(file.DoClose());
    const std::string name = file.ToString();
    for (const char* word : {"size", "position", "seek", "read"}) {
        const std::function<void()> call =
            std::string(word) == "size"       ? std::function<void()>([&] { file.GetSize(); })
            : std::string(word) == "position" ? std::function<void()>([&] { file.GetPosition(); })
            : std::string(word) == "seek"     ? std::function<void()>([&] { file.ngiSeek(1); })
                                          : std::function<void()>([&] { file.ReadAsync(0, buffer, 1, {}); });
        EXPECT_EQ(FailureOf(call), std::string("Failed to perform [") + word + "] operation on file '" +
                                       name + "': File already closed");
    }

    // The file is gone when the reopen comes: the failure reaches the transfer that triggered it, and
    // the object stays closed.
    scoped_reopen_options_t everyTime({0, 0});
    const std::string gone = dir.WriteFile("gone.bin", "xyz");
    host_file_object_with_reopen_t vanishing(Wide(gone), true, false);
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    EXPECT_NE(FailureOf([&] { vanishing.ReadAt(0, buffer, 1); }).find("gone.bin"), std::string::npos);
    EXPECT_NE(FailureOf([&] {
                  vanishing.ReadAsync(0, buffer, 1, boost::make_shared<recording_task_t>());
              }).find("File already closed"),
              std::string::npos);
}

TEST(HostFileWithReopen, AsyncReadsAndALostTask) {
    scoped_reopen_options_t options({-1, 0});
    testsupport::TempDir dir("hfr");
    const std::string path = dir.WriteFile("a.bin", "0123456789");
    host_file_object_with_reopen_t file(Wide(path), true, false);
    char buffer[4];
    const auto task = boost::make_shared<recording_task_t>();
    file.ReadAsync(2, buffer, 4, task);
    EXPECT_EQ(task->calls, 1);
    EXPECT_EQ(task->bytes, 4u);
    EXPECT_EQ(std::string(buffer, 4), "2345");

    struct failure_task_t : io::io_async_task_t {
        std::vector<std::string> failures;
        void Complete(uint64_t) override { failures.push_back("completed"); }
        void Failed(const std::exception& e) override { failures.push_back(e.what()); }
    };
    const auto inner = boost::make_shared<failure_task_t>();
    auto context = std::make_shared<filesys::host_file_object_with_reopen_context_t>();
    context->pending = 1;
    { filesys::host_file_object_with_reopen_task_t lost(inner, context); }
    EXPECT_EQ(
        inner->failures,
        (std::vector<std::string>{"host_file_object_with_reopen_t: async task finalized unexpectedly"}));
    EXPECT_EQ(context->pending, 0);
}

TEST(HostFileBrowserWithReopen, ItemTypesNamesAndClones) {
    testsupport::TempDir dir("hfr");
    dir.WriteFile("file.bin", "x");
    ASSERT_EQ(::symlink((dir / "file.bin").c_str(), (dir / "link").c_str()), 0);
    host_file_browser_with_reopen_t browser(Wide(dir.Path().string()), false, true);
    EXPECT_EQ(browser.GetItemType(L"./file.bin"), 2);
    EXPECT_EQ(browser.GetItemType(L"link"), 0);
    EXPECT_EQ(browser.GetItemType(L"missing"), 0);
    EXPECT_EQ(browser.GetDescription(), L"Host file system browser with reopen algorithm");
    EXPECT_EQ(browser.CreateOrOpenFile(L"file.bin")->ToString(),
              "HostFileWithReopen{" + (dir / "file.bin") + "}");
    const std::string failure = FailureOf([&] { browser.CreateOrOpenFileByFullPath(Wide(dir / "missing")); });
    EXPECT_NE(failure.find("Failed to create file '" + (dir / "missing") + "'."), std::string::npos)
        << failure;
    EXPECT_EQ(failure.find("Host File Browser"), std::string::npos);
    const auto clone = browser.CloneReadOnly();
    EXPECT_TRUE(clone->IsReadOnly());
    EXPECT_NE(FailureOf([&] { clone->CreateOrOpenFile(L"file.bin")->WriteAt(0, "y", 1); }),
              testsupport::kNoFailure);
}

}  // namespace host_file_with_reopen_test
