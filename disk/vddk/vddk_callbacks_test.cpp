#include "disk/vddk/vddk_callbacks.h"

#include <gtest/gtest.h>

#include <thread>

#include "disk/vddk/testing/vddk_test_support.h"
#include "os/paths/path_utils.h"

namespace {

using namespace disklib::vddk::api::impl;
using vddktest::CallMessageFn;
using vddktest::SectionLines;

enum ECallback { kLog, kWarn, kPanic };

struct SMessage {
    ECallback callback;
    std::string text;
    // Messages of one case with the same thread number come from one thread; 0 is the test's own.
    int thread = 0;
};

struct SCallbackCase {
    std::string name;
    int32_t level;
    std::vector<SMessage> messages;
    std::vector<std::string> expected;
};

vddktest::message_fn_t FunctionOf(ECallback callback) {
    switch (callback) {
        case kLog:
            return &VddkLogFunc;
        case kWarn:
            return &VddkWarnFunc;
        case kPanic:
            break;
    }
    return &VddkPanicFunc;
}

// Runs the messages in order; a message of another thread runs on a thread kept for that number,
// so fragments held back stay with their thread.
void RunMessages(const std::vector<SMessage>& messages) {
    struct worker_t {
        std::mutex mutex;
        std::condition_variable changed;
        const SMessage* message = nullptr;
        bool stop = false;
        std::thread thread;
    };
    std::map<int, std::unique_ptr<worker_t>> workers;
    for (const SMessage& message : messages) {
        if (message.thread == 0) {
            CallMessageFn(FunctionOf(message.callback), "%s", message.text.c_str());
            continue;
        }
        auto& worker = workers[message.thread];
        if (!worker) {
            worker = std::make_unique<worker_t>();
            worker->thread = std::thread([w = worker.get()] {
                std::unique_lock<std::mutex> lock(w->mutex);
                for (;;) {
                    w->changed.wait(lock, [&] { return w->stop || w->message; });
                    if (w->message) {
                        CallMessageFn(FunctionOf(w->message->callback), "%s", w->message->text.c_str());
                        w->message = nullptr;
                        w->changed.notify_all();
                    } else {
                        return;
                    }
                }
            });
        }
        std::unique_lock<std::mutex> lock(worker->mutex);
        worker->message = &message;
        worker->changed.notify_all();
        worker->changed.wait(lock, [&] { return worker->message == nullptr; });
    }
    for (auto& [number, worker] : workers) {
        {
            std::lock_guard<std::mutex> lock(worker->mutex);
            worker->stop = true;
            worker->changed.notify_all();
        }
        worker->thread.join();
    }
}

TEST(VddkCallbacks, WriteWhatTheLevelAndTheMessageCall) {
    const std::string cwd = CPathUtils::GetCurrentDirectory();
    const std::string longText(5000, 'x');
    const std::vector<SCallbackCase> cases = {
        {"noise dropped from the log at level 1, not from warnings",
         1,
         {{kLog, "Request completed in 5 ms"}, {kWarn, "Request completed in 5 ms"}},
         {"WARN|[vddk] warn Request completed in 5 ms"}},
        {"noise kept at level 2", 2, {{kLog, "[IncConnectionCount] 3"}}, {"[vddk] [IncConnectionCount] 3"}},
        {"trivia written at 3", 3, {{kLog, "some trivia here"}}, {"[vddk] some trivia here"}},
        {"trivia dropped at 2", 2, {{kLog, "some trivia here"}}, {}},
        {"nothing at 0 from the log callback", 0, {{kLog, "plain"}}, {}},
        {"trailing line ends make one line", 1, {{kLog, "two ends\r\n\r\n"}}, {"[vddk] two ends"}},
        {"only line feeds write nothing", 1, {{kLog, "\n\n\n"}}, {}},
        {"a short hex fragment waits for the thread's next message",
         1,
         {{kLog, "0x1f"}, {kLog, "after"}},
         {"[vddk] 0x1f", "[vddk] after"}},
        {"fragments of one thread gather",
         1,
         {{kLog, "0x1"}, {kLog, "0X2"}, {kLog, "next"}},
         {"[vddk] 0x10X2", "[vddk] next"}},
        {"seven characters go at once", 1, {{kLog, "0x1f2a3"}}, {"[vddk] 0x1f2a3"}},
        {"threads hold their own fragments",
         1,
         {{kLog, "0xaa", 1}, {kLog, "0xbb"}, {kLog, "from two", 2}, {kLog, "mine"}, {kLog, "first", 1}},
         {"[vddk] from two", "[vddk] 0xbb", "[vddk] mine", "[vddk] 0xaa", "[vddk] first"}},
        {"a fragment comes out through the warning callback too",
         1,
         {{kLog, "0x12"}, {kWarn, "careful"}},
         {"WARN|[vddk] warn 0x12", "WARN|[vddk] warn careful"}},
        {"a long message is cut to 4094 characters",
         1,
         {{kLog, longText}},
         {"[vddk] " + std::string(4094, 'x')}},
        {"missing plug-ins name the working directory",
         1,
         {{kLog, "Could not load default plugins from x"}},
         {"[vddk] Could not load default plugins from x",
          "WARN|Failed to load library from path " + cwd + "."}},
        {"a panic ends with the working directory",
         1,
         {{kPanic, "boom\n"}},
         {"ERR |[vddk] Fatal VDDK error: boom", "Current working directory was " + cwd + "."}},
        {"a panic without lines still names the directory",
         1,
         {{kPanic, "\r\n"}},
         {"Current working directory was " + cwd + "."}},
    };
    vddktest::ScopedMessageConverter converter;
    for (const SCallbackCase& test : cases) {
        SCOPED_TRACE(test.name);
        vddktest::ScopedVddkLogLevel level(test.level);
        logging::log_capture_t capture;
        RunMessages(test.messages);
        EXPECT_EQ(test.expected, SectionLines(capture, "vdl"));
    }
}

TEST(VddkCallbacks, PassEveryMessageThroughTheHostsConversion) {
    vddktest::ScopedMessageConverter converter([](const std::string& text) { return "<" + text + ">"; });
    logging::log_capture_t capture;
    CallMessageFn(&VddkLogFunc, "%s=%d", "answer", 42);
    EXPECT_EQ(std::vector<std::string>{"[vddk] <answer=42>"}, SectionLines(capture, "vdl"));
}

TEST(VddkCallbacks, WithoutAConversionLogTheFailureAndReturn) {
    vddktest::ScopedMessageConverter none{vddktest::ScopedMessageConverter::converter_t()};
    logging::log_capture_t capture;
    for (auto fn : {&VddkLogFunc, &VddkWarnFunc, &VddkPanicFunc})
        CallMessageFn(fn, "%s", "lost");
    EXPECT_EQ(0u, capture.CountLinesWith("lost"));
    EXPECT_EQ(3u, capture.CountLinesWith("DiskLib VDDK operations not available"));
}

TEST(VddkCallbacks, SilentFunctionWritesNothingAtAnyLevel) {
    vddktest::ScopedMessageConverter converter;
    vddktest::ScopedVddkLogLevel level(3);
    logging::log_capture_t capture;
    CallMessageFn(&VddkSilentLogFunc, "%s", "quiet");
    EXPECT_EQ(0u, capture.CountLinesWith("quiet"));
}

}  // namespace
