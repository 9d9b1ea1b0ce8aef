#include "disk/emulation/aggregate_device.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "disk/core/testing/disk_fakes.h"
#include "tests/support/failure_lines.h"

namespace disklib::emulation {
namespace {

using disktest::FakeAsyncDevice;
using disktest::FakeDevice;
using disktest::Pattern;
using disktest::RecordingTask;
using testsupport::FailureLines;
using testsupport::kNoFailure;

// The data calls a fake device got, without its size queries.
std::vector<std::string> DataCalls(const FakeDevice& device) {
    std::vector<std::string> calls;
    for (const std::string& call : device.calls) {
        if (call != "GetSize") calls.push_back(call);
    }
    return calls;
}

// 1000 bytes: A (100 bytes) at 100, B (200 bytes) at 400, nothing after 600.
struct AggregateWithTwo {
    boost::shared_ptr<FakeDevice> a = boost::make_shared<FakeDevice>(100, "A");
    boost::shared_ptr<FakeDevice> b = boost::make_shared<FakeDevice>(200, "B");
    CAggregateDevice::ptr_t aggregate = boost::make_shared<CAggregateDevice>(1000, 512, false);

    AggregateWithTwo() {
        aggregate->AttachDevice(b, 400);
        aggregate->AttachDevice(a, 100);
    }
};

TEST(AggregateDeviceTest, ReadsPiecesAndZeros) {
    struct Case {
        uint64_t offset;
        uint64_t size;
        std::string expected;
        std::vector<std::string> aCalls;
        std::vector<std::string> bCalls;
    };
    const std::string z(1000, '\0');
    const Case cases[] = {
        {0, 100, z.substr(0, 100), {}, {}},
        {200, 200, z.substr(0, 200), {}, {}},
        {600, 400, z.substr(0, 400), {}, {}},
        {150, 300, Pattern(100).substr(50) + z.substr(0, 200) + Pattern(50), {"Read(50,50)"}, {"Read(0,50)"}},
        {50,
         600,
         z.substr(0, 50) + Pattern(100) + z.substr(0, 200) + Pattern(200) + z.substr(0, 50),
         {"Read(0,100)"},
         {"Read(0,200)"}},
        {999, 1, z.substr(0, 1), {}, {}},
        {1000, 0, "", {}, {}},
    };
    for (const Case& c : cases) {
        AggregateWithTwo fixture;
        std::string buffer(c.size, 'x');
        fixture.aggregate->Read(buffer.data(), c.offset, c.size);
        EXPECT_EQ(buffer, c.expected) << c.offset << "+" << c.size;
        EXPECT_EQ(DataCalls(*fixture.a), c.aCalls) << c.offset << "+" << c.size;
        EXPECT_EQ(DataCalls(*fixture.b), c.bCalls) << c.offset << "+" << c.size;
    }
    AggregateWithTwo fixture;
    char byte = 0;
    EXPECT_EQ(
        FailureLines([&] { fixture.aggregate->Read(&byte, 1000, 1); }, "Failed"),
        "Attempted to read data beyond device boundary.\nFailed to read from aggregated device. Requested "
        "offset: [1000]. Data size: [1].");
    EXPECT_EQ(FailureLines([&] { fixture.aggregate->Read(&byte, UINT64_MAX, 2); }, "-"),
              "Attempted to read data beyond device boundary.");
}

TEST(AggregateDeviceTest, WritesReachOnlyDevices) {
    AggregateWithTwo fixture;
    const std::string bytes(150, '#');
    EXPECT_EQ(
        FailureLines([&] { fixture.aggregate->Write(bytes.data(), 150, 100); }, "Failed"),
        "Unable to write data into void.\nFailed to write into aggregated device. Requested offset: [150]. "
        "Data size: [100].");
    EXPECT_EQ(DataCalls(*fixture.a), (std::vector<std::string>{"Write(50,50)"}));
    EXPECT_EQ(fixture.a->bytes.substr(50), std::string(50, '#'));

    fixture.aggregate->Write(bytes.data(), 450, 150);
    EXPECT_EQ(fixture.b->bytes.substr(50), std::string(150, '#'));
    fixture.aggregate->Write(bytes.data(), 1000, 0);
    fixture.aggregate->Write(bytes.data(), 0, 0);
    EXPECT_EQ(FailureLines([&] { fixture.aggregate->Write(bytes.data(), 950, 51); }, "-"),
              "Attempted to write data beyond device boundary.");
    EXPECT_EQ(FailureLines([&] { fixture.aggregate->Write(bytes.data(), 0, 1); }, "-"),
              "Unable to write data into void.");
    EXPECT_EQ(DataCalls(*fixture.a).size(), 1u);
    EXPECT_EQ(DataCalls(*fixture.b).size(), 1u);
}

TEST(AggregateDeviceTest, AttachingChecksBoundsAndOverlaps) {
    struct Case {
        uint64_t size;
        uint64_t offset;
        std::string failure;
    };
    const std::string ctx = "\nFailed to attach sub device to an aggregated device. Start offset: [";
    const Case cases[] = {
        {100, 0, kNoFailure},    // touches A
        {100, 200, kNoFailure},  // touches A and B
        {101, 0, "Device overlap occurred." + ctx + "0]. Device size: [101]. Emulated device size: [1000]."},
        {1, 599, "Device overlap occurred." + ctx + "599]. Device size: [1]. Emulated device size: [1000]."},
        {400, 600, kNoFailure},
        {401, 600,
         "Device size exceeds aggregated device boundary." + ctx +
             "600]. Device size: [401]. Emulated device size: [1000]."},
        {2, UINT64_MAX,
         "Device size exceeds aggregated device boundary." + ctx +
             "18446744073709551615]. Device size: [2]. Emulated device size: [1000]."},
    };
    for (const Case& c : cases) {
        AggregateWithTwo fixture;
        auto device = boost::make_shared<FakeDevice>(c.size);
        EXPECT_EQ(FailureLines([&] { fixture.aggregate->AttachDevice(device, c.offset); }, "Failed"),
                  c.failure)
            << c.offset << "+" << c.size;
    }
    // A device without bytes displaces nothing, even at the start of another.
    AggregateWithTwo fixture;
    fixture.aggregate->AttachDevice(boost::make_shared<FakeDevice>(0), 100);
    fixture.aggregate->AttachDevice(boost::make_shared<FakeDevice>(0), 150);
    char byte = 0;
    fixture.aggregate->Read(&byte, 100, 1);
    EXPECT_EQ(byte, 'a');
}

TEST(AggregateDeviceTest, AsynchronousReads) {
    for (bool asyncOn : {false, true}) {
        auto a = boost::make_shared<FakeAsyncDevice>(100);
        auto b = boost::make_shared<FakeDevice>(100);
        auto aggregate = boost::make_shared<CAggregateDevice>(300, 512, asyncOn);
        aggregate->AttachDevice(a, 0);
        aggregate->AttachDevice(b, 200);
        auto task = boost::make_shared<RecordingTask>();
        std::string buffer(300, 'x');
        aggregate->ReadAsync(50, 250, buffer.data(), task);
        EXPECT_EQ(task->outcomes, (std::vector<std::string>{"complete"})) << asyncOn;
        EXPECT_EQ(buffer.substr(0, 250), Pattern(100).substr(50) + std::string(100, '\0') + Pattern(100));
        EXPECT_EQ(DataCalls(*a), (std::vector<std::string>{asyncOn ? "ReadAsync(50,50)" : "Read(50,50)"}))
            << asyncOn;
        EXPECT_EQ(DataCalls(*b), (std::vector<std::string>{"Read(0,100)"}));

        // A refused read tells the task once and throws nothing.
        auto refused = boost::make_shared<RecordingTask>();
        aggregate->ReadAsync(buffer.data(), 250, 51, refused);
        ASSERT_EQ(refused->outcomes.size(), 1u);
        EXPECT_NE(refused->outcomes[0].find("Attempted to read data beyond device boundary."),
                  std::string::npos);
    }
}

TEST(AggregateDeviceTest, QueriesAndFlush) {
    auto on = boost::make_shared<FakeAsyncDevice>(10);
    auto off = boost::make_shared<FakeAsyncDevice>(10);
    off->asyncEnabled = false;
    auto aggregate = boost::make_shared<CAggregateDevice>(100, 4096, true);
    aggregate->AttachDevice(on, 0);
    aggregate->AttachDevice(off, 10);
    aggregate->AttachDevice(boost::make_shared<FakeDevice>(10), 20);
    aggregate->Flush();
    EXPECT_EQ(DataCalls(*on), (std::vector<std::string>{"Flush"}));
    EXPECT_TRUE(DataCalls(*off).empty());
    EXPECT_EQ(aggregate->GetPreReadBufSizeFor(1), aggregate->GetPreReadBufSize());
    EXPECT_EQ(aggregate->GetPreReadBufSizeFor(1 << 30), aggregate->GetPreReadBufSize());
    EXPECT_EQ(aggregate->GetLogicalSectorSize(), 4096u);
    EXPECT_EQ(aggregate->GetSize(), 100u);
    EXPECT_EQ(aggregate->GetPath4Log(), "aggregate device");
    EXPECT_TRUE(aggregate->IsAsyncIoEnabled());
}

}  // namespace
}  // namespace disklib::emulation
