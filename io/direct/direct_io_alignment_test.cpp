/*
 * Checks the alignment lookups against two kinds of reference. Real files are compared with a raw
 * statx call, with actual O_DIRECT reads, and with the dd and blockdev tools; these tests skip
 * themselves where the machine lacks what they need. The answers a machine cannot be made to give
 * come from a replaced system-call table or from a sysfs tree built in a temporary folder. The
 * statx lookup and the sysfs lookup are tested separately, each through its own function.
 */
#include "io/direct/direct_io_alignment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/format/format_message.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "posix/files/posix_file.h"
#include "posix/files/sys_calls.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using iotest::LinesWith;
namespace fs = std::filesystem;

constexpr long kExt4Magic = 0xEF53;

posix::posix_file_ptr_t OpenFile(const std::string& path) {
    return posix::posix_file_t::OpenFile4Read(util::str_t(path));
}

// A file of n bytes below the folder.
std::string MakeFile(const testsupport::TempDir& dir, size_t n) {
    return dir.WriteFile("data", std::string(n, 'z'));
}

// What the kernel itself says, by the raw call, as the oracle of the file systems' answers.
struct kernel_answer_t {
    bool ok = false;
    uint32_t mask = 0;
    uint32_t alignment = 0;
};
kernel_answer_t AskKernel(const std::string& path) {
    // Zeroed first, so a failed call yields mask 0 and alignment 0. The raw call bypasses the
    // posix::SysCalls table and names the file by path, which keeps it independent of the code it
    // is compared with.
    struct statx info {};
    kernel_answer_t answer;
    answer.ok = ::syscall(SYS_statx, AT_FDCWD, path.c_str(), 0, STATX_DIOALIGN, &info) == 0;
    answer.mask = info.stx_mask;
    answer.alignment = std::max(info.stx_dio_mem_align, info.stx_dio_offset_align);
    return answer;
}

// One O_DIRECT read of length bytes at offset into a buffer at that alignment; 0 or the errno.
int DirectRead(const std::string& path, size_t alignment, size_t offset, size_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) return errno;
    void* block = nullptr;
    // The block is two alignments long, so offset % (2 * alignment) + length must not exceed that.
    // With alignment 512, a read of 512 at offset 512 ends exactly at 1024, and one of 256 at
    // offset 256 ends at 512.
    if (posix_memalign(&block, alignment * 2, alignment * 2) != 0) return ENOMEM;
    // The buffer sits at offset % (2 * alignment) from a block aligned to twice the alignment, so a half
    // offset gets a half-aligned buffer as well.
    char* buffer = static_cast<char*>(block) + offset % (alignment * 2);
    const ssize_t got = ::pread(fd, buffer, length, static_cast<off_t>(offset));
    // Saved at once, since the free and close that follow may change errno.
    const int error = got < 0 ? errno : 0;
    ::free(block);
    ::close(fd);
    return error;
}

