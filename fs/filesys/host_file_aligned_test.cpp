/*
 * Runs the aligned host file on real files, and on a 4 KiB-sector loop device where one can be
 * attached, checking data, chunking, messages and the closed state. Expected contents come from a
 * seeded byte pattern or from dd applied to a copy, so the code under test is not its own judge.
 * Tests that need a loop device or direct I/O skip themselves where the system refuses it. The
 * other tests work with whatever alignment the temporary folder gives, so their expected numbers
 * are computed from it.
 */
#include "fs/filesys/host_file_aligned.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fs/filesys/testing/fake_browser.h"
#include "io/direct/direct_io_alignment.h"
#include "logging/log_capture.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace host_file_aligned_test {

using filesys::host_file_browser_aligned_t;
using filesys::host_file_object_aligned_t;
using filesystest::Count;
using filesystest::recording_task_t;
using filesystest::Wide;
using testsupport::FailureOf;

// The bytes repeat every 251 positions, which does not divide 512, 4096 or the 2 MiB chunk, so
// data displaced by one unit or one chunk does not match. The seed shifts the sequence, so two
// fills with nearby seeds differ.
std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7) % 251);
    return bytes;
}

boost::shared_ptr<host_file_object_aligned_t> OpenAligned(const std::string& path, bool readOnly = false) {
    return boost::make_shared<host_file_object_aligned_t>(Wide(path), readOnly, false);
}

TEST(HostFileAligned, AlignmentComesFromTheFile) {
    testsupport::TempDir dir("hfa");
    const std::string path = dir.WriteFile("a.bin", Pattern(4096, 1));
    logging::log_capture_t capture;
    const auto file = OpenAligned(path, true);
    const auto handle = file->GetHandle();
    // Follows the same order as the object: 1 without direct I/O, then the file's own unit, then
    // the logical block size, then 512.
    uint32_t expected = 1;
    if (handle->IsDirectIo()) {
        int32_t blockSize = 0;
        if (!io::GetDirectIoAlignment(path, handle, expected))
            expected =
                io::GetLogicalBlockSize(path, handle, blockSize) ? static_cast<uint32_t>(blockSize) : 512;
    }
    EXPECT_EQ(file->GetAlignment(), expected);
    EXPECT_EQ(Count(capture.GetText(),
                    "File 'HostFileAligned{" + path +
                        "}' opened (host_file_obj_aligned_t: alignment = " + std::to_string(expected) + ")."),
              1u);
}

// A loop device with 4 KiB sectors over a file of the temp folder, where this system lets one be
// attached; detached at the end of the scope.
class loop_device_t {
public:
    explicit loop_device_t(const std::string& backing) {
        const testsupport::CommandResult attached =
            testsupport::RunCommand({"losetup", "--find", "--show", "--sector-size", "4096", backing});
        // With --show, losetup prints the device path on a line of its own; the line end is cut
        // off. On failure the path stays empty, and both the test and the destructor go by that.
        if (attached.exitCode == 0) m_path = attached.out.substr(0, attached.out.find('\n'));
        m_refusal = attached.err;
    }
    ~loop_device_t() {
        // Detaches only what was attached. The file object on the device has to be closed by then,
        // which the test's inner scope sees to.
        if (!m_path.empty()) testsupport::RunCommand({"losetup", "-d", m_path});
    }
    const std::string& Path() const { return m_path; }
    const std::string& Refusal() const { return m_refusal; }

private:
    std::string m_path;
    std::string m_refusal;
};

TEST(HostFileAligned, AlignmentOfA4KSectorDevice) {
    testsupport::TempDir dir("hfa");
    const std::string original = Pattern(1 << 20, 5);
    const std::string backing = dir.WriteFile("disk.img", original);
    const loop_device_t device(backing);
    // Attaching a loop device usually needs privileges, so a refusal skips the test and shows the
    // tool's error.
    if (device.Path().empty()) GTEST_SKIP() << "no loop device here: " << device.Refusal();
    logging::log_capture_t capture;
    {
        const auto file = OpenAligned(device.Path());
        EXPECT_EQ(file->GetAlignment(), 4096u);
        EXPECT_EQ(Count(capture.GetText(), "File 'HostFileAligned{" + device.Path() +
                                               "}' opened (host_file_obj_aligned_t: alignment = 4096)."),
                  1u);
        // Unaligned transfers inside one 4 KiB sector and across two.
        std::string read(100, '\0');
        // Bytes 4000 to 4099: 96 from the first sector and 4 from the second, so the read is
        // widened to both.
        file->ReadAt(4000, read.data(), 100);
        EXPECT_TRUE(read == original.substr(4000, 100));
        // Six bytes fall at the end of the first sector and six at the start of the second, so one
        // write goes through both the head patch and the tail patch.
        file->WriteAt(4090, "abcdefghijkl", 12);
        file->DoFlush();
    }
    std::string expected = original;
    expected.replace(4090, 12, "abcdefghijkl");
    // Has the device write out its buffers before the backing file is read; the comparison below
    // covers the whole image, so a damaged neighbouring byte shows too.
    const testsupport::CommandResult sync =
        testsupport::RunCommand({"blockdev", "--flushbufs", device.Path()});
    EXPECT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_TRUE(testsupport::ReadFile(backing) == expected);
}

