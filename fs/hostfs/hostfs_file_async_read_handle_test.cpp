/*
 * Checks the asynchronous read handle in two ways: over a fake engine that records submissions and
 * is completed by hand, and over native asynchronous I/O with the delivered bytes compared to what
 * Python reads. A replaced statx and a made-up sysfs tree steer the alignment lookup, so the
 * expected numbers do not depend on the machine's disk. The fixture owns the completion port and
 * the reader that the handles are built on, and must outlive them.
 */
#include "fs/hostfs/hostfs_file_async_read_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/hostfs/testing/flock_holder.h"
#include "posix/async/testing/aio_support.h"
#include "posix/async/testing/fake_engine.h"
#include "posix/files/sys_calls.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace hostfs_async_read_handle_test {

using asynctest::counted_task_t;
using fslib::hostfs::CHostfsFileAsyncReadHandle;
using testsupport::FailureOf;

// A file system that does not tell its direct-I/O alignment.
class no_statx_t : public posix::CRealSysCalls {
public:
    // Failing with ENOSYS pushes the alignment lookup on to the sysfs tree, and to 512 when the
    // tree has no entry for the device.
    int statx(int, const char*, int, unsigned int, struct statx*) override {
        errno = ENOSYS;
        return -1;
    }
};

// The fake engine, remembering where each read was asked to land.
class recording_engine_t : public asynctest::fake_engine_t {
public:
    struct read_t {
        uint32_t index;
        void* buffer;
        uint64_t size;
        uint64_t offset;
    };
    void ReadAsync(io::async::IFileHandle* handle, uint32_t index, void* buffer, uint64_t size,
                   uint64_t offset) override {
        {
            // The lock covers only the record and is released before the base class takes over, so
            // the base call never runs under m_lock.
            const std::lock_guard<std::mutex> lock(m_lock);
            m_reads.push_back({index, buffer, size, offset});
        }
        fake_engine_t::ReadAsync(handle, index, buffer, size, offset);
    }
    // Returns a copy made under the lock, so the caller can look through it while further reads
    // are recorded.
    std::vector<read_t> Reads() {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_reads;
    }

private:
    std::mutex m_lock;
    std::vector<read_t> m_reads;
};

// A reader over the fake engine (or the native one), torn down with its port failed so that nothing
// left in flight holds the teardown up.
struct reader_fixture_t {
    // With native set, engine stays null, so a test that inspects or finishes reads by hand must
    // use the default.
    explicit reader_fixture_t(bool native = false) {
        if (native) {
            reader = std::make_shared<io::async::CMultiFileAsyncReader>(8, port, 1);
        } else {
            auto owned = std::make_unique<recording_engine_t>();
            // The raw pointer is taken before ownership moves into the reader, and is valid only
            // as long as the reader keeps the engine.
            engine = owned.get();
            reader = std::make_shared<io::async::CMultiFileAsyncReader>(8, port, 1, std::move(owned));
        }
    }
    // The body runs before the members are destroyed, so the port has already failed when the
    // reader goes.
    ~reader_fixture_t() { port->Fail("the test has ended"); }

    // Declared before reader, because members are destroyed in reverse order and the port has to
    // be there for the reader's teardown.
    boost::shared_ptr<synch::completion_port_t> port = boost::make_shared<synch::completion_port_t>();
    recording_engine_t* engine = nullptr;
    std::shared_ptr<io::async::CMultiFileAsyncReader> reader;
};

// A block-device tree whose entry for the device holding path says blockSize.
std::string BlockDeviceTree(const testsupport::TempDir& dir, const std::string& path,
                            const std::string& blockSize) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Linux names these entries major:minor, so a file on device 8, 1 is looked up under "8:1".
    const std::string name = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    dir.WriteFile("sys/dev/block/" + name + "/queue/logical_block_size", blockSize + "\n");
    return dir / "sys/dev/block";
}

