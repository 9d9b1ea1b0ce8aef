#include "io/devices/dev_adapters.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>

#include "core/exc/runtime_exc.h"
#include "io/devices/async_task_adapter.h"
#include "io/devices/binary_stream.h"
#include "tests/support/failure_of.h"

namespace dev_adapters_test {

using testsupport::FailureOf;

// A one-way source and sink over a string, counting their calls.
struct string_source_t : io::IReadOnlyDev {
    std::string bytes;
    size_t position = 0;
    int calls = 0;
    size_t Read(void* buf, size_t size) override {
        ++calls;
        const size_t n = std::min(size, bytes.size() - position);
        std::memcpy(buf, bytes.data() + position, n);
        position += n;
        return n;
    }
};
struct string_sink_t : io::IWriteOnlyDev {
    std::string bytes;
    size_t Write(const void* buf, size_t size) override {
        bytes.append(static_cast<const char*>(buf), size);
        return size;
    }
};

TEST(DeviceAdapters, BinaryStreamsReadAndWriteThroughTheirDirectionOnly) {
    string_sink_t sink;
    {
        io::binary_stream_tt stream(boost::make_shared<io::io_dev_write_adapter_t<io::IWriteOnlyDev>>(&sink));
        stream << uint32_t{7} << std::string("key");
        uint32_t value = 0;
        EXPECT_EQ(FailureOf([&] { stream >> value; }),
                  "Method [read] not implemented for io::io_dev_write_adapter_t.");
    }
    // The sink outlives its adapter and is still usable.
    EXPECT_EQ(sink.bytes.size(), 4u + 4u + 3u);
    sink.Write("x", 1);

    string_source_t source;
    source.bytes = sink.bytes.substr(0, 11);
    io::binary_stream_tt stream(boost::make_shared<io::io_dev_read_adapter_t<io::IReadOnlyDev>>(&source));
    uint32_t value = 0;
    std::string text;
    stream >> value >> text;
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(text, "key");
    EXPECT_EQ(FailureOf([&] { stream << uint32_t{1}; }),
              "Method [write] not implemented for io::io_dev_read_adapter_t.");
}

TEST(DeviceAdapters, ZeroByteReadReturnsWhatTheInnerDeviceReturns) {
    string_source_t source;
    source.bytes = "abc";
    io::io_dev_read_adapter_t<io::IReadOnlyDev> adapter(&source);
    char byte = 0;
    EXPECT_EQ(adapter.Read(&byte, 0), 0u);
    EXPECT_EQ(source.calls, 1);
    EXPECT_EQ(source.position, 0u);
}

struct recording_task_t : io::io_async_task_t {
    uint64_t completed = 0;
    std::string failure;
    void Complete(uint64_t bytes) override { completed = bytes; }
    void Failed(const std::exception& e) override { failure = e.what(); }
};

TEST(AsyncTaskAdapter, ReportsItsConstructionSizeAndPassesFailuresOn) {
    const auto task = boost::make_shared<recording_task_t>();
    io::CAsyncTaskToAsyncIoTaskAdapter adapter(task, 4096);
    // Whatever the request really moved, the disk task's completion means the whole request.
    adapter.Complete();
    EXPECT_EQ(task->completed, 4096u);
    adapter.Failed(exc::runtime_exc_t("disk gone"));
    EXPECT_EQ(task->failure, "disk gone");
}

}  // namespace dev_adapters_test
