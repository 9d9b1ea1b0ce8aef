#include "disk/core/cache_backed_device.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "disk/core/testing/disk_fakes.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"

namespace cache_backed_device_test {

using disklib::cached::CCacheBackedDevice;
using disktest::FakeAsyncDevice;
using disktest::FakeDevice;
using disktest::RecordingTask;
using testsupport::FailureLines;
using testsupport::FailureOf;

using strings_t = std::vector<std::string>;

// Keeps written bytes per offset and reads the rest from the device behind; records its calls.
class MapCache : public disklib::cached::IDeviceCache {
public:
    void Read(const disklib::IDevice::ptr_t& device, void* buffer, io::stream_pos_t offset,
              size_t length) override {
        calls.push_back("Read(" + std::to_string(offset) + "," + std::to_string(length) + ")");
        if (!failure.empty()) throw exc::runtime_exc_t(failure);
        device->Read(buffer, offset, length);
        for (const auto& [at, bytes] : written)
            if (at >= offset && at + bytes.size() <= offset + length)
                std::memcpy(static_cast<char*>(buffer) + (at - offset), bytes.data(), bytes.size());
    }
    void Write(const disklib::IDevice::ptr_t&, const void* buffer, io::stream_pos_t offset,
               size_t length) override {
        calls.push_back("Write(" + std::to_string(offset) + "," + std::to_string(length) + ")");
        written[offset] = std::string(static_cast<const char*>(buffer), length);
    }
    void ReadAsync(const disklib::IDevice::ptr_t& device, void* buffer, io::stream_pos_t offset,
                   size_t length, const io::disk::IAsyncIoTask::ptr_t& task) override {
        calls.push_back("ReadAsync(" + std::to_string(offset) + "," + std::to_string(length) + ")");
        Read(device, buffer, offset, length);
        task->Complete();
    }

    std::map<uint64_t, std::string> written;
    strings_t calls;
    std::string failure;
};

TEST(CacheBackedDevice, WritesAreBoundedByTheDeviceEnd) {
    const auto device = boost::make_shared<FakeDevice>(4096);
    const auto cache = boost::make_shared<MapCache>();
    CCacheBackedDevice cached(device, cache);
    const std::string data(4096, 'w');  // as long as the longest accepted write
    const std::string beyond = "Attempted to write beyond device boundary.";
    struct case_t {
        uint64_t offset;
        size_t length;
        bool accepted;
    };
    const case_t cases[] = {
        {4080, 16, true},             // ends exactly at the device end
        {4081, 16, false},            // one byte past it
        {0, 4096, true},              // the whole device
        {4096, 0, true},              // nothing at the end
        {4097, 0, false},             // nothing, but past the end
        {UINT64_MAX - 7, 16, false},  // would wrap past the test when added up
        {0, SIZE_MAX, false},         // longer than the device
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        cache->calls.clear();
        const std::string failure =
            FailureLines([&] { cached.Write(data.data(), c.offset, c.length); }, "Failed");
        if (c.accepted) {
            EXPECT_EQ(failure, testsupport::kNoFailure);
            EXPECT_EQ(cache->calls.size(), 1u);
        } else {
            EXPECT_EQ(failure, beyond + "\nFailed to write into cache backed device. Requested offset: [" +
                                   std::to_string(c.offset) + "]. Data size: [" + std::to_string(c.length) +
                                   "].");
            EXPECT_TRUE(cache->calls.empty());
        }
    }
    // The device behind is not written: the cache keeps the bytes.
    EXPECT_EQ(device->bytes, disktest::Pattern(4096));
}

TEST(CacheBackedDevice, ReadsGoThroughTheCache) {
    const auto device = boost::make_shared<FakeDevice>(8192, "disk0");
    const auto cache = boost::make_shared<MapCache>();
    CCacheBackedDevice cached(device, cache);
    EXPECT_EQ(cached.GetPath4Log(), "disk0 (cached)");
    EXPECT_EQ(cached.GetSize(), 8192u);
    EXPECT_EQ(cached.TryGetSize(), 8192u);
    EXPECT_EQ(cached.GetLogicalSectorSize(), 4096u);

    cached.Write("ABCD", 100, 4);
    std::string buffer(8, '\0');
    cached.Read(buffer.data(), 98, 8);
    EXPECT_EQ(buffer, device->bytes.substr(98, 2) + "ABCD" + device->bytes.substr(104, 2));

    // Both argument orders of ReadAsync reach the cache's ReadAsync.
    const auto task = boost::make_shared<RecordingTask>();
    cached.ReadAsync(buffer.data(), 100, 4, task);
    EXPECT_EQ(buffer.substr(0, 4), "ABCD");
    static_cast<io::disk::IAsyncIoDisk&>(cached).ReadAsync(0, 4, buffer.data(), task);
    EXPECT_EQ(task->outcomes, (strings_t{"complete", "complete"}));

    // WriteAsync has returned only after the cache took the bytes.
    cached.WriteAsync(200, buffers::CAnyBufferHolder::Create("async", 5));
    EXPECT_EQ(cache->written.at(200), "async");
    EXPECT_EQ(
        FailureLines([&] { cached.WriteAsync(8190, buffers::CAnyBufferHolder::Create("async", 5)); },
                     "Failed"),
        "Attempted to write beyond device boundary.\nFailed to write into cache backed device. Requested "
        "offset: [8190]. Data size: [5].");

    cache->failure = "cache lost";
    EXPECT_EQ(
        FailureLines([&] { cached.Read(buffer.data(), 300, 8); }, "Failed"),
        "cache lost\nFailed to read from cache backed device. Requested offset: [300]. Data size: [8].");
    EXPECT_EQ(cache->calls, (strings_t{"Write(100,4)", "Read(98,8)", "ReadAsync(100,4)", "Read(100,4)",
                                       "ReadAsync(0,4)", "Read(0,4)", "Write(200,5)", "Read(300,8)"}));
}

TEST(CacheBackedDevice, AsyncQueriesComeFromTheDevicesFace) {
    const auto plain = boost::make_shared<FakeDevice>(4096);
    CCacheBackedDevice withoutFace(plain, boost::make_shared<MapCache>());
    EXPECT_FALSE(withoutFace.IsAsyncIoEnabled());
    EXPECT_EQ(withoutFace.GetPreReadBufSize(), 0u);
    EXPECT_EQ(withoutFace.GetPreReadBufSizeFor(4096), 0u);
    EXPECT_EQ(withoutFace.GetPreReadQueueDepth(), 0u);
    withoutFace.Flush();
    EXPECT_TRUE(plain->calls.empty());

    const auto async = boost::make_shared<FakeAsyncDevice>(4096);
    CCacheBackedDevice withFace(async, boost::make_shared<MapCache>());
    EXPECT_TRUE(withFace.IsAsyncIoEnabled());
    EXPECT_EQ(withFace.GetPreReadBufSize(), 1u << 20);
    // The face's buffer size, whatever the request.
    EXPECT_EQ(withFace.GetPreReadBufSizeFor(4096), 1u << 20);
    EXPECT_EQ(withFace.GetPreReadQueueDepth(), 6u);
    withFace.Flush();
    async->asyncEnabled = false;
    withFace.Flush();
    EXPECT_EQ(async->calls, strings_t{"Flush"});
}

}  // namespace cache_backed_device_test