TEST(HostfsFileAsyncReadHandle, Alignment) {
    testsupport::TempDir dir("hfa");
    const std::string path = dir.WriteFile("a.bin", std::string(8192, 'a'));
    const std::string other = dir.WriteFile("b.bin", std::string(100, 'b'));
    reader_fixture_t f;

    const auto file = posix::posix_file_t::OpenFile4ReadDirect(util::str_t(path));
    uint32_t reported = 0;
    // Not every file system reports an alignment; the comparison is made only where this one does.
    if (io::GetDirectIoAlignment(path, file, reported)) {
        EXPECT_EQ(CHostfsFileAsyncReadHandle(path, false, f.reader).GetAlignment(), reported);
    }

    no_statx_t calls;
    // Stays installed to the end of the test, so both handles below find their alignment without
    // statx.
    posix::CScopedSysCalls installed(calls);
    const std::string tree = BlockDeviceTree(dir, path, "4096");
    CHostfsFileAsyncReadHandle fromDevice(path, false, f.reader, tree);
    EXPECT_EQ(fromDevice.GetAlignment(), 4096u);
    EXPECT_EQ(CHostfsFileAsyncReadHandle(path, false, f.reader, dir / "empty-tree").GetAlignment(), 512u);

    // The new file is only 100 bytes long, yet the alignment stays 4096: Reopen does not look it
    // up again.
    fromDevice.Reopen(other, false);
    EXPECT_EQ(fromDevice.GetPath(), other);
    EXPECT_EQ(fromDevice.GetAlignment(), 4096u);
}

TEST(HostfsFileAsyncReadHandle, AlignedRequestsGoStraightOthersThroughTheCover) {
    testsupport::TempDir dir("hfa");
    const std::string path = dir.WriteFile("a.bin", std::string(16384, 'a'));
    reader_fixture_t f;
    std::unique_ptr<CHostfsFileAsyncReadHandle> handle;
    {
        // The replacement is needed only during construction, where the alignment is found; the
        // handle keeps 512 after the real calls are back.
        no_statx_t calls;
        posix::CScopedSysCalls installed(calls);
        handle = std::make_unique<CHostfsFileAsyncReadHandle>(path, false, f.reader, dir / "empty-tree");
    }
    ASSERT_EQ(handle->GetAlignment(), 512u);
    asynctest::aligned_buffer_t memory(8192);
    struct case_t {
        char* buffer;
        uint64_t size;
        uint64_t offset;
        bool straight;
        uint64_t coverSize;
        uint64_t coverOffset;
    };
    // The first request is aligned in all three respects. The second has an aligned offset and
    // size, but its address is 1544 bytes into the block, 8 past a multiple of 512, so only the
    // buffer changes. The third spans 1000 to 1100, which widens to 512 to 1536.
    const case_t cases[] = {
        {memory.data, 4096, 8192, true, 4096, 8192},
        {memory.data + 512 * 3 + 8, 4096, 8192, false, 4096, 8192},
        {memory.data, 100, 1000, false, 1024, 512},
    };
    std::vector<boost::shared_ptr<counted_task_t>> tasks;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.offset);
        tasks.push_back(boost::make_shared<counted_task_t>());
        handle->ReadAsync(c.buffer, c.size, c.offset, tasks.back());
        // The latest record belongs to this case, since one request makes one submission here.
        const recording_engine_t::read_t read = f.engine->Reads().back();
        EXPECT_EQ(read.buffer == c.buffer, c.straight);
        EXPECT_EQ(read.size, c.coverSize);
        EXPECT_EQ(read.offset, c.coverOffset);
        // The engine reports the cover's size, 1024 bytes in the third case, while the task must
        // be told the 100 that were asked for, as checked after the loop.
        f.engine->Finish(io::async::SAsyncIoRequestResult::Succeeded(read.index, read.size));
    }
    handle->WaitAll();
    for (size_t i = 0; i < tasks.size(); ++i) {
        EXPECT_EQ(tasks[i]->Calls(), 1);
        EXPECT_EQ(tasks[i]->Bytes(), cases[i].size);
    }

    // A submission the layer refuses.
    f.port->Fail("the reader is gone");
    const std::string failure = FailureOf([&] { handle->ReadAsync(memory.data, 512, 1024, tasks[0]); });
    EXPECT_NE(failure.find("Read async operation has failed. File: [" + path +
                           "]. Size of data: [512]. Offset: [1024]."),
              std::string::npos)
        << failure;
    // The refusal comes back as an exception and not through the task, whose count is still the
    // one from the first case.
    EXPECT_EQ(tasks[0]->Calls(), 1);
}