// Needs ext4 and a kernel that reports STATX_DIOALIGN for it, and skips otherwise. It then shows
// that the reported number is a real limit: a read at that alignment works and one at half of it
// is refused.
TEST(DirectIoAlignmentTest, TheWorkFileSystemReportsAnAlignmentThatDirectReadsNeed) {
    // The work folder, not /tmp: the case is about ext4, which the build tree sits on.
    testsupport::TempDir dir("zu-dio", fs::current_path().string());
    struct statfs sfs {};
    ASSERT_EQ(::statfs(dir.Path().c_str(), &sfs), 0);
    if (sfs.f_type != kExt4Magic)
        GTEST_SKIP() << "the work folder is not on ext4 (f_type " << sfs.f_type << ")";
    const std::string path = MakeFile(dir, 65536);
    const kernel_answer_t kernel = AskKernel(path);
    if (!kernel.ok || (kernel.mask & STATX_DIOALIGN) == 0)
        GTEST_SKIP() << "the kernel reports no STATX_DIOALIGN on ext4 here";

    logging::log_capture_t log;
    uint32_t alignment = 0;
    // Must hold before the reads below, which divide by the alignment and use it as their length.
    ASSERT_TRUE(io::GetDirectIoAlignment(path, OpenFile(path), alignment));
    EXPECT_EQ(alignment, kernel.alignment);
    EXPECT_EQ(LinesWith(log, "Got direct IO alignment requirements for the file [" + path + "]").size(), 1u);

    EXPECT_EQ(DirectRead(path, alignment, alignment, alignment), 0);
    // Offset, length and buffer address are all only half aligned here, so the test does not tell
    // which of them the kernel objects to.
    EXPECT_EQ(DirectRead(path, alignment, alignment / 2, alignment / 2), EINVAL);

    // dd as the outside check of the same two reads.
    const std::string bs = std::to_string(alignment);
    // With skip=1 and count=1, dd reads one block at an offset of one block. A block size of half
    // the alignment therefore gives the same offset and length as the second DirectRead above.
    const std::string half = std::to_string(alignment / 2);
    const auto aligned = testsupport::RunCommand(
        {"dd", "if=" + path, "of=/dev/null", "bs=" + bs, "skip=1", "count=1", "iflag=direct", "status=none"});
    EXPECT_EQ(aligned.exitCode, 0) << aligned.err;
    const auto halved = testsupport::RunCommand({"dd", "if=" + path, "of=/dev/null", "bs=" + half, "skip=1",
                                                 "count=1", "iflag=direct", "status=none"});
    EXPECT_NE(halved.exitCode, 0);
    EXPECT_NE(halved.err.find("Invalid argument"), std::string::npos) << halved.err;
}

// Whether shared memory reports the alignment depends on the kernel, so the expected result is
// taken from the kernel's own mask. Both outcomes are checked, each with its own evidence: the
// value, or the log line.
TEST(DirectIoAlignmentTest, SharedMemoryFollowsTheMaskTheKernelReports) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
    testsupport::TempDir dir("zu-dio", "/dev/shm");
    const std::string path = MakeFile(dir, 8192);
    const kernel_answer_t kernel = AskKernel(path);
    ASSERT_TRUE(kernel.ok);

    logging::log_capture_t log;
    uint32_t alignment = 0;
    const bool supported = (kernel.mask & STATX_DIOALIGN) != 0;
    // A set bit with both alignments 0 must also give false, hence the second condition.
    EXPECT_EQ(io::GetDirectIoAlignment(path, OpenFile(path), alignment), supported && kernel.alignment != 0);
    if (supported) {
        EXPECT_EQ(alignment, kernel.alignment);
    } else {
        EXPECT_EQ(LinesWith(log, "The filesystem where [" + path +
                                     "] is located doesn't support STATX_DIOALIGN, supported flags: 0x")
                      .size(),
                  1u);
    }
}

// statx answers injected through the system-call table.
class StatxCalls : public posix::CRealSysCalls {
public:
    // Ignores the descriptor and the path, and records the flags and mask for the test to check.
    // Only the mask and the two alignments come from reply; the IO size is fixed at 4096 and the
    // remaining fields are zero.
    int statx(int, const char*, int flags, unsigned int mask, struct statx* buf) override {
        seenFlags = flags;
        seenMask = mask;
        if (error != 0) {
            errno = error;
            return -1;
        }
        *buf = {};
        buf->stx_mask = reply.stx_mask;
        buf->stx_dio_mem_align = reply.stx_dio_mem_align;
        buf->stx_dio_offset_align = reply.stx_dio_offset_align;
        buf->stx_blksize = 4096;
        return 0;
    }
    // When not 0, the call fails with this errno and leaves the caller's buffer alone.
    int error = 0;
    struct statx reply {};
    int seenFlags = 0;
    unsigned int seenMask = 0;
};

