// The device file over real loop devices, checked against blockdev and cmp, and over a full
// file system. Skipped where the machine does not let the test attach a loop device or mount.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disk/core/device_file.h"
#include "disk/core/testing/image_files.h"
#include "disk/core/waitable_async_io_task.h"
#include "posix/async/async_io_availability.h"
#include "posix/async/testing/aio_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace device_file_loop_test {

using disklib::lin::CDeviceFile;
using testsupport::RunCommand;

// A loop device over an image, detached at the end whatever happened.
class LoopDevice {
public:
    // losetup prints the device it picked, and the first line of that output becomes path. A
    // refusal does not throw: path stays empty and refusal keeps the error text, so a test has to
    // check with ZU_REQUIRE_LOOP before it uses the device.
    LoopDevice(const std::string& image, uint32_t sectorSize, bool partitions) {
        std::vector<std::string> argv = {"losetup", "--find", "--show", "--sector-size",
                                         std::to_string(sectorSize)};
        if (partitions) argv.push_back("--partscan");
        argv.push_back(image);
        const auto result = RunCommand(argv);
        if (result.exitCode == 0)
            path = result.out.substr(0, result.out.find('\n'));
        else
            refusal = result.err;
    }
    ~LoopDevice() {
        if (!path.empty()) RunCommand({"losetup", "--detach", path});
    }
    // A copy would detach the same device a second time.
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    std::string path;
    std::string refusal;
};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body, and
// inside a loop it ends the whole test.
#define ZU_REQUIRE_LOOP(loop) \
    if ((loop).path.empty()) GTEST_SKIP() << "no loop device here: " << (loop).refusal

struct Fixture : public ::testing::Test {
    // Declared first because the two paths below are built from it.
    testsupport::TempDir dir{"devicefileloop"};
    std::string image = dir / "image.raw";
    std::string reference = dir / "reference.raw";
};

using DeviceFileOnLoop = Fixture;

// Each range is read, compared and then overwritten, with the same change made in expected. The
// ranges overlap, so later reads also check earlier writes: the read of 4096 bytes at 0 must see
// the 100 bytes just written at 1000, even if that write was only queued.
TEST_F(DeviceFileOnLoop, TransfersMatchWhatBlockdevAndCmpFind) {
    if (!testsupport::HaveProgram("losetup") || !testsupport::HaveProgram("cmp")) GTEST_SKIP();
    for (const uint32_t sector : {512u, 4096u}) {
        for (const bool async : {false, true}) {
            SCOPED_TRACE(std::to_string(sector) + (async ? " async" : " sync"));
            if (async && (!asynctest::AioRefusal().empty() || !io::async::IsAsyncIoAvailableByDefault()))
                continue;
            // The seed differs in all four runs, so contents left by an earlier run cannot pass
            // for the current ones.
            std::string expected = disktest::RandomBytes(1 << 20, sector + (async ? 1 : 0));
            disktest::WriteImage(image, expected);
            LoopDevice loop(image, sector, false);
            ZU_REQUIRE_LOOP(loop);
            {
                const auto device = boost::make_shared<CDeviceFile>(loop.path, false, async);
                EXPECT_EQ(device->IsAsyncIoEnabled(), async);
                const auto geometry = RunCommand({"blockdev", "--getss", "--getsize64", loop.path});
                ASSERT_EQ(geometry.exitCode, 0) << geometry.err;
                // blockdev answers in the order of its options, one per line: 512 and then 1048576
                // in the first run.
                EXPECT_EQ(geometry.out, std::to_string(device->GetSectorSize()) + "\n" +
                                            std::to_string(device->GetSize()) + "\n");
                EXPECT_EQ(device->GetSectorSize(), sector);
                // A short piece off the sector boundaries, two stretches of whole sectors, a long
                // unaligned one, and a last one that starts at 1048040 and stops exactly at the
                // device end.
                const std::pair<uint64_t, size_t> transfers[] = {
                    {1000, 100}, {0, 4096}, {4096, 65536}, {513, 7000}, {(1 << 20) - 536, 536}};
                for (const auto& [offset, length] : transfers) {
                    SCOPED_TRACE(offset);
                    std::string got(length + 1, '\0');
                    char* at = got.data() + 1;  // an odd address on purpose
                    if (async) {
                        const auto task = io::disk::CWaitableAsyncIoTask::Create();
                        device->ReadAsync(offset, length, at, task);
                        task->Wait();
                    } else {
                        device->Read(offset, length, at);
                    }
                    EXPECT_TRUE(std::string(at, length) == expected.substr(offset, length));
                    const std::string bytes =
                        disktest::RandomBytes(length, static_cast<unsigned>(offset) + 3);
                    device->Write(offset, length, bytes.data());
                    expected.replace(offset, length, bytes);
                }
                // Makes a failed queued write throw here, where the destructor would only log it.
                device->Flush();
            }
            disktest::WriteImage(reference, expected);
            const auto compared = RunCommand({"cmp", loop.path, reference});
            EXPECT_EQ(compared.exitCode, 0) << compared.out << compared.err;
        }
    }
}

