#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "disk/core/device2disk_adapter.h"
#include "disk/core/disk2device_adapter.h"
#include "disk/core/disk_tracker_source.h"
#include "disk/core/testing/disk_fakes.h"
#include "disk/ctk/testing/cursor_fakes.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace adapters_test {

using disklib::CDevice2DiskAdapter;
using disklib::CDisk2DeviceAdapter;
using disklib::CDiskTrackerSource;
using disktest::FakeAsyncDevice;
using disktest::FakeAsyncDisk;
using disktest::FakeDevice;
using disktest::FakeDisk;
using disktest::RecordingTask;
using testsupport::FailureOf;

using strings_t = std::vector<std::string>;

// The lines of the capture that the adapter wrote, without the log's own prefix.
strings_t AdapterLines(const logging::log_capture_t& capture) {
    strings_t lines;
    for (const std::string& line : capture.GetLines()) {
        for (const char* text : {"Creating device-to-disk adapter.", "  Async io "}) {
            const size_t at = line.find(text);
            if (at != std::string::npos) lines.push_back(line.substr(at));
        }
    }
    return lines;
}

TEST(Disk2DeviceAdapter, DeviceCallsReachTheDiskInDiskOrder) {
    const auto disk = boost::make_shared<FakeDisk>(8192, "the disk");
    const auto device = boost::make_shared<CDisk2DeviceAdapter>(disk);
    std::string buffer(512, '\0');
    device->Read(buffer.data(), 4096, 512);
    EXPECT_EQ(buffer, disk->bytes.substr(4096, 512));
    device->Write("abc", 100, 3);
    EXPECT_EQ(disk->bytes.substr(100, 3), "abc");
    EXPECT_EQ(device->GetSize(), 8192u);
    EXPECT_EQ(device->TryGetSize(), 8192u);  // the device default, not the disk's TryGetDiskSize
    EXPECT_EQ(device->GetLogicalSectorSize(), 4096u);
    EXPECT_EQ(device->GetPath4Log(), "the disk");

    // Without a face of the disk's own, the decorator answers: reads complete before they return.
    EXPECT_FALSE(device->IsAsyncIoEnabled());
    EXPECT_EQ(device->GetPreReadBufSizeFor(65536), 0u);
    const auto task = boost::make_shared<RecordingTask>();
    device->ReadAsync(buffer.data(), 0, 16, task);
    EXPECT_EQ(task->outcomes, strings_t{"complete"});
    device->WriteAsync(200, buffers::CAnyBufferHolder::Create("xy", 2));
    device->Flush();
    EXPECT_EQ(disk->calls, (strings_t{"Read(4096,512)", "Write(100,3)", "Read(0,16)", "Write(200,2)"}));
}

TEST(Disk2DeviceAdapter, UsesTheFaceOfAnAsyncDisk) {
    const auto disk = boost::make_shared<FakeAsyncDisk>(8192);
    const auto device = boost::make_shared<CDisk2DeviceAdapter>(disk);
    EXPECT_TRUE(device->IsAsyncIoEnabled());
    EXPECT_EQ(device->GetPreReadBufSize(), 65536u);
    EXPECT_EQ(device->GetPreReadBufSizeFor(7), 14u);
    EXPECT_EQ(device->GetPreReadQueueDepth(), 8u);
    const auto task = boost::make_shared<RecordingTask>();
    std::string buffer(8, '\0');
    device->ReadAsync(buffer.data(), 512, 8, task);
    EXPECT_EQ(buffer, disk->inner.bytes.substr(512, 8));
    device->Flush();
    EXPECT_EQ(disk->inner.calls, (strings_t{"ReadAsync(512,8)", "Flush(disk)"}));
}

TEST(Device2DiskAdapter, ForwardsToTheDeviceInDeviceOrder) {
    const auto device = boost::make_shared<FakeDevice>(8192, "first name");
    CDevice2DiskAdapter disk(device, "given name");
    std::string buffer(512, '\0');
    disk.Read(4096, 512, buffer.data());
    EXPECT_EQ(buffer, device->bytes.substr(4096, 512));
    disk.Write(10, 3, "abc");
    EXPECT_EQ(device->bytes.substr(10, 3), "abc");
    EXPECT_EQ(disk.GetDiskSize(), 8192u);
    // The device's GetSize, not its TryGetSize (which this fake cannot answer).
    EXPECT_EQ(disk.TryGetDiskSize(), 8192u);
    EXPECT_EQ(disk.GetLogicalSectorSize(), 4096u);
    device->name = "renamed";
    EXPECT_EQ(disk.GetPath4Log(), "given name");
    EXPECT_EQ(disk.TryCreateUnaccountedChangesMatrix({}), nullptr);
    EXPECT_EQ(disk.TryCreateReader(1, 2, {}, 3), nullptr);
    EXPECT_EQ(disk.TryCreateReserved(), nullptr);
    EXPECT_FALSE(disk.IsManualExpandRequired());
    disk.OnUpdateFailed({});
    for (const io::stream_size_t size : {io::stream_size_t{0}, io::stream_size_t{8192}, io::kUnknownSize})
        EXPECT_EQ(FailureOf([&] { disk.Resize(size); }), "Not supported.");
    EXPECT_EQ(device->calls, (strings_t{"Read(4096,512)", "Write(10,3)", "GetSize", "GetSize"}));
}