// The bytes python3 finds in the file at [begin, end).
std::string PythonSlice(const std::string& path, uint64_t begin, uint64_t end) {
    // Hex keeps arbitrary bytes, zeros and line ends among them, intact on their way through the
    // script's text output.
    const auto result = testsupport::RunPython(
        "import sys\nb, e = int(sys.argv[2]), int(sys.argv[3])\nsys.stdout.write(open(sys.argv[1], "
        "'rb').read()[b:e].hex())\n",
        {path, std::to_string(begin), std::to_string(end)});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

std::string Hex(const char* bytes, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        // The cast matters where char is signed: a byte such as 0xAF would otherwise be negative
        // and index before the table. Here it gives "a", then "f".
        text += digits[static_cast<unsigned char>(bytes[i]) >> 4];
        text += digits[static_cast<unsigned char>(bytes[i]) & 15];
    }
    return text;
}

TEST(HostfsFileAsyncReadHandle, NativeReadsDeliverTheFilesBytes) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("hfa");
    const std::string path = dir.WriteFile("a.bin", asynctest::RandomBytes(10000));
    reader_fixture_t f(true);
    CHostfsFileAsyncReadHandle handle(path, false, f.reader);
    const uint32_t a = handle.GetAlignment();
    asynctest::aligned_buffer_t memory(16384);
    // The file has 10000 bytes, so 200 bytes asked for at 9900 deliver only 100. The middle case
    // uses the handle's own alignment as size and offset, which makes it aligned whatever the disk
    // reports.
    struct case_t {
        uint64_t size;
        uint64_t offset;
        uint64_t delivered;
    };
    // Unaligned inside the file, aligned, and crossing the end of the file.
    for (const case_t c : {case_t{100, 1000, 100}, case_t{a, a, a}, case_t{200, 9900, 100}}) {
        SCOPED_TRACE(c.offset);
        const auto task = boost::make_shared<counted_task_t>();
        handle.ReadAsync(memory.data, c.size, c.offset, task);
        // The next round reuses the same memory, so this read has to be over before its bytes are
        // compared.
        handle.WaitAll();
        EXPECT_EQ(task->Calls(), 1);
        EXPECT_EQ(task->Failure(), "");
        EXPECT_EQ(task->Bytes(), c.delivered);
        EXPECT_EQ(Hex(memory.data, c.delivered), PythonSlice(path, c.offset, c.offset + c.delivered));
    }
}

TEST(HostfsFileAsyncReadHandle, LocksAndOpenFailures) {
    testsupport::TempDir dir("hfa");
    const std::string path = dir.WriteFile("a.bin", "abc");
    reader_fixture_t f;
    {
        CHostfsFileAsyncReadHandle handle(path, true, f.reader);
        EXPECT_FALSE(fslib::testing::OtherProcessCanLock(path));
        // Moving to another file gives the old one's lock back.
        const std::string other = dir.WriteFile("b.bin", "def");
        handle.Reopen(other, true);
        EXPECT_TRUE(fslib::testing::OtherProcessCanLock(path));
        EXPECT_FALSE(fslib::testing::OtherProcessCanLock(other));
    }
    // The handle's destructor has run at the end of the block, and the lock must have gone with
    // it.
    EXPECT_TRUE(fslib::testing::OtherProcessCanLock(dir / "b.bin"));
    {
        // With the lock held elsewhere the constructor still succeeds; the handle just goes
        // without one.
        fslib::testing::flock_holder_t elsewhere(path);
        EXPECT_EQ(FailureOf([&] { CHostfsFileAsyncReadHandle handle(path, true, f.reader); }),
                  testsupport::kNoFailure);
    }

    const std::string missing = dir / "missing.bin";
    const std::string failure =
        FailureOf([&] { CHostfsFileAsyncReadHandle handle(missing, false, f.reader); });
    // Both texts must be there: the system's reason and the message that names the path.
    EXPECT_NE(failure.find("No such file or directory"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Failed to open file [" + missing + "] for async reading."), std::string::npos)
        << failure;
}

}  // namespace hostfs_async_read_handle_test
