/*
 * Runs the flat disk against real files in temporary directories. Most cases write an image of
 * seeded random bytes, act through the disk, and compare the result with a second file or with the
 * size that stat reports. The failure cases check the exact error text, since the context lines
 * are part of what the disk promises. Only the last case replaces a system call, to make the size
 * query fail on a file that opened normally.
 */
#include "disk/core/hosted_flat_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "disk/core/testing/image_files.h"
#include "posix/files/sys_calls.h"
#include "tests/support/failure_lines.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace disklib::hosted {
namespace {

using disktest::RandomBytes;

// cmp exits with 0 only for identical files; a difference or a missing file gives another code and
// so false.
bool SameFiles(const std::string& a, const std::string& b) {
    return testsupport::RunCommand({"cmp", a, b}).exitCode == 0;
}

TEST(HostedFlatDisk, TheSchemeInAnyCaseAndTheBarePathOpenTheSameFile) {
    testsupport::TempDir dir("flatdisk");
    const std::string image = dir / "image.raw";
    const std::string content = RandomBytes(8192, 1);
    disktest::WriteImage(image, content);
    for (const std::string& name : {"hosted://" + image, "HoStEd://" + image, image}) {
        SCOPED_TRACE(name);
        // Compares two booleans: the two prefixed names must count as hosted and the bare path
        // must not.
        EXPECT_TRUE(CHostedFlatDisk::IsHostedPath(name) == (name != image));
        CHostedFlatDisk disk(name, true);
        EXPECT_EQ(disk.GetPath4Log(), "flat disk [" + image + "]");
        EXPECT_EQ(disk.GetDiskSize(), 8192u);
        EXPECT_EQ(disk.TryGetDiskSize(), 8192u);
        EXPECT_EQ(disk.GetLogicalSectorSize(), 512u);
        EXPECT_FALSE(disk.IsManualExpandRequired());
        std::string read(8192, '\0');
        // Two halves instead of one read, so the second also proves that a non-zero offset is
        // honoured.
        disk.Read(0, 4096, read.data());
        disk.Read(4096, 4096, read.data() + 4096);
        disktest::WriteImage(dir / "read.raw", read);
        EXPECT_TRUE(SameFiles(dir / "read.raw", image));
    }
}

TEST(HostedFlatDisk, WritesLandAtTheirOffsets) {
    testsupport::TempDir dir("flatwrite");
    const std::string image = dir / "image.raw";
    std::string expected = RandomBytes(4096, 2);
    disktest::WriteImage(image, expected);
    CHostedFlatDisk disk("hosted://" + image, false);
    const std::string patch = RandomBytes(700, 3);
    // Covers bytes 1000 to 1699, so neither end falls on a 512-byte boundary; a write rounded to
    // sectors would damage neighbouring bytes and fail the comparison.
    disk.Write(1000, patch.size(), patch.data());
    expected.replace(1000, patch.size(), patch);
    disktest::WriteImage(dir / "expected.raw", expected);
    EXPECT_TRUE(SameFiles(image, dir / "expected.raw"));
}

TEST(HostedFlatDisk, Failures) {
    testsupport::TempDir dir("flatfail");
    const std::string image = dir / "image.raw";
    disktest::WriteImage(image, RandomBytes(1000, 4));
    // The same size and seed give the same bytes, so this serves as the image's reference copy
    // after the refused write.
    disktest::WriteImage(dir / "before.raw", RandomBytes(1000, 4));
    CHostedFlatDisk readOnly(image, true);
    std::string buffer(1024, '\0');
    // The file ends at 1000, so a read from 512 can deliver only 1000 - 512 = 488 of the 1024
    // bytes.
    EXPECT_EQ(testsupport::FailureLines([&] { readOnly.Read(512, 1024, buffer.data()); }, "Failed to"),
              "Failed to read data from flat disk.\nFailed to read [1024] bytes from flat disk. Offset: "
              "[512]. Read "
              "result: [488].");
    EXPECT_EQ(testsupport::FailureLines([&] { readOnly.Write(0, 4, "abcd"); }, "-"),
              "Failed to write read only file");
    EXPECT_TRUE(SameFiles(image, dir / "before.raw"));

    const std::string missing = "hosted://" + (dir / "missing.raw");
    // The system's text comes first, the disk's context line last.
    const std::string failure =
        testsupport::FailureLines([&] { CHostedFlatDisk(missing, false); }, "Failed to open flat disk");
    const std::string context = "Failed to open flat disk [" + missing + "]. Is read-only mode: [false].";
    // Strictly greater, because the text must hold at least the newline before the context line;
    // otherwise the start computed for substr below would wrap around.
    ASSERT_GT(failure.size(), context.size()) << failure;
    EXPECT_EQ(failure.substr(failure.size() - context.size() - 1), "\n" + context) << failure;
}

TEST(HostedFlatDisk, ResizeAndTheChangeQueries) {
    testsupport::TempDir dir("flatresize");
    const std::string image = dir / "image.raw";
    disktest::WriteImage(image, RandomBytes(1000, 5));
    CHostedFlatDisk disk(image, false);
    // Grows the file from 1000 bytes to 1 MiB; stat then confirms the size from outside the
    // process, and the second Resize covers shrinking.
    disk.Resize(1048576);
    EXPECT_EQ(disk.GetDiskSize(), 1048576u);
    EXPECT_EQ(testsupport::RunCommand({"stat", "-c", "%s", image}).out, "1048576\n");
    disk.Resize(512);
    EXPECT_EQ(disk.GetDiskSize(), 512u);
    EXPECT_EQ(disk.TryCreateTracker(512, 512, {}, {}), nullptr);
    EXPECT_EQ(disk.TryCreateDefinedBlockMask(512), nullptr);
    EXPECT_EQ(disk.TryCreateReader(0, 0, {}, 0), nullptr);
    EXPECT_EQ(disk.TryCreateReserved(), nullptr);
    const auto first = disk.TryCreateUnaccountedChangesMatrix({});
    const auto second = disk.TryCreateUnaccountedChangesMatrix({});
    // Stops the test here on a null result, which the next line would dereference.
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->empty());
    // Compares the pointers, not the contents: both vectors are empty and still alive, so equal
    // addresses would mean a shared one.
    EXPECT_NE(first, second);  // a new vector every time
}

class FailingFstat : public posix::CRealSysCalls {
public:
    // The comma operator sets errno first and then returns -1, as a failing system call does.
    int fstat(int, struct stat*) override { return errno = EIO, -1; }
};

TEST(HostedFlatDisk, TryGetDiskSizeGivesMinusOneWhenTheSizeCannotBeHad) {
    testsupport::TempDir dir("flatsize");
    const std::string image = dir / "image.raw";
    disktest::WriteImage(image, RandomBytes(1000, 6));
    // Opened before the failing calls are installed, so that only the size queries below meet the
    // failure.
    CHostedFlatDisk disk(image, true);
    FailingFstat calls;
    const posix::CScopedSysCalls scoped(calls);
    // The same failure seen both ways: a value from the Try call, an exception from the plain one.
    EXPECT_EQ(disk.TryGetDiskSize(), io::kUnknownSize);
    EXPECT_THROW(disk.GetDiskSize(), std::exception);
}

}  // namespace
}  // namespace disklib::hosted
