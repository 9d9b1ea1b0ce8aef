#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "disk/core/device_unaligned_read_task.h"
#include "disk/core/io_async_task_adapter.h"
#include "disk/core/testing/disk_fakes.h"
#include "disk/core/testing/image_files.h"

namespace async_read_tasks_test {

using disktest::RecordingTask;
using strings_t = std::vector<std::string>;

TEST(IoAsyncTaskAdapter, FewerBytesThanExpectedFailTheTask) {
    struct case_t {
        uint64_t expected;
        uint64_t transferred;
        std::string outcome;
    };
    const case_t cases[] = {
        {4096, 4096, "complete"},
        {4096, 8192, "complete"},
        {4096, 4095, "failed: Retrieved less bytes from the storage [4095] than required [4096]."},
        {1024, 0, "failed: Retrieved less bytes from the storage [0] than required [1024]."},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.transferred);
        const auto task = boost::make_shared<RecordingTask>();
        io::disk::CIoAsyncTaskAdapter adapter(task, c.expected);
        adapter.Complete(c.transferred);
        EXPECT_EQ(task->outcomes, strings_t{c.outcome});
    }
    const auto task = boost::make_shared<RecordingTask>();
    io::disk::CIoAsyncTaskAdapter(task, 1).Failed(exc::runtime_exc_t("EIO"));
    EXPECT_EQ(task->outcomes, strings_t{"failed: EIO"});
}

TEST(DeviceUnalignedReadTask, CopiesTheAskedBytesOutOfItsOwnBlock) {
    const std::string device = disktest::RandomBytes(4096, 9);
    const filesys::CAlignedBounceBuffer pattern(512, true);
    const auto caller = boost::make_shared<RecordingTask>();
    std::string destination(100, 'x');
    disklib::CDeviceUnalignedReadTask task(1000, 100, destination.data(), caller, pattern);
    const filesys::SAlignedRange& range = task.GetRange();
    EXPECT_EQ(range.start, 512u);
    EXPECT_EQ(range.length, 1024u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(range.buffer) % 512, 0u);
    EXPECT_EQ(pattern.GetCapacity(), 0u);  // the pattern lends its settings, not its block
    std::memcpy(range.buffer, device.data() + range.start, range.length);  // what the engine reads
    EXPECT_TRUE(caller->outcomes.empty());
    task.Complete();
    EXPECT_EQ(destination, device.substr(1000, 100));
    EXPECT_EQ(caller->outcomes, strings_t{"complete"});

    const auto failing = boost::make_shared<RecordingTask>();
    disklib::CDeviceUnalignedReadTask failed(1000, 100, destination.data(), failing, pattern);
    failed.Failed(exc::runtime_exc_t("EIO"));
    EXPECT_EQ(failing->outcomes, strings_t{"failed: EIO"});
}

}  // namespace async_read_tasks_test
