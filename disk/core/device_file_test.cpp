#include "disk/core/device_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/exc/not_impl_exc.h"
#include "disk/core/device_file_path.h"
#include "disk/core/swap_device_file.h"
#include "disk/core/testing/disk_fakes.h"
#include "disk/core/testing/image_files.h"
#include "disk/core/waitable_async_io_task.h"
#include "logging/log_capture.h"
#include "posix/async/testing/aio_support.h"
#include "posix/files/testing/file_test_support.h"
#include "posix/system/kernel_version.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/await.h"

namespace device_file_test {

using disklib::lin::CDeviceFile;
using disklib::lin::CSwapDeviceFile;
using testsupport::FailureLines;
using testsupport::FailureOf;

using disktest::RandomBytes;
// An image file that answers the block-device requests as a device of the given geometry would;
// BLKRRPART takes its answers from a script (0 = success) and sleeps are recorded, not slept.
class DeviceSysCalls : public posixtest::CFaultSysCalls {
public:
    int ioctl(int fd, unsigned long request, void* arg) override {
        // Scripted failures first, through the base.
        if (!ioctlSteps.empty()) return posixtest::CFaultSysCalls::ioctl(fd, request, arg);
        ++calls["ioctl"];
        if (request == BLKSSZGET) {
            *static_cast<int*>(arg) = static_cast<int>(sectorSize);
            return 0;
        }
        if (request == BLKGETSIZE64) {
            *static_cast<uint64_t*>(arg) = deviceSize;
            return 0;
        }
        if (request == BLKRRPART) {
            ++rereads;
            if (rereadErrors.empty()) return 0;
            const int error = rereadErrors.front();
            rereadErrors.pop_front();
            if (error == 0) return 0;
            errno = error;
            return -1;
        }
        return posixtest::CFaultSysCalls::ioctl(fd, request, arg);
    }
    void sync() override { ++syncs; }