TEST(Device2DiskAdapter, WithoutAnAsyncFace) {
    logging::log_capture_t capture;
    const auto device = boost::make_shared<FakeDevice>(4096, "plain device");
    const auto disk = disklib::CreateDevice2DiskAdapter(device);
    EXPECT_EQ(AdapterLines(capture),
              (strings_t{"Creating device-to-disk adapter. Tracker source is not available.",
                         "  Async io interface: false"}));
    EXPECT_EQ(disk->GetPath4Log(), "plain device");
    const auto face = boost::dynamic_pointer_cast<io::disk::IAsyncIoDisk>(disk);
    ASSERT_TRUE(face);
    EXPECT_FALSE(face->IsAsyncIoEnabled());
    EXPECT_EQ(face->GetPreReadBufSize(), 0u);
    EXPECT_EQ(face->GetPreReadBufSizeFor(65536), 0u);
    EXPECT_EQ(face->GetPreReadQueueDepth(), 0u);
    EXPECT_EQ(disk->TryCreateTracker(4096, 512, {}, {}), nullptr);
    EXPECT_EQ(disk->TryCreateDefinedBlockMask(512), nullptr);

    // The asynchronous operations fail instead of reaching for a face that is not there.
    const std::string prefix = "CDevice2DiskAdapter: Failed to ";
    const std::string suffix = " [plain device]: the device has no asynchronous I/O interface.";
    char byte;
    EXPECT_EQ(FailureOf([&] { face->ReadAsync(0, 1, &byte, boost::make_shared<RecordingTask>()); }),
              prefix + "read asynchronously from" + suffix);
    EXPECT_EQ(FailureOf([&] { face->WriteAsync(0, buffers::CAnyBufferHolder::Create("a", 1)); }),
              prefix + "write asynchronously to" + suffix);
    EXPECT_EQ(FailureOf([&] { face->Flush(); }), prefix + "flush" + suffix);
}

TEST(Device2DiskAdapter, WithAnAsyncFace) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        logging::log_capture_t capture;
        const auto device = boost::make_shared<FakeAsyncDevice>(4096);
        device->asyncEnabled = enabled;
        const auto source = boost::make_shared<CDiskTrackerSource>(boost::make_shared<FakeDisk>(4096));
        CDevice2DiskAdapter disk(device, "with face", source);
        EXPECT_EQ(AdapterLines(capture),
                  (strings_t{"Creating device-to-disk adapter. Tracker source is available.",
                             "  Async io interface: true",
                             std::string("  Async io is enabled: ") + (enabled ? "true" : "false")}));
        EXPECT_EQ(disk.IsAsyncIoEnabled(), enabled);
        EXPECT_EQ(disk.GetPreReadBufSize(), 1u << 20);
        EXPECT_EQ(disk.GetPreReadBufSizeFor(9), 10u);
        EXPECT_EQ(disk.GetPreReadQueueDepth(), 6u);
        const auto task = boost::make_shared<RecordingTask>();
        std::string buffer(4, '\0');
        disk.ReadAsync(8, 4, buffer.data(), task);
        EXPECT_EQ(buffer, device->bytes.substr(8, 4));
        disk.WriteAsync(16, buffers::CAnyBufferHolder::Create("wxyz", 4));
        disk.Flush();
        EXPECT_EQ(device->calls, (strings_t{"ReadAsync(8,4)", "WriteAsync(16,4)", "Flush"}));
    }
}

TEST(DiskTrackerSource, TrackerCallsGiveTheDisksOwnAnswers) {
    const auto under = boost::make_shared<FakeDisk>(1 << 20);
    under->cursor =
        boost::make_shared<ctktest::ScriptedCursor>(std::vector<ctktest::ScriptedCursor::step_t>{});
    under->mask = boost::make_shared<cnt::CBlocksBitMask>(1 << 20, 65536, false);
    const auto source = boost::make_shared<CDiskTrackerSource>(under);
    const auto context = boost::make_shared<std::string>("context");

    EXPECT_EQ(source->TryCreateTracker(1 << 20, 65536, {}, context), under->cursor);
    EXPECT_EQ(under->seenContext, context);
    EXPECT_EQ(source->TryCreateDefinedBlockMask(65536), under->mask);

    // Through a device-to-disk adapter over an unrelated device, the answers are still the disk's.
    const auto device = boost::make_shared<FakeDevice>(4096);
    CDevice2DiskAdapter disk(device, "emulated", source);
    EXPECT_EQ(disk.TryCreateTracker(1 << 20, 65536, {}, context), under->cursor);
    EXPECT_EQ(disk.TryCreateDefinedBlockMask(65536), under->mask);
    EXPECT_EQ(under->calls,
              (strings_t{"TryCreateTracker(1048576,65536)", "TryCreateDefinedBlockMask(65536)",
                         "TryCreateTracker(1048576,65536)", "TryCreateDefinedBlockMask(65536)"}));
    EXPECT_TRUE(device->calls.empty());
}

}  // namespace adapters_test