// Unaligned reads and writes against dd, which writes the same bytes into a copy; only the bytes
// asked for change. The last cases are whole units from and into unit-aligned buffers, which go
// straight between the buffer and the file, one of them in more than one chunk.
TEST(HostFileAligned, UnalignedTransfersMatchDd) {
    testsupport::TempDir dir("hfa");
    const std::string original = Pattern(5 << 20, 2);
    const std::string path = dir.WriteFile("a.bin", original);
    const std::string copy = dir.WriteFile("copy.bin", original);
    const auto file = OpenAligned(path);
    struct case_t {
        uint64_t offset;
        size_t length;
        bool alignedBuffer;
    };
    // The pair at 511 crosses a 512-byte boundary with one byte on each side. The case at 3000000
    // ends exactly at 3 MiB, so only its head is partial. The one at 7 needs a second chunk after
    // a partial head, and the last goes as 2 MiB and then 8192 bytes.
    const case_t cases[] = {{1000, 100, false},
                            {511, 2, false},
                            {4096, 4096, false},
                            {7, (2 << 20) + 1000, false},
                            {3000000, 145728, false},
                            {8192, 65536, true},
                            {1 << 20, (2 << 20) + 8192, true}};
    // Room for the largest aligned case, 2 MiB + 8192 bytes, after the start has moved up to a 4
    // KiB boundary.
    std::unique_ptr<char[]> block(new char[(3 << 20) + 4096]);
    char* aligned = block.get() + (4096 - reinterpret_cast<uintptr_t>(block.get()) % 4096) % 4096;
    int seed = 10;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string read(c.length, '\0');
        char* target = c.alignedBuffer ? aligned : read.data();
        file->ReadAt(c.offset, target, static_cast<uint32_t>(c.length));
        // Compared with the copy, not with the original pattern, because earlier cases have
        // changed both files.
        EXPECT_TRUE(std::string(target, c.length) == testsupport::ReadFile(copy).substr(c.offset, c.length));
        // Each case writes a new pattern, so bytes left over from an earlier case cannot pass for
        // the right ones.
        const std::string bytes = Pattern(c.length, ++seed);
        const char* source = bytes.data();
        // memcpy returns its destination, so the source becomes the aligned block.
        if (c.alignedBuffer) source = static_cast<const char*>(std::memcpy(aligned, bytes.data(), c.length));
        file->WriteAt(c.offset, source, static_cast<uint32_t>(c.length));
        // Writes the bytes as a single block. fullblock makes dd gather all of its input even if
        // it arrives in parts, seek_bytes makes the seek a byte offset, and notrunc keeps the rest
        // of the copy.
        const testsupport::CommandResult dd = testsupport::RunCommand(
            {"dd", "of=" + copy, "bs=" + std::to_string(c.length), "count=1", "iflag=fullblock",
             "seek=" + std::to_string(c.offset), "oflag=seek_bytes", "conv=notrunc", "status=none"},
            bytes);
        ASSERT_EQ(dd.exitCode, 0) << dd.err;
        // Compares the whole files, so a wrong byte outside the range written fails as well.
        const testsupport::CommandResult cmp = testsupport::RunCommand({"cmp", path, copy});
        EXPECT_EQ(cmp.exitCode, 0) << cmp.out;
    }
}

TEST(HostFileAligned, LargeReadsGoInChunksOfTheBuffer) {
    testsupport::TempDir dir("hfa");
    const std::string bytes = Pattern(5 << 20, 3);
    const std::string path = dir.WriteFile("a.bin", bytes);
    const auto file = OpenAligned(path, true);
    // Installed after the file is open, so the counts below come from the read alone.
    posixtest::CFaultSysCalls calls;
    posix::CScopedSysCalls installed(calls);
    std::string read(bytes.size(), '\0');
    // The chunk count does not depend on where the string lies in memory: from offset 0 the head
    // is 0, so the bounced path splits 5 MiB just as the direct one does.
    file->ReadAt(0, read.data(), static_cast<uint32_t>(read.size()));
    EXPECT_EQ(calls.Count("pread"), 3);  // 2, 2 and 1 MiB, each at its own offset
    EXPECT_EQ(calls.Count("read"), 0);
    EXPECT_TRUE(read == bytes);
}