// Runs through the ways statx can answer, plus a null file. Each case checks the result, whether
// the output was written, and that its log line appears exactly once.
TEST(DirectIoAlignmentTest, AnswersAndLogLinesForWhatStatxReports) {
    testsupport::TempDir dir("zu-dio");
    const std::string path = MakeFile(dir, 10);
    // Opened once, before any table is replaced, so each case gets a valid descriptor.
    const auto file = OpenFile(path);
    struct Case {
        const char* name;
        int error;
        uint32_t mask, mem, offset;
        bool result;
        uint32_t alignment;  // after the call; 77 when untouched
        // Text that exactly one logged line must contain; a distinctive part is enough.
        std::string line;
    };
    // In the first case the mask is 0x2000 | 0x7ff, logged as 0x000027ff. The second swaps which
    // alignment is larger, so returning just the offset alignment would fail. The third differs
    // from the last two in that the output is overwritten with 0.
    const std::vector<Case> cases = {
        {"memory 4, offset 512", 0, STATX_DIOALIGN | 0x7ff, 4, 512, true, 512,
         "Got direct IO alignment requirements for the file [" + path +
             "]. Buf alignment: 4, offset alignment: 512, statx supported flags: 0x000027ff, recommended IO "
             "size: 4096"},
        {"memory larger than offset", 0, STATX_DIOALIGN, 4096, 512, true, 4096, "Buf alignment: 4096"},
        {"both 0: no direct I/O", 0, STATX_DIOALIGN, 0, 0, false, 0, "offset alignment: 0"},
        {"no STATX_DIOALIGN bit", 0, 0x7ff, 512, 512, false, 77,
         "The filesystem where [" + path +
             "] is located doesn't support STATX_DIOALIGN, supported flags: 0x000007ff"},
        {"statx fails", EIO, 0, 0, 0, false, 77,
         "statx call failed for the file [" + path + "]: Input/output error"},
    };
    for (const auto& c : cases) {
        StatxCalls calls;
        calls.error = c.error;
        calls.reply.stx_mask = c.mask;
        calls.reply.stx_dio_mem_align = c.mem;
        calls.reply.stx_dio_offset_align = c.offset;
        posix::CScopedSysCalls scoped(calls);
        logging::log_capture_t log;
        // The start value 77 is no possible alignment, so finding it afterwards proves that the
        // function did not write.
        uint32_t alignment = 77;
        EXPECT_EQ(io::GetDirectIoAlignment(path, file, alignment), c.result) << c.name;
        EXPECT_EQ(alignment, c.alignment) << c.name;
        EXPECT_EQ(LinesWith(log, c.line).size(), 1u) << c.name << "\n" << log.GetText();
        EXPECT_EQ(calls.seenFlags, AT_EMPTY_PATH) << c.name;
        EXPECT_EQ(calls.seenMask, STATX_DIOALIGN) << c.name;
    }
    logging::log_capture_t log;
    uint32_t alignment = 77;
    // The replaced table went out of scope with the loop, but a null file fails before any system
    // call is made.
    EXPECT_FALSE(io::GetDirectIoAlignment(path, nullptr, alignment));
    EXPECT_EQ(
        LinesWith(log, "Cannot get unbuffered IO alignment from the filesystem for the file [" + path + "]")
            .size(),
        1u);
}

// A sysfs tree of our own for the device that holds a file of the work folder.
class LogicalBlockSizeTest : public ::testing::Test {
protected:
    // Creates a real file and derives from its device number the major:minor name that the
    // function will look up. The sysfs root starts empty, and each test adds the entry it needs. A
    // skip or failed assertion here keeps the test body from running.
    void SetUp() override {
        path = dir / "work" + "/data";
        dir.WriteFile("work/data", "x");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        if (major(st.st_dev) == 0) GTEST_SKIP() << "the work folder has no block device";
        name = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
        root = dir / "sys/dev/block";
        fs::create_directories(root);
    }
    // Makes the entry a plain folder with its own queue, as a whole disk has, so the first open
    // succeeds and no link is read.
    void SetDiskValue(const std::string& text) {
        dir.WriteFile("sys/dev/block/" + name + "/queue/logical_block_size", text);
    }

    // Placed below the current folder rather than the default temporary one, which may be tmpfs
    // and would then have no block device.
    testsupport::TempDir dir{"zu-sysfs", fs::current_path().string()};
    std::string path, name, root;
};