TEST_F(DeviceFileOnLoop, AnEmptyDeviceIsRefused) {
    if (!testsupport::HaveProgram("losetup")) GTEST_SKIP();
    disktest::WriteImage(image, "");
    LoopDevice loop(image, 512, false);
    ZU_REQUIRE_LOOP(loop);
    // The whole text is compared, so this also fixes that the size error carries no trace line
    // from the open.
    EXPECT_EQ(testsupport::FailureOf([&] { CDeviceFile(loop.path, true, false); }),
              "Failed to open disk [" + loop.path + "]: the disk size is [0]");
}

TEST_F(DeviceFileOnLoop, APartitionScanningDeviceRereadsItsTable) {
    if (!testsupport::HaveProgram("losetup")) GTEST_SKIP();
    disktest::WriteImage(image, std::string(1 << 20, '\0'));
    // Partition scanning is needed because a loop device without it refuses BLKRRPART. The
    // zero-filled image simply has no partitions to find.
    LoopDevice loop(image, 512, true);
    ZU_REQUIRE_LOOP(loop);
    CDeviceFile device(loop.path, false, false);
    EXPECT_NO_THROW(device.RereadPartitionTable());
}

}  // namespace device_file_loop_test

namespace device_file_full_test {

using disklib::lin::CDeviceFile;

// A device file on a tmpfs of two pages that its image fills: asynchronous writes past them fail
// with ENOSPC in the kernel, after WriteAsync returned.
class DeviceFileOnAFullFileSystem : public testsupport::PrivateTmpfsTest {
protected:
    // The option has to be in place before the base SetUp runs. The image written below takes all
    // 8192 bytes and leaves no room for more data.
    void SetUp() override {
        m_options = "size=8k";
        testsupport::PrivateTmpfsTest::SetUp();
    }
};

// Each case gets a new device, lets one write fail in the background and checks that the next call
// reports it. The last Flush must succeed, since the failure is delivered only once.
TEST_F(DeviceFileOnAFullFileSystem, AFailedWriteSurfacesWithTheDeviceFileTraceLines) {
    if (IsSkipped()) return;
    ZU_REQUIRE_AIO();
    if (!io::async::IsAsyncIoAvailableByDefault()) GTEST_SKIP() << "asynchronous mode is not allowed here";
    const std::string image = m_mountPoint + "/image.raw";
    disktest::WriteImage(image, disktest::RandomBytes(8192, 20));
    const std::string bytes(512, 'f');
    // The trace lines, innermost first.
    const std::vector<std::pair<std::string, std::function<void(CDeviceFile&)>>> nextCalls = {
        {"--tr:CDeviceFile::WaitForAllAsyncRequests failed", [](CDeviceFile& device) { device.Flush(); }},
        // Reads the sector around itself, so it waits for the failed write first.
        {"--tr:CDeviceFile::WriteAsync: async write has failed for offset [10], size [10]\n"
         "--tr:Failed to write to device file [10] bytes, offset [10].",
         [&](CDeviceFile& device) { device.Write(10, 10, bytes.data()); }}};
    for (const auto& [trace, next] : nextCalls) {
        SCOPED_TRACE(trace);
        // The size given is 1 MiB although the file has 8192 bytes, so the write at 65536 counts
        // as inside the device. Size and sector size must be given, because a regular file answers
        // neither block device request.
        const auto device =
            boost::make_shared<CDeviceFile>(image, image, 1 << 20, false, true, 6, 512, true, false);
        ASSERT_TRUE(device->IsAsyncIoEnabled());
        EXPECT_NO_THROW(device->Write(65536, bytes.size(), bytes.data()));
        const std::string failure = testsupport::FailureOf([&] { next(*device); });
        EXPECT_NE(failure.find(std::strerror(ENOSPC)), std::string::npos) << failure;
        EXPECT_NE(failure.find(trace), std::string::npos) << failure;
        EXPECT_NO_THROW(device->Flush());
    }
}

}  // namespace device_file_full_test