    uint32_t sectorSize = 512;
    uint64_t deviceSize = 0;
    std::deque<int> rereadErrors;
    int rereads = 0;
    int syncs = 0;
};

std::string GoodRelease() {
    return "6.1.0-18-amd64";
}
std::string BrokenRelease() {
    return "2.6.32-642.11.1.el6.Q_1.x86_64";
}

struct Fixture : public ::testing::Test {
    testsupport::TempDir dir{"devicefile"};
    DeviceSysCalls calls;
    posix::CScopedSysCalls installed{calls};
    std::string image = dir / "image.raw";
};

using DeviceFile = Fixture;

TEST_F(DeviceFile, GeometryIsAskedOfTheDeviceWhenNotGiven) {
    disktest::WriteImage(image, RandomBytes(65536, 1));
    calls.sectorSize = 4096;
    calls.deviceSize = 65536;
    logging::log_capture_t capture;
    {
        CDeviceFile device(image, true, false);
        EXPECT_EQ(device.GetSectorSize(), 4096u);
        EXPECT_EQ(device.GetLogicalSectorSize(), 4096u);
        EXPECT_EQ(device.GetSize(), 65536u);
        EXPECT_EQ(device.GetDiskSize(), 65536u);
        EXPECT_EQ(device.TryGetDiskSize(), 65536u);
        EXPECT_EQ(device.GetPath4Log(), image);
        EXPECT_EQ(static_cast<io::disk::disk_t&>(device).GetPath4Log(), image);
        EXPECT_FALSE(device.IsAsyncIoEnabled());
        EXPECT_EQ(device.GetPreReadQueueDepth(), 8u);
        EXPECT_EQ(device.GetPreReadBufSizeFor(1), 4194304u);
        EXPECT_TRUE(device.IsManualExpandRequired());
        EXPECT_EQ(device.TryCreateTracker(65536, 4096, {}, {}), nullptr);
        EXPECT_TRUE(device.TryCreateUnaccountedChangesMatrix({})->empty());
        EXPECT_THROW(device.Resize(1), exc::CNotImplExc);
        EXPECT_EQ(FailureOf([&] { device.Resize(1); }), "Method CDeviceFile::Resize is not implemented.");
    }
    EXPECT_EQ(capture.CountLinesWith("Async read mode is [false] for device [" + image + "]"), 1u);
    EXPECT_EQ(capture.CountLinesWith("I/O statistics for '" + image + "': n/a"), 1u);

    // Given values are not asked.
    calls.calls.clear();
    CDeviceFile given(image, true, 32768, 512, true, false);
    EXPECT_EQ(given.GetSize(), 32768u);
    EXPECT_EQ(given.GetSectorSize(), 512u);
    EXPECT_EQ(calls.calls["ioctl"], 0);

    // The short forms: queue depth given, sector size given, synchronous writes asked.
    CDeviceFile queued(image, false, false, 3);
    EXPECT_EQ(queued.GetPreReadQueueDepth(), 3u);
    CDeviceFile sectored(image, false, 16384, 1024, false);
    EXPECT_EQ(sectored.GetSectorSize(), 1024u);
    EXPECT_EQ(sectored.GetPreReadQueueDepth(), 6u);
    CDeviceFile synced(image, false, 16384, 512, false, true, false);
    EXPECT_NE(fcntl(synced.GetFile()->GetFd(), F_GETFL) & O_SYNC, 0);
    EXPECT_EQ(fcntl(sectored.GetFile()->GetFd(), F_GETFL) & O_SYNC, 0);
}

TEST_F(DeviceFile, ConstructionFailures) {
    disktest::WriteImage(image, "");
    const std::string missing = dir / "missing.raw";
    EXPECT_EQ(FailureLines([&] { CDeviceFile(missing, true, false); }, "Failed to open device"),
              FailureLines([&] { posix::posix_file_t::OpenFile4Read(util::str_t(missing)); }, "-") +
                  "\nFailed to open device file [" + missing + "] for read.");
    EXPECT_NE(FailureLines([&] { CDeviceFile(missing, false, false); }, "Failed to open device")
                  .find("Failed to open device file [" + missing + "] for write."),
              std::string::npos);
    calls.deviceSize = 0;
    EXPECT_EQ(FailureOf([&] { CDeviceFile(image, true, false); }),
              "Failed to open disk [" + image + "]: the disk size is [0]");
    calls.ioctlSteps = {posixtest::step_t::Fail(ENOTTY)};
    EXPECT_THROW(CDeviceFile(image, true, false), posix::errno_exc_t);
}

TEST_F(DeviceFile, AsynchronousModeOnAKernelThatRefusesIt) {
    disktest::WriteImage(image, RandomBytes(8192, 2));
    calls.deviceSize = 8192;
    const auto previous = lin::SetUnameReleaseSource(&BrokenRelease);
    logging::log_capture_t capture;
    {
        const auto device = boost::make_shared<CDeviceFile>(image, true, true);
        EXPECT_FALSE(device->IsAsyncIoEnabled());
        const auto task = boost::make_shared<disktest::RecordingTask>();
        std::string buffer(100, '\0');
        device->ReadAsync(1000, 100, buffer.data(), task);
        EXPECT_EQ(task->outcomes, std::vector<std::string>{"complete"});
        EXPECT_EQ(buffer, disktest::ReadImage(image).substr(1000, 100));
    }
    lin::SetUnameReleaseSource(previous);
    EXPECT_EQ(capture.CountLinesWith("Cannot open device [" + image +
                                     "] in asynchronous mode: asynchronous IO is not supported"),
              1u);
    EXPECT_EQ(capture.CountLinesWith("Async read mode is [false] for device [" + image + "]"), 1u);
}

TEST_F(DeviceFile, TransfersAtAnyOffsetLengthAndAddress) {
    for (const uint32_t sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        std::string expected = RandomBytes(1 << 16, sector);
        disktest::WriteImage(image, expected);
        calls.sectorSize = sector;
        calls.deviceSize = expected.size();
        logging::log_capture_t capture;
        {
            CDeviceFile device(image, false, false);
            struct transfer_t {
                uint64_t offset;
                size_t length;
                size_t addressShift;  // into a 4096-aligned buffer
            };
            const transfer_t transfers[] = {
                {1000, 100, 0}, {0, 4096, 0}, {4096, 8192, 1}, {513, 7000, 3}, {65000, 536, 0},
            };
            alignas(4096) static char buffer[16384 + 8];
            for (const transfer_t& t : transfers) {
                SCOPED_TRACE(t.offset);
                char* at = buffer + t.addressShift;
                device.Read(t.offset, t.length, at);
                EXPECT_EQ(std::string(at, t.length), expected.substr(t.offset, t.length));
                const std::string bytes = RandomBytes(t.length, static_cast<unsigned>(t.offset));
                std::memcpy(at, bytes.data(), t.length);
                device.Write(t.offset, t.length, at);
                expected.replace(t.offset, t.length, bytes);
            }
            device.Flush();
        }
        EXPECT_TRUE(disktest::ReadImage(image) == expected);
        EXPECT_EQ(capture.CountLinesWith("I/O statistics for '" + image + "': "), 1u);
    }
}

// In asynchronous mode reads go through ReadAsync: a synchronous read does not wait for the writes
// still in flight.
TEST_F(DeviceFile, AsynchronousTransfersAtAnyOffsetLengthAndAddress) {
    ZU_REQUIRE_AIO();
    const auto previous = lin::SetUnameReleaseSource(&GoodRelease);
    for (const uint32_t sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        std::string expected = RandomBytes(1 << 16, sector + 1);
        disktest::WriteImage(image, expected);
        calls.sectorSize = sector;
        calls.deviceSize = expected.size();
        logging::log_capture_t capture;
        {
            const auto device = boost::make_shared<CDeviceFile>(image, false, true, 4);
            ASSERT_TRUE(device->IsAsyncIoEnabled());
            EXPECT_EQ(device->GetPreReadQueueDepth(), 4u);
            const std::pair<uint64_t, size_t> transfers[] = {
                {1000, 100}, {0, 4096}, {4096, 8192}, {513, 7000}, {65000, 536},
            };
            for (const auto& [offset, length] : transfers) {
                SCOPED_TRACE(offset);
                std::string got(length, '\0');
                const auto task = io::disk::CWaitableAsyncIoTask::Create();
                device->ReadAsync(offset, length, got.data(), task);
                task->Wait();
                EXPECT_TRUE(got == expected.substr(offset, length));
                const std::string bytes = RandomBytes(length, static_cast<unsigned>(offset) + 5);
                device->Write(offset, length, bytes.data());
                expected.replace(offset, length, bytes);
            }
            device->Flush();
        }
        EXPECT_TRUE(disktest::ReadImage(image) == expected);
        EXPECT_EQ(capture.CountLinesWith("Async read mode is [true] for device [" + image + "]"), 1u);
    }
    lin::SetUnameReleaseSource(previous);
}

// How many threads of this process carry the name (the kernel keeps its first 15 bytes).
size_t ThreadsNamed(const std::string& name) {
    const std::string kept = name.substr(0, 15);
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == kept) ++count;
    }
    return count;
}