TEST_F(LogicalBlockSizeTest, ValuesOfAWholeDisk) {
    struct Case {
        std::string text;
        bool result;
        int32_t size;  // 77 when untouched
    };
    // The value may come with or without a newline, and 0x1000 is read as 4096. Rejected are 0, a
    // number that is not a power of two, text, a negative number and an empty file; each must
    // leave the output at 77.
    const std::vector<Case> cases = {
        {"4096\n", true, 4096}, {"512", true, 512},   {"0x1000\n", true, 4096}, {"0\n", false, 77},
        {"1000\n", false, 77},  {"xyz\n", false, 77}, {"-512\n", false, 77},    {"", false, 77},
    };
    for (const auto& c : cases) {
        SetDiskValue(c.text);
        int32_t size = 77;
        EXPECT_EQ(io::GetLogicalBlockSize(path, nullptr, size, root), c.result) << c.text;
        EXPECT_EQ(size, c.size) << c.text;
    }
    int32_t size = 77;
    // The first call fails at opening the root folder, the second at the stat of the file.
    EXPECT_FALSE(io::GetLogicalBlockSize(path, nullptr, size, dir / "nowhere"));
    EXPECT_FALSE(io::GetLogicalBlockSize(dir / "missing", nullptr, size, root));
}

TEST_F(LogicalBlockSizeTest, APartitionTakesTheValueOfItsDiskThroughTheLink) {
    // As sysfs lays it out: the partition's folder lies inside the disk's and has no queue.
    dir.WriteFile("sys/devices/disk/queue/logical_block_size", "4096\n");
    fs::create_directories(dir / "sys/devices/disk/part");
    // The target is relative to the link's own folder, sys/dev/block, so two steps up lead to sys
    // and on to devices/disk/part. The function appends /../queue/logical_block_size, which ends
    // in the disk's queue.
    fs::create_symlink("../../devices/disk/part", root + "/" + name);
    int32_t size = 0;
    EXPECT_TRUE(io::GetLogicalBlockSize(path, nullptr, size, root));
    EXPECT_EQ(size, 4096);

    // With the disk's value gone, neither the entry itself nor the way through the link opens, and
    // the lookup has to fail rather than keep the earlier value as its answer.
    fs::remove(dir / "sys/devices/disk/queue/logical_block_size");
    EXPECT_FALSE(io::GetLogicalBlockSize(path, nullptr, size, root));
}

TEST_F(LogicalBlockSizeTest, AFileWithoutABlockDeviceNeverReadsSysfs) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
    testsupport::TempDir shm("zu-sysfs", "/dev/shm");
    const std::string file = shm.WriteFile("data", "x");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The case rests on this: major 0 is what must stop the function before it opens the prepared
    // entry.
    ASSERT_EQ(major(st.st_dev), 0u);
    // An entry that would answer 4096 if the function looked.
    dir.WriteFile("sys/dev/block/0:" + std::to_string(minor(st.st_dev)) + "/queue/logical_block_size",
                  "4096");
    int32_t size = 77;
    EXPECT_FALSE(io::GetLogicalBlockSize(file, nullptr, size, root));
    // The value 77 shows that the 4096 in the prepared entry was not picked up.
    EXPECT_EQ(size, 77);
}

// Uses the default sysfs root and the real device, which may be a disk or a partition. It skips
// when sysfs does not list the device, when no device name is found, or when blockdev fails, for
// instance for lack of permission.
TEST_F(LogicalBlockSizeTest, TheRealDeviceAgreesWithBlockdev) {
    if (!fs::exists(std::string(io::kSysDevBlock) + "/" + name))
        GTEST_SKIP() << "sysfs does not list " << name;
    std::ifstream uevent(std::string(io::kSysDevBlock) + "/" + name + "/uevent");
    std::string line, device;
    // The prefix DEVNAME= is 8 characters long, so a line DEVNAME=sda becomes /dev/sda.
    while (std::getline(uevent, line))
        if (line.rfind("DEVNAME=", 0) == 0) device = "/dev/" + line.substr(8);
    if (device.empty()) GTEST_SKIP() << "no device name for " << name;
    const auto blockdev = testsupport::RunCommand({"blockdev", "--getss", device});
    if (blockdev.exitCode != 0) GTEST_SKIP() << "blockdev --getss " << device << " failed: " << blockdev.err;
    int32_t size = 0;
    ASSERT_TRUE(io::GetLogicalBlockSize(path, nullptr, size));
    // blockdev ends its output with a newline, which is added here to match.
    EXPECT_EQ(std::to_string(size) + "\n", blockdev.out);
}

}  // namespace
