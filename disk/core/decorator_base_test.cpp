#include "disk/core/decorator_base.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "disk/core/testing/disk_fakes.h"
#include "tests/support/failure_of.h"

namespace decorator_base_test {

using disktest::FakeAsyncDisk;
using disktest::FakeDisk;
using disktest::RecordingTask;
using io::disk::decorator_base_t;
using testsupport::FailureOf;

using strings_t = std::vector<std::string>;

TEST(DecoratorBase, OverADiskWithoutAFaceReadsAndWritesSynchronously) {
    const auto disk = boost::make_shared<FakeDisk>(8192);
    decorator_base_t decorator(disk);
    EXPECT_FALSE(decorator.IsAsyncIoEnabled());
    EXPECT_EQ(decorator.GetPreReadBufSize(), 0u);
    EXPECT_EQ(decorator.GetPreReadBufSizeFor(65536), 0u);
    EXPECT_EQ(decorator.GetPreReadQueueDepth(), 0u);
    EXPECT_FALSE(decorator.IsFlushSupported());
    decorator.Flush();

    // The task is told before ReadAsync returns.
    const auto task = boost::make_shared<RecordingTask>();
    std::string buffer(100, '\0');
    decorator.ReadAsync(26, 100, buffer.data(), task);
    EXPECT_EQ(task->outcomes, strings_t{"complete"});
    EXPECT_EQ(buffer, disk->bytes.substr(26, 100));

    const auto holder = buffers::CAnyBufferHolder::Create("written", 7);
    decorator.WriteAsync(4000, holder);
    EXPECT_EQ(disk->bytes.substr(4000, 7), "written");
    EXPECT_EQ(disk->calls, (strings_t{"Read(26,100)", "Write(4000,7)"}));

    // A failing read reaches the task only; the call returns normally.
    disk->readFailure = "the medium is gone";
    const auto failed = boost::make_shared<RecordingTask>();
    EXPECT_EQ(FailureOf([&] { decorator.ReadAsync(0, 10, buffer.data(), failed); }), testsupport::kNoFailure);
    EXPECT_EQ(failed->outcomes, strings_t{"failed: the medium is gone"});

    // Something thrown that is no exception class is not the task's to report.
    disk->readFailure.clear();
    disk->foreignReadFailure = true;
    const auto foreign = boost::make_shared<RecordingTask>();
    EXPECT_THROW(decorator.ReadAsync(0, 10, buffer.data(), foreign), int);
    EXPECT_TRUE(foreign->outcomes.empty());
}

TEST(DecoratorBase, ForwardsEveryDiskOperation) {
    const auto disk = boost::make_shared<FakeDisk>(1024, "the disk");
    disk->mask = boost::make_shared<cnt::CBlocksBitMask>(1024, 512, true);
    disk->unaccounted = boost::make_shared<std::vector<util::rangeset_t>>();
    decorator_base_t decorator(disk);
    const auto context = boost::make_shared<int>(7);
    EXPECT_EQ(decorator.GetDiskSize(), 1024u);
    EXPECT_EQ(decorator.TryGetDiskSize(), 1025u);
    EXPECT_EQ(decorator.GetPath4Log(), "the disk");
    EXPECT_TRUE(decorator.IsManualExpandRequired());
    EXPECT_EQ(decorator.GetLogicalSectorSize(), 4096u);
    EXPECT_EQ(decorator.TryCreateTracker(1024, 512, {}, context), disk->cursor);
    EXPECT_EQ(disk->seenContext, context);
    EXPECT_EQ(decorator.TryCreateUnaccountedChangesMatrix({}), disk->unaccounted);
    EXPECT_EQ(decorator.TryCreateReader(1, 2, context, 3), nullptr);
    EXPECT_EQ(decorator.TryCreateReserved(), nullptr);
    decorator.OnUpdateFailed({});
    decorator.Resize(2048);
    EXPECT_EQ(decorator.TryCreateDefinedBlockMask(512), disk->mask);
    EXPECT_EQ(disk->calls, (strings_t{"TryCreateTracker(1024,512)", "TryCreateUnaccountedChangesMatrix",
                                      "TryCreateReader(1,2,3)", "OnUpdateFailed", "Resize(2048)",
                                      "TryCreateDefinedBlockMask(512)"}));
    disk->readFailure = "read failed";
    char byte;
    EXPECT_EQ(FailureOf([&] { decorator.Read(0, 1, &byte); }), "read failed");
}

TEST(DecoratorBase, OverAnAsyncDiskUsesItsFaceAndItsFlush) {
    const auto disk = boost::make_shared<FakeAsyncDisk>(8192);
    decorator_base_t decorator(disk);
    EXPECT_TRUE(decorator.IsAsyncIoEnabled());
    EXPECT_EQ(decorator.GetPreReadBufSize(), 65536u);
    EXPECT_EQ(decorator.GetPreReadBufSizeFor(100), 200u);
    EXPECT_EQ(decorator.GetPreReadQueueDepth(), 8u);
    // Asked about asynchronous I/O first: enabled means supported, whatever the disk says.
    EXPECT_TRUE(decorator.IsFlushSupported());

    const auto task = boost::make_shared<RecordingTask>();
    std::string buffer(10, '\0');
    decorator.ReadAsync(100, 10, buffer.data(), task);
    decorator.WriteAsync(200, buffers::CAnyBufferHolder::Create("xyz", 3));
    // Flush asks about the flushable disk first: its own Flush, not the face's.
    decorator.Flush();
    EXPECT_EQ(disk->inner.calls, (strings_t{"ReadAsync(100,10)", "WriteAsync(200,3)", "Flush(disk)"}));
    EXPECT_EQ(task->outcomes, strings_t{"complete"});

    // With the face switched off, the decorator falls back to the synchronous calls and asks the
    // flushable disk whether it flushes.
    disk->asyncEnabled = false;
    disk->inner.calls.clear();
    EXPECT_FALSE(decorator.IsFlushSupported());
    disk->flushSupported = true;
    EXPECT_TRUE(decorator.IsFlushSupported());
    decorator.ReadAsync(100, 10, buffer.data(), task);
    decorator.WriteAsync(200, buffers::CAnyBufferHolder::Create("xyz", 3));
    EXPECT_EQ(disk->inner.calls, (strings_t{"Read(100,10)", "Write(200,3)"}));
}

TEST(DecoratorBase, ADecoratorOverADecoratorAnswersAsOne) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        const auto disk = boost::make_shared<FakeAsyncDisk>(4096);
        disk->asyncEnabled = enabled;
        decorator_base_t single(disk);
        decorator_base_t outer(boost::make_shared<decorator_base_t>(disk));
        EXPECT_EQ(outer.IsAsyncIoEnabled(), single.IsAsyncIoEnabled());
        EXPECT_EQ(outer.GetPreReadBufSize(), single.GetPreReadBufSize());
        EXPECT_EQ(outer.GetPreReadBufSizeFor(300), single.GetPreReadBufSizeFor(300));
        EXPECT_EQ(outer.GetPreReadQueueDepth(), single.GetPreReadQueueDepth());
        EXPECT_EQ(outer.IsFlushSupported(), single.IsFlushSupported());
        EXPECT_EQ(outer.GetPath4Log(), single.GetPath4Log());
        disk->inner.calls.clear();
        outer.Flush();
        EXPECT_EQ(disk->inner.calls, strings_t{"Flush(disk)"});
    }
}

TEST(DecoratorBase, AnEmptyDiskAnswersOnlyTheAsyncQueries) {
    decorator_base_t decorator{io::disk::disk_t::ptr_t()};
    EXPECT_FALSE(decorator.IsAsyncIoEnabled());
    EXPECT_EQ(decorator.GetPreReadBufSize(), 0u);
    EXPECT_EQ(decorator.GetPreReadBufSizeFor(1), 0u);
    EXPECT_EQ(decorator.GetPreReadQueueDepth(), 0u);
    EXPECT_FALSE(decorator.IsFlushSupported());
}

}  // namespace decorator_base_test