// A caller's task may hold the last reference to the device: dropped there, on the engine's own
// thread, the device lets its requests go without waiting for them, and says nothing false. The
// engine's threads end by themselves after that: the test installs no system-call seam they could
// outlive, and waits for them to be gone before it ends.
TEST(DeviceFileEnd, TheLastReferenceMayDropInTheTaskOfItsRead) {
    ZU_REQUIRE_AIO();
    const auto previous = lin::SetUnameReleaseSource(&GoodRelease);
    struct holding_task_t : io::disk::IAsyncIoTask {
        boost::shared_ptr<CDeviceFile> device;
        std::atomic<bool> returned{false};
        void Complete() override { LetGo(); }
        void Failed(const std::exception&) override { LetGo(); }
        void LetGo() {
            device.reset();
            returned = true;
        }
    };
    testsupport::TempDir dir("devicefileend");
    const std::string image = dir / "image.raw";
    disktest::WriteImage(image, RandomBytes(8192, 21));
    logging::log_capture_t capture;
    std::string got(512, '\0');
    const auto task = boost::make_shared<holding_task_t>();
    task->device = boost::make_shared<CDeviceFile>(image, true, 8192, 512, true);
    ASSERT_TRUE(task->device->IsAsyncIoEnabled());
    task->device->ReadAsync(0, 512, got.data(), task);
    ASSERT_TRUE(threads_testing::Await([&] { return task->returned.load(); }));
    EXPECT_EQ(got, RandomBytes(8192, 21).substr(0, 512));
    EXPECT_EQ(capture.CountLinesWith("Some of the async requests failed"), 0u) << capture.GetText();
    EXPECT_EQ(capture.CountLinesWith("CAsyncIoWrapper dropped inside the completion of one of its requests"),
              1u);
    EXPECT_TRUE(
        threads_testing::Await([] { return ThreadsNamed("Asynchronous IO request processor") == 0; }));
    lin::SetUnameReleaseSource(previous);
}

