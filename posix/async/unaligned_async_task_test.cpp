/*
 * Drives the task by hand, with no file or engine. The tests fill the bounce range themselves,
 * call Complete or Failed directly, and read the outcome from a counted_task_t. PlanCopy is
 * static, so its arithmetic is also checked alone.
 */
#include "posix/async/unaligned_async_task.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>

#include "core/exc/errno_exc.h"
#include "posix/async/testing/fake_engine.h"

namespace unaligned_task_test {

using asynctest::counted_task_t;
using io::async::CUnalignedAsyncTask;

// Alignment 4096, offset 5000, size 100: the aligned range is [4096, 8192) and the wanted bytes sit
// 904 bytes into it. What the caller gets depends on how much of the range the read delivered.
TEST(UnalignedAsyncTask, CopiesTheWantedPartOfWhatArrived) {
    struct case_t {
        uint64_t bytesRead;
        uint64_t expected;
    };
    // The wanted bytes end at 904 + 100 = 1004, so 1004 is the smallest full read; 950 leaves 950
    // - 904 = 46, and 904 stops just short of the first. The last count exceeds the range and is
    // cut to 4096.
    const case_t cases[] = {{4096, 100}, {1004, 100}, {950, 46}, {904, 0}, {900, 0}, {0, 0}, {1u << 30, 100}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.bytesRead);
        const filesys::CAlignedBounceBuffer aligner(4096, true);
        const auto inner = boost::make_shared<counted_task_t>();
        std::string destination(100, '.');
        CUnalignedAsyncTask task(5000, 100, destination.data(), inner, aligner);
        const filesys::SAlignedRange& range = task.GetAlignedRange();
        ASSERT_EQ(range.start, 4096u);
        ASSERT_EQ(range.length, 4096u);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(range.buffer) % 4096, 0u);
        // Each byte depends on its position in the file, so a copy from a wrong place shows.
        for (uint64_t i = 0; i < range.length; ++i)
            range.buffer[i] = static_cast<char>('a' + (range.start + i) % 26);
        task.Complete(c.bytesRead);
        EXPECT_EQ(inner->Bytes(), c.expected);
        // The dots left past the expected count prove that a short read leaves the rest of the
        // destination untouched.
        std::string expected(100, '.');
        for (uint64_t i = 0; i < c.expected; ++i)
            expected[i] = static_cast<char>('a' + (5000 + i) % 26);
        EXPECT_EQ(destination, expected);
    }
}

TEST(UnalignedAsyncTask, PlanGivesTheEndOfTheWantedBytes) {
    EXPECT_EQ(CUnalignedAsyncTask::PlanCopy(904, 100, 4096).end, 1004u);
    EXPECT_EQ(CUnalignedAsyncTask::PlanCopy(904, 100, 950).length, 46u);
    // A read that ends before the head gives an empty span, whose end is the head itself.
    EXPECT_EQ(CUnalignedAsyncTask::PlanCopy(904, 100, 900).end, 904u);
}

TEST(UnalignedAsyncTask, FailurePassesUnchangedAndTheBounceBlockIsItsOwn) {
    filesys::CAlignedBounceBuffer aligner(4096, false);
    filesys::SAlignedRange callersRange;
    aligner.Prepare(0, 4096, callersRange);
    const auto inner = boost::make_shared<counted_task_t>();
    char destination[10];
    // Bytes 10 to 19 fall in the block at 0 that the caller's aligner has already prepared, so
    // only separate storage can make the buffers differ.
    CUnalignedAsyncTask task(10, 10, destination, inner, aligner);
    EXPECT_NE(task.GetAlignedRange().buffer, callersRange.buffer);
    task.Failed(posix::errno_exc_t("read failed", 5));
    EXPECT_EQ(inner->Calls(), 1);
    EXPECT_NE(inner->Failure().find("read failed"), std::string::npos);
}

}  // namespace unaligned_task_test