// Many asynchronous reads in flight at once on one object (the disks keep several going): each gets
// the bytes it asked for, whether it lands straight in its buffer or goes through a bounce buffer.
// Reads that shared the object's one bounce buffer took each other's bytes. The file is read with
// direct I/O (an alignment above 1, so the unaligned reads take bounce buffers) and native AIO.
TEST(HostFileAligned, AsyncReadsInFlightAtOnceEachGetTheirOwnBytes) {
    testsupport::TempDir dir("hfa");
    // The reads are 64 KiB long and start 128 KiB apart, so they never overlap. The spacing is 50
    // more than a multiple of 251, so each read starts at a different point of the pattern and
    // another read's bytes do not match.
    constexpr size_t kSpacing = 128 << 10;
    constexpr size_t kLength = 64 << 10;
    constexpr int kReads = 32;
    const std::string bytes = Pattern(kSpacing * kReads, 6);
    const std::string path = dir.WriteFile("a.bin", bytes);
    // The last argument asks for asynchronous reads, which OpenAligned leaves off.
    const auto file = boost::make_shared<host_file_object_aligned_t>(Wide(path), true, true);
    if (!file->GetHandle()->IsDirectIo())
        GTEST_SKIP() << "the temporary folder's file system refuses direct I/O";
    ASSERT_GT(file->GetAlignment(), 1u);
    // What the tasks report to, and each read's memory, are owned by the tasks: a read still in
    // flight when the test gave up on it finds both alive.
    struct ends_t {
        std::mutex mutex;
        std::condition_variable changed;
        int ended = 0;
    };
    struct counting_task_t : io::io_async_task_t {
        counting_task_t(std::shared_ptr<ends_t> ends, bool aligned)
            : ends(std::move(ends)), block(std::make_unique<char[]>(kLength + 8192)) {
            // 4 KiB-aligned with a byte to spare, so that an unaligned read can start one byte in.
            const auto address = reinterpret_cast<uintptr_t>(block.get());
            // Moves up to the next 4 KiB boundary, at most 4095 bytes, plus one for an unaligned
            // read. The 8192 spare bytes in the block cover both.
            buffer = block.get() + (4096 - address % 4096) % 4096 + (aligned ? 0 : 1);
        }
        std::shared_ptr<ends_t> ends;
        std::unique_ptr<char[]> block;
        char* buffer = nullptr;
        uint64_t count = 0;
        bool failed = false;
        void Complete(uint64_t n) override { End(n, false); }
        void Failed(const std::exception&) override { End(0, true); }
        // Stores the result and raises the count under one lock, so a waiter that sees all reads
        // ended also sees their results.
        void End(uint64_t n, bool failure) {
            const std::lock_guard<std::mutex> lock(ends->mutex);
            count = n;
            failed = failure;
            ++ends->ended;
            ends->changed.notify_all();
        }
    };
    for (const bool aligned : {true, false}) {
        SCOPED_TRACE(aligned ? "aligned" : "unaligned");
        const auto ends = std::make_shared<ends_t>();
        std::vector<boost::shared_ptr<counting_task_t>> tasks;
        std::vector<uint64_t> offsets;
        // Seven bytes short of 64 KiB is not a whole number of units, so the length alone already
        // rules out the direct path.
        const size_t length = aligned ? kLength : kLength - 7;
        for (int i = 0; i < kReads; ++i) {
            tasks.push_back(boost::make_shared<counting_task_t>(ends, aligned));
            // The extra 1000 + i gives each unaligned read a different distance from its unit's
            // start, so a head taken from another read would show.
            offsets.push_back(i * kSpacing + (aligned ? 0 : 1000 + i));
        }
        for (int i = 0; i < kReads; ++i)
            file->ReadAsync(offsets[i], tasks[i]->buffer, static_cast<uint32_t>(length), tasks[i]);
        {
            std::unique_lock<std::mutex> lock(ends->mutex);
            // The condition also covers reads that ended before the wait began. On a timeout the
            // assertion leaves the test while reads may still be running, which is why the tasks
            // own their memory.
            ASSERT_TRUE(
                ends->changed.wait_for(lock, std::chrono::seconds(60), [&] { return ends->ended == kReads; }))
                << ends->ended << " of " << kReads << " reads ended";
        }
        for (int i = 0; i < kReads; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(tasks[i]->failed);
            EXPECT_EQ(tasks[i]->count, length);
            EXPECT_TRUE(std::string(tasks[i]->buffer, length) == bytes.substr(offsets[i], length));
        }
    }
    // Checked last, because the file may give up asynchronous reads while running; the data would
    // still be right, but the test would not have covered reads in flight together.
    EXPECT_TRUE(file->GetHandle()->IsAsyncRead()) << "the reads fell back to synchronous reads";
}