TEST_F(DeviceFile, StatisticsTellAlignedFromUnalignedTransfers) {
    disktest::WriteImage(image, RandomBytes(8192, 3));
    calls.deviceSize = 8192;
    alignas(512) static char buffer[2048];
    logging::log_capture_t capture;
    {
        CDeviceFile device(image, false, false);
        device.Read(1000, 100, buffer);       // one unaligned read of 100
        device.Read(512, 1024, buffer);       // aligned
        device.Write(1024, 512, buffer + 1);  // whole sectors from an odd address: no pre-read
        device.Write(10, 20, buffer);         // inside a sector: read, then written back whole
    }
    EXPECT_EQ(capture.CountLinesWith(
                  "I/O statistics for '" + image +
                  "': 1024 bytes read (1 requests), 100 bytes read unaligned (1 requests), 532 bytes written "
                  "unaligned (1 requests with unaligned buffer, 1 requests with unaligned position)"),
              1u)
        << capture.GetText();
}

TEST_F(DeviceFile, AWriteFromAnOddAddressIsNotPreRead) {
    disktest::WriteImage(image, RandomBytes(8192, 4));
    calls.deviceSize = 8192;
    alignas(512) static char buffer[1024 + 1];
    CDeviceFile device(image, false, 8192, 512, true, false);
    calls.calls.clear();
    device.Write(1024, 512, buffer + 1);
    EXPECT_EQ(calls.calls["pread"], 0);
    device.Write(1000, 10, buffer);
    EXPECT_EQ(calls.calls["pread"], 1);
    // Every transfer goes to its own offset; the descriptor's position is never used.
    EXPECT_EQ(calls.calls["read"] + calls.calls["write"] + calls.calls["lseek"], 0);
}

// The device reads as zeros past its end, never as what the buffer held; a short read inside the
// device is a failure.
TEST_F(DeviceFile, ReadsPastTheEndGiveZeros) {
    const std::string content = RandomBytes(4096, 5);
    disktest::WriteImage(image, content);
    calls.deviceSize = 4096;
    CDeviceFile device(image, true, false);
    std::string buffer(1024, 'x');
    device.Read(3584, 1024, buffer.data());
    EXPECT_EQ(buffer, content.substr(3584, 512) + std::string(512, '\0'));
    buffer.assign(600, 'x');
    device.Read(3600, 600, buffer.data());  // through the bounce buffer, which held the bytes above
    EXPECT_EQ(buffer, content.substr(3600, 496) + std::string(104, '\0'));

    CDeviceFile larger(image, true, 8192, false);  // a device that claims more than the file holds
    EXPECT_EQ(FailureLines([&] { larger.Read(4096, 512, buffer.data()); }, "Failed"),
              "The device returned [0] bytes of the [512] it holds from offset [4096].\nFailed to read from "
              "device file at offset [4096].");
}

TEST_F(DeviceFile, SwapDeviceShowsOnlyItsHeaderPage) {
    const std::string content = RandomBytes(8192, 6);
    disktest::WriteImage(image, content);
    CSwapDeviceFile swap(image, true, 8192);
    std::string buffer(200, 'x');
    swap.Read(4000, 200, buffer.data());
    EXPECT_EQ(buffer, content.substr(4000, 96) + std::string(104, '\0'));
    for (const uint64_t offset : {4096u, 5000u}) {
        calls.calls.clear();
        buffer.assign(200, 'x');
        static_cast<disklib::IDevice&>(swap).Read(buffer.data(), offset, 200);
        EXPECT_EQ(buffer, std::string(200, '\0'));
        EXPECT_EQ(calls.calls["read"] + calls.calls["pread"], 0);
    }
}

TEST_F(DeviceFile, RereadPartitionTableRetriesWhileBusy) {
    disktest::WriteImage(image, RandomBytes(4096, 7));
    calls.deviceSize = 4096;
    CDeviceFile device(image, true, false);
    calls.rereadErrors = {EBUSY, EBUSY, EBUSY, 0};
    device.RereadPartitionTable();
    EXPECT_EQ(calls.rereads, 4);
    EXPECT_EQ(calls.syncs, 1);
    EXPECT_EQ(calls.sleeps, (std::vector<int>{10, 1000, 1000, 1000}));

    calls.rereads = 0;
    calls.sleeps.clear();
    calls.rereadErrors = {EBUSY, EBUSY, EBUSY, EBUSY, 0};
    const std::string failure = FailureLines([&] { device.RereadPartitionTable(); }, "Failed to reread");
    EXPECT_EQ(calls.rereads, 4);
    EXPECT_NE(failure.find("\nFailed to reread partition table configuration on device [" + image + "]."),
              std::string::npos)
        << failure;
    calls.rereadErrors = {EINVAL};
    EXPECT_THROW(device.RereadPartitionTable(), posix::errno_exc_t);
}

TEST(DeviceFilePath, ParsesTheDeviceFileElement) {
    struct case_t {
        std::string text;
        std::string path;
        bool async;
        std::string failure;
    };
    const case_t cases[] = {
        {"PosixDeviceFile://<devicefile path='/dev/sdb' isAsyncReadEnabled='true'/>", "/dev/sdb", true, ""},
        {"posixdevicefile://<devicefile path='/dev/sdc'/>", "/dev/sdc", false, ""},
        {"PosixDeviceFile://<devicefile path='/dev/sdd' isAsyncReadEnabled='0'/>", "/dev/sdd", false, ""},
        {"hosted:///dev/sdb", "", false, "Invalid file device path"},
        {"PosixDeviceFile://<devicefile/>", "", false, "path"},
        {"PosixDeviceFile://<other path='x'/>", "", false, "devicefile"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(disklib::lin::IsDeviceFilePath(c.text), c.text.rfind("hosted", 0) != 0);
        if (c.failure.empty()) {
            const disklib::lin::SDeviceFilePath parsed = disklib::lin::ParseDeviceFilePath(c.text);
            EXPECT_EQ(parsed.path, c.path);
            EXPECT_EQ(parsed.isAsyncReadEnabled, c.async);
            continue;
        }
        const std::string failure = FailureLines([&] { disklib::lin::ParseDeviceFilePath(c.text); },
                                                 "Failed to parse device file path");
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_NE(failure.find("\nFailed to parse device file path '" + c.text + "'"), std::string::npos)
            << failure;
    }
}

}  // namespace device_file_test