TEST(HostFileAligned, ShortFilesAndTheClosedState) {
    testsupport::TempDir dir("hfa");
    const std::string path = dir.WriteFile("a.bin", Pattern(1000, 4));
    logging::log_capture_t capture;
    const auto file = OpenAligned(path);
    const uint32_t a = file->GetAlignment();
    std::string buffer(1001, '\0');
    // Passes although the read may be widened past the end of the file: all 1000 bytes asked for
    // are there.
    file->ReadAt(0, buffer.data(), 1000);
    // One byte more than the file holds. The message gives the widened length, not 1001: with a
    // unit of 512 it says 1024.
    EXPECT_EQ(FailureOf([&] { file->ReadAt(0, buffer.data(), 1001); }),
              "Failed to read from file (host_file_obj_aligned_t: size = " +
                  std::to_string((1001 + a - 1) / a * a) + "): Not enough data");

    const auto task = boost::make_shared<recording_task_t>();
    // Also keeps the failure text, so the message can be checked.
    struct failure_task_t : recording_task_t {
        std::string failure;
        void Failed(const std::exception& e) override {
            recording_task_t::Failed(e);
            failure = e.what();
        }
    };
    const auto shortTask = boost::make_shared<failure_task_t>();
    // The file was opened for synchronous reads, so the task has been told by the time this
    // returns. The short read goes to Failed and is not thrown.
    file->ReadAsync(0, buffer.data(), 1001, shortTask);
    EXPECT_EQ(shortTask->calls, 1);
    EXPECT_EQ(shortTask->bytes, 0u);
    EXPECT_NE(shortTask->failure.find("Failed to read [1001] bytes from file: only ["), std::string::npos)
        << shortTask->failure;
    // Starts inside a unit and ends exactly at the end of the file, so a widened read comes back
    // short of its full length and must still succeed.
    file->ReadAsync(10, buffer.data(), 990, task);
    EXPECT_EQ(task->bytes, 990u);
    EXPECT_TRUE(buffer.substr(0, 990) == Pattern(1000, 4).substr(10));

    // With a unit of 1 no size is rounded and no warning is logged, so there is nothing to check.
    if (a > 1) {
        file->ngiResize(a + 1);
        EXPECT_EQ(file->GetSize(), 2u * a);
        EXPECT_NE(capture.GetText().find("File resize: Aligning given size of file to " + std::to_string(a) +
                                         " bytes: New size = " + std::to_string(2 * a)),
                  std::string::npos);
    }

    EXPECT_TRUE(file->DoClose());
    // The second close succeeds as well, but the message counted below is logged only once.
    EXPECT_TRUE(file->DoClose());
    EXPECT_EQ(Count(capture.GetText(), "File '" + path + "' is closed (host_file_obj_aligned_t)."), 1u);
    EXPECT_EQ(FailureOf([&] { file->GetSize(); }), "Failed to perform size operation: File '" + path +
                                                       "' already closed (host_file_obj_aligned_t).");
    // ReadAsync makes its own check with its own text, and throws before the task is involved.
    EXPECT_EQ(FailureOf([&] { file->ReadAsync(0, buffer.data(), 1, task); }),
              "Failed to init async read operation: File '" + path +
                  "' is already closed (host_file_obj_aligned_t).");
    // The name comes from the stored path, so it outlives the close.
    EXPECT_EQ(file->ToString(), "HostFileAligned{" + path + "}");
}

TEST(HostFileBrowserAligned, ItemTypesAndClones) {
    testsupport::TempDir dir("hfa");
    dir.WriteFile("file.bin", "x");
    // The link points to a regular file, yet it has to count as missing below: the link itself is
    // judged, not its target.
    ASSERT_EQ(::symlink((dir / "file.bin").c_str(), (dir / "link").c_str()), 0);
    host_file_browser_aligned_t browser(Wide(dir.Path().string()), false, true);
    EXPECT_EQ(browser.GetItemType(L"file.bin"), 2);
    EXPECT_EQ(browser.GetItemType(L"link"), 0);
    EXPECT_EQ(browser.GetItemType(L"missing"), 0);
    // IsAsync is not part of the browser interface, so the clone is cast back to its own type.
    const auto clone = boost::dynamic_pointer_cast<host_file_browser_aligned_t>(browser.CloneReadOnly());
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->IsReadOnly());
    // The browser was made asynchronous, so this shows that the clone drops that setting.
    EXPECT_FALSE(clone->IsAsync());
    // The browser is writable, but opening a missing path fails and does not create the file.
    const std::string failure = FailureOf([&] { browser.CreateOrOpenFileByFullPath(Wide(dir / "missing")); });
    // Looks for the text inside the message, because the cause may be added around it.
    EXPECT_NE(
        failure.find("Failed to create file '" + (dir / "missing") + "' (host_filesys_browser_aligned_t)."),
        std::string::npos)
        << failure;
}

}  // namespace host_file_aligned_test
