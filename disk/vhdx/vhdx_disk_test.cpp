// The disk object over files qemu makes: what we read equals qemu's raw image, what we write qemu
// checks clean and reads back, and the disk's own failures.

#include "disk/vhdx/vhdx_disk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "core/text/encoding.h"
#include "disk/core/disk_kinds.h"
#include "disk/core/disk_opener.h"
#include "disk/core/testing/image_files.h"
#include "disk/vhdx/testing/vhdx_fakes.h"
#include "disk/vhdx/testing/vhdx_files.h"
#include "disk/vhdx/vhdx_create.h"
#include "fs/filesys/host_file_object.h"
#include "fs/filesys/host_file_with_reopen.h"
#include "fs/filesys/testing/held_reopen_reads.h"
#include "logging/log_capture.h"
#include "options/context/common_lib_ctx.h"
#include "posix/files/sys_calls.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/thread_context.h"

namespace disklib::vhdx {
namespace {

using testing::kMiB;

using testing::DropBlockKeepingItsBytes;
using testing::QemuMade;
using testing::QemuWrite;

// The raw file has one fixed name per directory. It is removed first, so a failed conversion
// cannot pass off the image of an earlier call as its result. The checks are EXPECT because an
// ASSERT cannot be used in a function that returns a value.
std::string QemuRaw(const testsupport::TempDir& dir, const std::string& path) {
    const std::string raw = dir / "qemu.raw";
    std::filesystem::remove(raw);
    const auto run = testsupport::RunCommand({"qemu-img", "convert", "-f", "vhdx", "-O", "raw", path, raw});
    EXPECT_EQ(0, run.exitCode) << run.err;
    return disktest::ReadImage(raw);
}

// The disk must be closed, or at least flushed, before this runs, since qemu-img reads the file by
// itself in another process. Both output streams are printed on a failure.
void ExpectDiskQemuClean(const std::string& path) {
    const auto check = testsupport::RunCommand({"qemu-img", "check", "-f", "vhdx", path});
    EXPECT_EQ(0, check.exitCode) << check.out << check.err;
}

// Throws when the open fails, which the tests of broken chains rely on. Many tests do not call
// Close and let the release of the last pointer end the work on the file before they open it
// again.
boost::shared_ptr<CVhdxDisk> Open(const std::string& path, bool readOnly) {
    auto disk = boost::make_shared<CVhdxDisk>();
    disk->OpenByPath(Utf8ToWide(path), readOnly);
    return disk;
}

// Reads the whole disk asynchronously in 3 MiB pieces, each told once.
std::string ReadAllAsync(CVhdxDisk& disk) {
    // The buffer is sized once and not changed afterwards, since the asynchronous reads write
    // straight into it.
    std::string out(disk.DiskSize(), '\0');
    // Pieces of 3 MiB span several 1 MiB blocks, so one request covers parts that lie in different
    // places of the file. The last piece is cut to what is left.
    for (uint64_t at = 0; at < out.size(); at += 3 * kMiB) {
        const uint64_t n = std::min<uint64_t>(3 * kMiB, out.size() - at);
        // A new counter per piece, so that a task told twice cannot make up for one that was not
        // told.
        auto parent = boost::make_shared<testing::counting_parent_t>();
        disk.ReadAsync(at, n, out.data() + at, parent);
        EXPECT_EQ(1, parent->completed) << at << " " << parent->failure;  // host files complete at once
    }
    return out;
}

// Reads the same image twice, with one synchronous call and with many asynchronous ones, and holds
// both against the raw copy qemu makes. A 72M disk in 32M blocks also has a partial last block of
// 8 MiB.
TEST(VhdxDisk, ReadsEqualQemusRawImage) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    for (const std::string options : {"subformat=dynamic,block_size=1M", "subformat=dynamic,block_size=32M",
                                      "subformat=fixed,block_size=1M"}) {
        const std::string path = QemuMade(dir, "q.vhdx", options, "72M");
        // The second write runs from 1020k to 1028k and so crosses the first 1 MiB border. The
        // last one zeroes 34M to 35M inside the area filled by the third, which leaves a hole of
        // zeros among the data.
        QemuWrite(path, {"write -P 0x11 0 4k", "write -P 0x22 1020k 8k", "write -P 0x33 33M 5M",
                         "write -P 0x44 71M 1M", "write -z 34M 1M"});
        const std::string raw = QemuRaw(dir, path);
        auto disk = Open(path, true);
        EXPECT_EQ(72 * kMiB, disk->DiskSize()) << options;
        // Sized by qemu's image, so the synchronous read also shows that our disk is at least that
        // long.
        std::string ours(raw.size(), '\0');
        disk->DiskRead(0, ours.data(), ours.size());
        EXPECT_TRUE(ours == raw) << options;
        EXPECT_TRUE(ReadAllAsync(*disk) == raw) << options;
        disk->Close();
        // The three rounds use the same file name, so each starts without the image of the one
        // before.
        std::filesystem::remove(path);
    }
}

// A raw copy in memory follows each write. Afterwards the file must match that copy both through
// qemu and through a new open of our own.
TEST(VhdxDisk, QemuAcceptsAndReadsWhatWeWrite) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    for (const std::string options : {"subformat=dynamic,block_size=1M", "subformat=fixed,block_size=1M"}) {
        const std::string path = QemuMade(dir, "w.vhdx", options, "64M");
        QemuWrite(path, {"write -P 0x55 2M 1M"});
        // The copy starts from what qemu reads before our first write, so it already holds the
        // 0x55 area that one of the writes changes in place.
        std::string expected = QemuRaw(dir, path);
        // The one way these writes reach the disk, so the disk and its raw copy cannot drift
        // apart.
        const auto put = [&](CVhdxDisk& disk, uint64_t at, const std::string& bytes) {
            disk.DiskWrite(at, bytes.data(), bytes.size());
            expected.replace(at, bytes.size(), bytes);
        };
        {
            auto disk = Open(path, false);
            put(*disk, 0, std::string(kMiB, '\0'));                  // zeros: no space on a dynamic disk
            put(*disk, 5 * kMiB + 100, std::string(3000, 'a'));      // allocating, unaligned
            put(*disk, 2 * kMiB + 7, std::string(10, 'b'));          // in place
            // Runs from 9 MiB - 512 to 11 MiB - 512 and so touches blocks 8, 9 and 10: the first
            // in its last sector, the second whole, the third all but its last sector.
            put(*disk, 9 * kMiB - 512, std::string(2 * kMiB, 'c'));  // across blocks
            put(*disk, 64 * kMiB - 1, std::string(1, 'd'));          // the last byte
            disk->Flush();
            disk->Close();
        }
        ExpectDiskQemuClean(path);
        EXPECT_TRUE(QemuRaw(dir, path) == expected) << options;
        // Our own reopen sees the same, and the log was left clean.
        auto again = Open(path, true);
        // A null log GUID in the header says that the log holds nothing to replay, so a clean
        // close must leave it so.
        EXPECT_TRUE(again->GetHeader()->IsLogGuidNull());
        std::string ours(expected.size(), '\0');
        again->DiskRead(0, ours.data(), ours.size());
        EXPECT_TRUE(ours == expected) << options;
        again->Close();
        std::filesystem::remove(path);
    }
}

// New blocks get their space by growing the file or by reusing a hole that still holds old bytes;
// either way the parts of a block that no write reached must read as zeros, for qemu as for us.
TEST(VhdxDisk, ScatteredAllocatingWritesReadAsARawCopyForQemu) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    for (const std::string options :
         {"subformat=dynamic,block_size=1M", "subformat=dynamic,block_size=32M"}) {
        const std::string path = QemuMade(dir, "r.vhdx", options, "96M");
        // Just the first options string contains "1M"; in the second, "32M" has a 2 before the M.
        const bool withHole = options.find("1M") != std::string::npos;
        if (withHole) {
            // Three neighbouring blocks with different bytes. Dropping the middle one leaves a
            // hole between two blocks in use, with its 0x32 bytes still in the file.
            QemuWrite(path, {"write -P 0x31 0 1M", "write -P 0x32 1M 1M", "write -P 0x33 2M 1M"});
            DropBlockKeepingItsBytes(path, 1);
        }
        // Taken after the block was dropped, so the copy holds zeros where the block was.
        std::string expected = QemuRaw(dir, path);
        ASSERT_EQ(96 * kMiB, expected.size());
        {
            auto disk = Open(path, false);
            // The fixed seed gives the same offsets in each run, so a failure can be repeated.
            std::mt19937_64 random(5);
            std::string page(4096, '\0');
            for (int i = 0; i < 96; ++i) {
                // A random page of the 24576 on the disk. Every third write is moved by 512 bytes,
                // which leaves it aligned to a sector but not to a page, and can carry it over a
                // block border.
                const uint64_t at = random() % (96 * kMiB / 4096) * 4096 + (i % 3 == 0 ? 512 : 0);
                // A moved write to the last page would pass the end of the disk: it starts 3584
                // bytes before it and is cut to that length.
                const uint64_t n = std::min<uint64_t>(page.size(), 96 * kMiB - at);
                // The fill runs through the letters A to Z, so it cannot produce the 0x32 bytes
                // that the check on the reused hole looks for.
                std::fill(page.begin(), page.end(), static_cast<char>('A' + i % 26));
                disk->DiskWrite(at, page.data(), n);
                expected.replace(at, n, page.substr(0, n));
            }
            disk->Flush();
            disk->Close();
        }
        ExpectDiskQemuClean(path);
        const std::string oracle = dir.WriteFile("oracle.raw", expected);
        // qemu compares the image with the copy directly, so its own view of the blocks decides
        // and not our reader.
        const auto compare =
            testsupport::RunCommand({"qemu-img", "compare", "-f", "vhdx", "-F", "raw", path, oracle});
        EXPECT_EQ(0, compare.exitCode) << options << compare.out << compare.err;
        if (withHole) {  // the reused hole held 0x32 bytes
            // A run of 512 such bytes would mean that a block took over the hole without clearing
            // the parts no write reached.
            EXPECT_EQ(std::string::npos, QemuRaw(dir, path).find(std::string(512, '\x32'))) << options;
        }
        std::filesystem::remove(path);
    }
}

TEST(VhdxDisk, TheDisksOwnFailuresAndCounters) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    // This disk is never opened, so the calls below must fail on their own checks before they use
    // any of its parts.
    CVhdxDisk closed;
    uint8_t byte = 0;
    const struct {
        const char* name;
        std::function<void()> action;
        const char* failure;
    } notOpen[] = {
        {"read", [&] { closed.DiskRead(0, &byte, 1); }, "VHDx:CVhdxDisk.DiskRead: Disk is not opened"},
        {"size", [&] { closed.DiskSize(); }, "VHDx:CVhdxDisk.DiskSize: Metadata is not loaded"},
        {"parent", [&] { closed.DiskHaveParent(); }, "VHDx:CVhdxDisk.DiskHaveParent: Disk is not opened"},
        {"write", [&] { closed.DiskWrite(0, &byte, 1); }, "VHDx:CVhdxDisk.DiskWrite: Disk is not opened."},
    };
    for (const auto& c : notOpen)
        EXPECT_NE(std::string::npos, testsupport::FailureOf(c.action).find(c.failure)) << c.name;
    // The Try form reports a closed disk as size 0, where DiskSize throws.
    EXPECT_EQ(0u, closed.TryGetDiskSize());

    const std::string path = QemuMade(dir, "f.vhdx", "subformat=dynamic,block_size=32M", "2G");
    {
        auto readOnly = Open(path, true);
        std::vector<uint8_t> buffer(4096);
        // The range check must accept a read that ends exactly at the size, and also an empty read
        // that starts there.
        readOnly->DiskRead(2048ull * kMiB - 4096, buffer.data(), 4096);  // ends at the size
        readOnly->DiskRead(2048ull * kMiB, buffer.data(), 0);
        // One byte later than the read accepted above, so the range ends one byte past the disk.
        EXPECT_NE(std::string::npos, testsupport::FailureOf([&] {
                                         readOnly->DiskRead(2048ull * kMiB - 4095, buffer.data(), 4096);
                                     }).find("Failed to read data (too much data requested)"));
        // Kept from before the refused write: a write that is turned down must not give the disk a
        // new DataWriteGuid either.
        const auto guid = readOnly->GetHeader()->GetDataWriteGuid();
        EXPECT_NE(std::string::npos, testsupport::FailureOf([&] {
                                         readOnly->DiskWrite(0, buffer.data(), 1);
                                     }).find("disk opened in read-only mode"));
        EXPECT_EQ(guid, readOnly->GetHeader()->GetDataWriteGuid());
        // A chunk is the 2^23 sectors that one sector bitmap block covers: 2^23 * 512 bytes = 4
        // GiB, and 4 GiB / 32 MiB = 128 blocks.
        EXPECT_EQ(128u, readOnly->DiskChunkRatio());
        // 2 GiB / 32 MiB = 64 data blocks. They fit in one chunk, so there is one bitmap block.
        EXPECT_EQ(64u, readOnly->DiskDataBlockCount());
        EXPECT_EQ(1u, readOnly->DiskBitmapBlockCount());
        // The table is counted in whole chunks: 128 data entries and one bitmap entry, even though
        // 64 blocks are in use.
        EXPECT_EQ(129u, readOnly->DiskBATEntryCount());
        EXPECT_EQ(2u, readOnly->DiskType());
    }
    const std::string before = disktest::ReadImage(path);
    {
        auto disk = Open(path, false);
        const auto opened = disk->GetHeader()->GetDataWriteGuid();
        const std::vector<uint8_t> zeros(64 * kMiB, 0);
        // The first write of an open disk changes the DataWriteGuid, even when it writes zeros.
        // The later ones, a flush included, keep that value.
        disk->DiskWrite(0, zeros.data(), 4096);
        const auto first = disk->GetHeader()->GetDataWriteGuid();
        EXPECT_NE(opened, first);
        // Sixteen writes of 64 MiB make 1 GiB, which brings the counter of unflushed bytes to the
        // limit.
        for (int i = 0; i < 16; ++i)
            disk->DiskWrite(i * 64 * kMiB, zeros.data(), zeros.size());
        EXPECT_EQ(first, disk->GetHeader()->GetDataWriteGuid());
        EXPECT_GE(disk->GetFlushCounter(), CVhdxDisk::kFlushLimit);
        // The limit is checked at the start of a write. The counter therefore drops to zero first
        // and then holds just the 4096 bytes of this write.
        disk->DiskWrite(0, zeros.data(), 4096);  // flushes first
        EXPECT_EQ(4096u, disk->GetFlushCounter());
        // Starts on the last byte and asks for two, so the second lies past the end.
        EXPECT_NE(std::string::npos, testsupport::FailureOf([&] {
                                         disk->DiskWrite(2048ull * kMiB - 1, zeros.data(), 2);
                                     }).find("DiskWrite"));
    }
    ExpectDiskQemuClean(path);
    EXPECT_NE(before, disktest::ReadImage(path));
}

TEST(VhdxDisk, TheOpenerKnowsVhdxPaths) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string path = QemuMade(dir, "o.vhdx", "subformat=dynamic", "8M");
    QemuWrite(path, {"write -P 0x7e 4k 4k"});
    // The registry of disk kinds belongs to the whole process. What stood there is kept and put
    // back, so that other tests do not see this registration.
    const SDiskKind before = GetDiskKind(EDiskKind::Vhdx);
    RegisterVhdxDiskKind();
    auto disk = OpenDisk("vhdx://" + path, true, {}, false);
    uint8_t byte = 0;
    disk->Read(4096, 1, &byte);
    EXPECT_EQ(0x7e, byte);
    EXPECT_EQ(8 * kMiB, disk->GetDiskSize());
    EXPECT_TRUE(boost::dynamic_pointer_cast<IHvDisk>(disk));
    // The disk goes before its kind is taken out of the registry.
    disk.reset();
    // An entry without an open function means that nothing was registered before, so the kind is
    // reset instead of set.
    if (before.open)
        SetDiskKind(EDiskKind::Vhdx, before);
    else
        ResetDiskKind(EDiskKind::Vhdx);

    // The path prefix is compared with its case and in full, while the type name below is compared
    // without case and as a whole word, so "vhd" does not match.
    EXPECT_TRUE(IsVhdxPath("vhdx:///tmp/a.vhdx"));
    EXPECT_FALSE(IsVhdxPath("VHDX:///tmp/a.vhdx"));
    EXPECT_FALSE(IsVhdxPath("vhdx:/"));
    EXPECT_TRUE(IsVhdxType("VhDx"));
    EXPECT_FALSE(IsVhdxType("vhd"));
}

}  // namespace
}  // namespace disklib::vhdx

namespace disklib::vhdx {
namespace {

// Returns 0 when the field is missing, which then fails the caller's comparison with the expected
// size.
uint64_t QemuVirtualSize(const std::string& path) {
    const auto info = testsupport::RunCommand({"qemu-img", "info", "--output=json", "-f", "vhdx", path});
    EXPECT_EQ(0, info.exitCode) << info.err;
    const auto at = info.out.find("\"virtual-size\": ");
    // The searched key, with its quotes, colon and space, has 16 characters, so the number starts
    // right behind it. The conversion stops at the first character that is not a digit.
    return at == std::string::npos ? 0 : std::stoull(info.out.substr(at + 16));
}

// Grows a disk, writes at its new end, and lets qemu read the old data, the gaps and the new
// range.
TEST(VhdxDiskResize, GrownFilesKeepTheirDataAndQemuAgrees) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const struct {
        const char* options;
        const char* size;
        uint64_t newSize;
    } cases[] = {
        {"subformat=dynamic,block_size=1M", "1G", 200ull << 30},  // the BAT outgrows its region
        {"subformat=dynamic,block_size=32M", "1G", 2ull << 30},   // the BAT region still holds it
        {"subformat=fixed,block_size=1M", "64M", 96 * kMiB},
    };
    for (const auto& c : cases) {
        const std::string path = QemuMade(dir, "r.vhdx", c.options, c.size);
        QemuWrite(path, {"write -P 0x61 0 1M", "write -P 0x62 7M 64k", "write -P 0x63 40M 2M"});
        {
            auto disk = Open(path, false);
            disk->Resize(c.newSize);
            EXPECT_EQ(c.newSize, disk->DiskSize()) << c.options;
            const std::string tail(4096, 't');
            // A write that ends at the new size shows that the added range can be used at once,
            // without a reopen.
            disk->DiskWrite(c.newSize - 4096, tail.data(), tail.size());
            disk->Close();
        }
        ExpectDiskQemuClean(path);
        EXPECT_EQ(c.newSize, QemuVirtualSize(path)) << c.options;
        // The old range keeps its bytes, the new one reads as written or as zeros.
        const auto io = testsupport::RunCommand(
            {"qemu-io", "-f", "vhdx", "-r", "-c", "read -P 0x61 0 1M", "-c", "read -P 0x62 7M 64k", "-c",
             "read -P 0x63 40M 2M", "-c", "read -P 0 1M 6M", "-c", "read -P 0 42M 22M", "-c",
             "read -P 0x74 " + std::to_string(c.newSize - 4096) + " 4k", "-c",
             "read -P 0 " + std::to_string(c.newSize - kMiB) + " 1020k", path});
        EXPECT_EQ(0, io.exitCode) << io.err;
        EXPECT_EQ(std::string::npos, io.out.find("Pattern verification failed")) << c.options << io.out;
        // Counts the result lines qemu-io prints, one for each read that was carried out. Without
        // this, reads that did not run would pass, since they print no mismatch.
        EXPECT_EQ(7u, [&] {
            size_t n = 0;
            for (size_t at = io.out.find("read "); at != std::string::npos; at = io.out.find("read ", at + 1))
                ++n;
            return n;
        }()) << io.out;
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace disklib::vhdx

namespace disklib::vhdx {
namespace {

using testing::CreateScheme;

// Goes through creation for both disk types, then through a file in memory, then through
// ReserveBlocks with a missing file, a smaller scheme and a larger one.
TEST(VhdxDiskCreate, NewFilesPassQemuAndReserveBlocksOnlyGrows) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string path = dir / "new.vhdx";
    for (const uint32_t type : {detail::VhdxDiskDynamic, detail::VhdxDiskFixed}) {
        // An older, longer file at the path leaves nothing behind.
        std::ofstream(path, std::ios::binary) << std::string(3 * 64 * kMiB / 2, 'x');
        CreateVhdxDiskFile(Utf8ToWide(path), CreateScheme(64 * kMiB, type), guid::guid_t());
        ExpectDiskQemuClean(path);
        EXPECT_EQ(64 * kMiB, QemuVirtualSize(path));
        const auto zeros =
            testsupport::RunCommand({"qemu-io", "-f", "vhdx", "-r", "-c", "read -P 0 0 64M", path});
        EXPECT_EQ(std::string::npos, zeros.out.find("Pattern verification failed")) << zeros.out;
        {
            auto disk = Open(path, false);
            const std::string data(5000, 'q');
            // An unaligned write of 5000 bytes: a new file must be ready for ordinary use and not
            // just pass qemu's check.
            disk->DiskWrite(kMiB + 3, data.data(), data.size());
            disk->Close();
        }
        ExpectDiskQemuClean(path);
        auto reopened = Open(path, true);
        // Shows that the close after this write left no log to replay.
        EXPECT_TRUE(reopened->GetHeader()->IsLogGuidNull());
        std::filesystem::remove(path);
    }
    auto memory = CreateVhdxMemoryFile(L"memory.vhdx", CreateScheme(64 * kMiB, detail::VhdxDiskDynamic),
                                       guid::guid_t());
    EXPECT_LT(0u, memory->GetSize());

    // ReserveBlocks: a missing file is made; a smaller scheme leaves the size; a larger one grows it.
    const std::wstring reserved = Utf8ToWide(dir / "reserved.vhdx");
    CVhdxDisk::ReserveBlocks(reserved, CreateScheme(64 * kMiB, detail::VhdxDiskDynamic));
    EXPECT_EQ(64 * kMiB, QemuVirtualSize(dir / "reserved.vhdx"));
    // Starts after the first ReserveBlocks, so the captured text covers the calls that meet an
    // existing file.
    logging::log_capture_t capture;
    // The request for 32 MiB is answered with a log message and no exception, and the disk keeps
    // its 64 MiB.
    CVhdxDisk::ReserveBlocks(reserved, CreateScheme(32 * kMiB, detail::VhdxDiskDynamic));
    EXPECT_NE(std::string::npos,
              capture.GetText().find(
                  "VHDX: Disk truncation was not performed to prevent data loss (bug work-around)"));
    EXPECT_EQ(64 * kMiB, QemuVirtualSize(dir / "reserved.vhdx"));
    CVhdxDisk::ReserveBlocks(reserved, CreateScheme(128 * kMiB, detail::VhdxDiskDynamic));
    EXPECT_EQ(128 * kMiB, QemuVirtualSize(dir / "reserved.vhdx"));
    ExpectDiskQemuClean(dir / "reserved.vhdx");
}

// Making a new file asks the file system to reserve its space, which only logs a refusal, and may
// reserve blocks without giving the file its length (as the XFS request does). Either way a new file
// has its whole length, or its creation fails with the reason and leaves nothing at the path.
TEST(VhdxDiskCreate, ANewFileIsWholeOrItsCreationFails) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    // The file system's space requests and the growing of a file, as the test wants them.
    class reservation_t : public posix::CRealSysCalls {
    public:
        bool reserveWithoutSize = false;  // the reservation succeeds and leaves the size alone
        int ftruncateError = 0;           // every ftruncate fails with it
        int ioctl(int fd, unsigned long request, void* arg) override {
            // These two requests report success without reaching the system, so the file keeps its
            // length and the creation has to set it in another way. Other requests pass through.
            if (reserveWithoutSize && (request == 3005 || request == 3004)) return 0;
            return posix::CRealSysCalls::ioctl(fd, request, arg);
        }
        int ftruncate(int fd, off_t length) override {
            if (ftruncateError != 0) {
                // Fails the way the system call does, with errno set and -1 returned, since the
                // caller takes the reason from errno.
                errno = ftruncateError;
                return -1;
            }
            return posix::CRealSysCalls::ftruncate(fd, length);
        }
    };
    testsupport::TempDir dir("vhdx");
    const std::string path = dir / "new.vhdx";
    {
        reservation_t calls;
        calls.reserveWithoutSize = true;
        // Replaces the system calls for the length of this block. The object it refers to is
        // declared before it and so outlives it.
        const posix::CScopedSysCalls installed(calls);
        CreateVhdxDiskFile(Utf8ToWide(path), CreateScheme(64 * kMiB, detail::VhdxDiskDynamic),
                           guid::guid_t());
    }
    ExpectDiskQemuClean(path);
    EXPECT_EQ(64 * kMiB, QemuVirtualSize(path));
    {
        auto disk = Open(path, true);
        // Filled with 'x' first, so the comparison with zeros shows that the read really wrote the
        // buffer up to the end of the disk.
        std::string tail(4096, 'x');
        disk->DiskRead(64 * kMiB - 4096, tail.data(), tail.size());
        EXPECT_EQ(tail, std::string(4096, '\0'));
    }
    // The second half needs a free path: the check at the end that nothing stands there would mean
    // nothing otherwise.
    std::filesystem::remove(path);

    logging::log_capture_t capture;
    reservation_t calls;
    calls.ftruncateError = EFBIG;
    const posix::CScopedSysCalls installed(calls);
    const std::string failure = testsupport::FailureOf([&] {
        CreateVhdxDiskFile(Utf8ToWide(path), CreateScheme(64 * kMiB, detail::VhdxDiskDynamic),
                           guid::guid_t());
    });
    // The message must name the file, and the next check looks for the system's own text for the
    // error, so the reason gets through to the caller.
    EXPECT_NE(failure.find("VHDX: Failed to create the file [" + path + "]."), std::string::npos) << failure;
    EXPECT_NE(failure.find(std::strerror(EFBIG)), std::string::npos) << failure;
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace disklib::vhdx

namespace disklib::vhdx {
namespace {

// A new dynamic file of ours made a differencing disk that names its parent.
void MakeChild(const std::string& path, const std::string& relativeParent, const std::string& linkage,
               uint64_t capacity = 64 * kMiB) {
    CreateVhdxDiskFile(Utf8ToWide(path), CreateScheme(capacity, detail::VhdxDiskDynamic), guid::guid_t());
    // The linkage is the parent's DataWriteGuid as the child has recorded it. The tests give an
    // invented value here to make a link that does not match.
    testing::MakeDifferencing(path, relativeParent, linkage);
}

// Opens read-only, so the GUID is not changed by asking for it. A write to the parent changes it,
// so this has to be called after the parent's last write.
std::string DataWriteGuidOf(const std::string& path) {
    return Open(path, true)->GetHeader()->GetDataWriteGuid().ToString();
}

// The child first reads as its parent does, then as the parent with the child's writes laid over
// it, before and after a reopen.
TEST(VhdxDiskChain, AChildReadsItsParentAndKeepsItsOwnWrites) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string parent = dir / "parent.vhdx", child = dir / "child.vhdx";
    CreateVhdxDiskFile(Utf8ToWide(parent), CreateScheme(64 * kMiB, detail::VhdxDiskDynamic), guid::guid_t());
    std::string expected(64 * kMiB, '\0');
    {
        auto disk = Open(parent, false);
        const std::string data(3 * kMiB, 'p');
        disk->DiskWrite(kMiB, data.data(), data.size());
        expected.replace(kMiB, data.size(), data);
    }
    // Taken after the last write to the parent, so any later difference comes from the work on the
    // child.
    const std::string parentBytes = disktest::ReadImage(parent);
    MakeChild(child, ".\\parent.vhdx", DataWriteGuidOf(parent));
    {
        auto disk = Open(child, false);
        EXPECT_EQ(3u, disk->DiskType());
        EXPECT_TRUE(disk->DiskHaveParent());
        std::string all(expected.size(), '\0');
        disk->DiskRead(0, all.data(), all.size());
        EXPECT_TRUE(all == expected);
        // The first two writes cover parts of sectors that the child does not have yet, so the
        // rest of those sectors must still show the parent's 'p'. The third lands where the parent
        // has no data.
        const struct {
            uint64_t at;
            size_t length;
            char fill;
        } writes[] = {{kMiB + 100, 1000, 'c'}, {2 * kMiB + 7, 10, 'd'}, {40 * kMiB, 4096, 'e'}};
        for (const auto& w : writes) {
            const std::string data(w.length, w.fill);
            disk->DiskWrite(w.at, data.data(), data.size());
            expected.replace(w.at, w.length, data);
        }
        // Read once through the disk that wrote, and below through a new one, so that neither the
        // state in memory nor the one in the file is taken for granted.
        disk->DiskRead(0, all.data(), all.size());
        EXPECT_TRUE(all == expected);
        disk->Close();
    }
    auto reopened = Open(child, true);
    std::string all(expected.size(), '\0');
    reopened->DiskRead(0, all.data(), all.size());
    EXPECT_TRUE(all == expected);
    // Writing to the child must leave the parent's file as it was, byte for byte. A changed parent
    // would no longer match the link recorded in the child.
    EXPECT_TRUE(disktest::ReadImage(parent) == parentBytes);
}

TEST(VhdxDiskChain, BrokenLinkageAndLoopsAreRefused) {
    testsupport::TempDir dir("vhdx");
    const std::string parent = dir / "base.vhdx", child = dir / "child.vhdx";
    CreateVhdxDiskFile(Utf8ToWide(parent), CreateScheme(64 * kMiB, detail::VhdxDiskDynamic), guid::guid_t());
    // The parent can be found, but the recorded GUID is not its own, so the open must fail on the
    // comparison and not on a missing file.
    MakeChild(child, "base.vhdx", "{00000000-1111-2222-3333-444444444444}");
    const std::string linkage = testsupport::FailureOf([&] { Open(child, true); });
    EXPECT_NE(std::string::npos,
              linkage.find("Virtual disks chain is corrupted (parent and child <DataWriteGuid> "
                           "fields are different, first invalid disk in chain is [base.vhdx])."))
        << linkage;

    const std::string a = dir / "a.vhdx", b = dir / "b.vhdx";
    // The two files name each other as parent. Their linkage values do not match either, yet the
    // failure has to name the loop.
    MakeChild(a, "b.vhdx", "{00000000-1111-2222-3333-444444444444}");
    MakeChild(b, "a.vhdx", "{00000000-1111-2222-3333-444444444444}");
    const std::string loop = testsupport::FailureOf([&] { Open(a, true); });
    EXPECT_NE(std::string::npos, loop.find("chain loops back")) << loop;
}

// The relative locator comes from the file: it is followed only below the child's folder. One that
// is absolute or climbs out is not (the child has no absolute locator here, so the open fails), even
// where a good parent stands at the place it names.
TEST(VhdxDiskChain, ARelativeLocatorLeadsOnlyBelowTheChildsFolder) {
    testsupport::TempDir dir("vhdx");
    std::filesystem::create_directories(dir.Path() / "d/sub");
    const std::string base = dir / "base.vhdx";
    CreateVhdxDiskFile(Utf8ToWide(base), CreateScheme(64 * kMiB, detail::VhdxDiskDynamic), guid::guid_t());
    // The copy keeps the DataWriteGuid, so the same linkage fits both files and each case depends
    // on the locator alone.
    std::filesystem::copy_file(base, dir / "d/sub/base.vhdx");
    const std::string linkage = DataWriteGuidOf(base);
    struct case_t {
        const char* name;
        std::string locator;
        bool opens;
    };
    // The second, third and fourth locators lead to the good base one folder above the child. They
    // must be refused because of where they lead, the third although it begins with a folder
    // below. The first is the one that stays inside.
    const case_t cases[] = {
        {"below", ".\\sub\\base.vhdx", true},
        {"climbing out", "..\\base.vhdx", false},
        {"climbing out below", "sub/../../base.vhdx", false},
        {"absolute", base, false},
        {"a drive", "C:\\base.vhdx", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string child = dir / "d/child.vhdx";
        // The loop uses one child path, so the child of the case before is taken away first.
        std::filesystem::remove(child);
        MakeChild(child, c.locator, linkage);
        const std::string failure = testsupport::FailureOf([&] { Open(child, true); });
        if (c.opens) {
            EXPECT_EQ(failure, testsupport::kNoFailure);
        } else {
            EXPECT_NE(failure, testsupport::kNoFailure);
        }
    }
}

// A chain of three disks in dir: top.vhdx over middle.vhdx over base.vhdx.
struct three_disk_chain_t {
    explicit three_disk_chain_t(const testsupport::TempDir& dir)
        : base(dir / "base.vhdx"), middle(dir / "middle.vhdx"), top(dir / "top.vhdx") {
        // Built from the base upwards, because each child records the GUID its parent has at that
        // moment.
        CreateVhdxDiskFile(Utf8ToWide(base), CreateScheme(64 * kMiB, detail::VhdxDiskDynamic),
                           guid::guid_t());
        MakeChild(middle, "base.vhdx", DataWriteGuidOf(base));
        MakeChild(top, "middle.vhdx", DataWriteGuidOf(middle));
    }
    // The constructor's initialisers follow this order, which is the order in which members are
    // initialised.
    const std::string base, middle, top;
};

// The base of a chain is the last disk the open parents lead to; a broken link further up names it.
TEST(VhdxDiskChain, TheChainBaseIsTheLastOpenParent) {
    testsupport::TempDir dir("vhdx");
    const three_disk_chain_t chain(dir);
    const std::string &base = chain.base, &middle = chain.middle, &top = chain.top;
    // A disk without a parent is the base of its own chain.
    EXPECT_EQ(Open(base, true)->GetChainBaseFileName(), "base.vhdx");
    EXPECT_EQ(Open(middle, true)->GetChainBaseFileName(), "base.vhdx");
    auto opened = Open(top, true);
    EXPECT_EQ(opened->GetFileName(), "top.vhdx");
    EXPECT_EQ(opened->GetChainBaseFileName(), "base.vhdx");
    // Releases the chain before more work is done with its files.
    opened.reset();

    const std::string broken = dir / "broken.vhdx";
    MakeChild(broken, "middle.vhdx", "{00000000-1111-2222-3333-444444444444}");
    const std::string failure = testsupport::FailureOf([&] { Open(broken, true); });
    // The link that does not match is the one from broken.vhdx to middle.vhdx, but the message
    // names the last disk that middle.vhdx leads to.
    EXPECT_NE(std::string::npos, failure.find("first invalid disk in chain is [base.vhdx])")) << failure;
}

// A child's report asked for with a file of its chain as the destination (its parent's path, or a
// link to its base): the parents are as much the report's subject as the child, and stay as they were.
TEST(VhdxDiskChain, AReportNeverReplacesAParentOfTheChain) {
    testsupport::TempDir dir("vhdx");
    const three_disk_chain_t chain(dir);
    const std::string &base = chain.base, &middle = chain.middle, &top = chain.top;
    // A link has another path than the file it leads to, so the refusal has to look at the file
    // itself and not just compare names.
    std::filesystem::create_symlink(base, dir / "to-base");
    const std::string middleBytes = disktest::ReadImage(middle), baseBytes = disktest::ReadImage(base);
    // Two ways to the same refusal: GetVhdxInfoText logs it and still returns the report, while
    // DumpInfo throws.
    const std::function<void(const std::string&)> dumps[] = {
        [&](const std::string& destination) {
            logging::log_capture_t capture;
            EXPECT_NE("", GetVhdxInfoText(Utf8ToWide(top), Utf8ToWide(destination)));
        },
        [&](const std::string& destination) {
            auto disk = Open(top, true);
            EXPECT_NE("(no failure)",
                      testsupport::FailureOf([&] { disk->DumpInfo(Utf8ToWide(destination)); }));
        }};
    for (const std::string& destination : {middle, base, dir / "to-base"}) {
        for (const auto& dump : dumps) {
            SCOPED_TRACE(destination);
            dump(destination);
            // ASSERT, because once a file of the chain is overwritten the remaining rounds would
            // open a broken chain.
            ASSERT_TRUE(disktest::ReadImage(middle) == middleBytes);
            ASSERT_TRUE(disktest::ReadImage(base) == baseBytes);
        }
    }
}

// A child grown from one chunk of blocks to three: what it wrote, what it reads from its parent and
// the zeros past the parent's end stay, and writes in the new chunks get sector bitmaps of their
// own; also after a reopen.
TEST(VhdxDiskChain, AGrownChildKeepsItsBlocksAndItsParentsData) {
    testsupport::TempDir dir("vhdx");
    const std::string parent = dir / "parent.vhdx", child = dir / "child.vhdx";
    CreateVhdxDiskFile(Utf8ToWide(parent), CreateScheme(64 * kMiB, detail::VhdxDiskDynamic), guid::guid_t());
    {
        auto disk = Open(parent, false);
        const std::string data(2 * kMiB, 'p');
        disk->DiskWrite(10 * kMiB, data.data(), data.size());
    }
    MakeChild(child, "parent.vhdx", DataWriteGuidOf(parent));
    // 9 GiB / 32 MiB = 288 blocks. With 128 blocks in a chunk of 4 GiB, that makes three chunks,
    // where the old 64 MiB had two blocks in one.
    const uint64_t grown = 9ull * 1024 * kMiB;  // more than one chunk of 32 MiB blocks
    const struct {
        uint64_t at;
        std::string data;
    } pieces[] = {{10 * kMiB + 512, std::string(1000, 'c')},
                  {40 * kMiB, std::string(4096, 'd')},
                  {grown - 4096, std::string(4096, 'e')},
                  {5ull * 1024 * kMiB, std::string(700, 'g')}};
    const auto expect = [&](CVhdxDisk& disk) {
        std::string got(3 * kMiB, '\0');
        // Reads from 9.5 MiB to 12.5 MiB: half a MiB of zeros, the parent's 2 MiB of 'p' with the
        // child's 1000 bytes in it, and half a MiB of zeros again.
        disk.DiskRead(10 * kMiB - kMiB / 2, got.data(), got.size());
        std::string want(3 * kMiB, '\0');
        want.replace(kMiB / 2, 2 * kMiB, std::string(2 * kMiB, 'p'));
        want.replace(kMiB / 2 + 512, 1000, std::string(1000, 'c'));
        EXPECT_TRUE(got == want);
        for (const auto& p : pieces) {
            // This piece lies inside the parent's data and was compared above. The loop expects
            // zeros on both sides of a piece, which would not hold here.
            if (p.at == 10 * kMiB + 512) continue;
            // Up to 100 bytes behind the piece, but none past the disk: the piece at the very end
            // leaves a tail of 0.
            const uint64_t tail = std::min<uint64_t>(100, disk.DiskSize() - p.at - p.data.size());
            std::string back(100 + p.data.size() + tail, 'x');
            disk.DiskRead(p.at - 100, back.data(), back.size());
            EXPECT_TRUE(back == std::string(100, '\0') + p.data + std::string(tail, '\0')) << p.at;
        }
    };
    {
        auto disk = Open(child, false);
        disk->DiskWrite(pieces[0].at, pieces[0].data.data(), pieces[0].data.size());
        disk->DiskWrite(pieces[1].at, pieces[1].data.data(), pieces[1].data.size());
        // Grown while the child is open and has unflushed writes in its first two blocks, which
        // must survive the change.
        disk->Resize(grown);
        EXPECT_EQ(grown, disk->DiskSize());
        disk->DiskWrite(pieces[2].at, pieces[2].data.data(), pieces[2].data.size());
        disk->DiskWrite(pieces[3].at, pieces[3].data.data(), pieces[3].data.size());
        expect(*disk);
        disk->Close();
    }
    // The same expectations through a new open, so the bitmaps and the larger table must have
    // reached the file.
    auto reopened = Open(child, true);
    EXPECT_EQ(grown, reopened->DiskSize());
    expect(*reopened);
}

// A chain opened through a registered prefix: the disk keeps the file the prefix stands for and
// finds the parent beside it. A thread limited to registered paths can open the parent only
// because the child registers it; that mode cannot be switched off again, so it runs in a fork.
TEST(VhdxDiskChain, PathsResolveThroughThePrefixesOfTheProcess) {
    testsupport::TempDir dir("vhdx");
    const std::string parent = dir / "parent.vhdx", child = dir / "child.vhdx";
    CreateVhdxDiskFile(Utf8ToWide(parent), CreateScheme(64 * kMiB, detail::VhdxDiskDynamic), guid::guid_t());
    {
        auto disk = Open(parent, false);
        disk->DiskWrite(kMiB, "parent", 6);
    }
    MakeChild(child, ".\\parent.vhdx", DataWriteGuidOf(parent));
    // The context is one object for the process, so prefixes registered here stay for the tests
    // that follow.
    const auto context = CCommonLibCtx::Instance();
    // Before anything in this process registers the folder.
    EXPECT_EXIT(
        {
            context->SetPathForPrefix("vhdxchild://", child);
            context->EnableRestrictedMode();
            std::string outcome;
            std::thread worker([&] {
                synch::CThreadContext::GetCurrent()->SetUnrestricted(false);
                outcome = testsupport::FailureOf([&] { Open("vhdxchild://", true); });
            });
            worker.join();
            std::fprintf(stderr, "outcome: %s\n", outcome.c_str());
            std::_Exit(outcome == testsupport::kNoFailure ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "outcome: ");

    // This must come after the forked part: it registers the whole folder, with the parent in it,
    // and the check above would then prove nothing.
    context->SetPathForPrefix("vhdxchain://", std::filesystem::path(child).parent_path().string());

    for (const bool byOpener : {false, true}) {
        boost::shared_ptr<CVhdxDisk> disk;
        if (byOpener) {
            disk = CVhdxDisk::OpenDisk("vhdx://vhdxchain://child.vhdx", true);
        } else {
            disk = Open("vhdxchain://child.vhdx", true);
        }
        // The disk has to report the real file and not the prefixed name it was opened by.
        EXPECT_EQ(child, disk->GetPath4Log());
        char text[6] = {};
        disk->DiskRead(kMiB, text, sizeof(text));
        // The child has no data at 1 MiB, so these bytes show that the parent was found and is
        // being read.
        EXPECT_EQ("parent", std::string(text, sizeof(text))) << byOpener;
    }
}

}  // namespace
}  // namespace disklib::vhdx

namespace disklib::vhdx {
namespace {

// The file-object face: transfers, size, resize and flush reach the disk; closing the face leaves
// the disk open for its owner.
TEST(VhdxDisk, TheFileObjectFaceServesTheDiskAndLeavesItOpen) {
    testsupport::TempDir dir("vhdx");
    const std::string path = dir / "face.vhdx";
    CreateVhdxDiskFile(Utf8ToWide(path), CreateScheme(64 * kMiB, detail::VhdxDiskDynamic), guid::guid_t());
    auto disk = Open(path, false);
    const filesys::filesys_object_ptr_t face = CVhdxDisk::FileObjectOf(disk);
    EXPECT_EQ(path, face->ToString());
    EXPECT_EQ(64 * kMiB, face->GetSize());

    // Sized for the disk after the growth further down, so the same copy serves for the final
    // comparison.
    std::string expected(128 * kMiB, '\0');
    const std::string data(5000, 'f');
    // Starts 100 bytes before the 3 MiB mark and is not aligned to sectors, so the face must hand
    // over offset and length unchanged.
    face->WriteAt(3 * kMiB - 100, data.data(), data.size());
    expected.replace(3 * kMiB - 100, data.size(), data);
    face->Close();
    std::string back(data.size(), '\0');
    disk->DiskRead(3 * kMiB - 100, back.data(), back.size());  // still open
    EXPECT_EQ(data, back);

    // The face was closed above and still reaches the disk: its Close ends nothing, and the disk's
    // own state decides.
    face->ngiResize(128 * kMiB);
    EXPECT_EQ(128 * kMiB, disk->DiskSize());
    EXPECT_EQ(128 * kMiB, face->GetSize());
    face->WriteAt(100 * kMiB, data.data(), data.size());
    expected.replace(100 * kMiB, data.size(), data);
    face->Flush();
    std::string word(4, '\0');
    // Asks for 4 bytes where 2 are left. The message is the disk's own, which shows that the face
    // adds no range check of its own before it.
    EXPECT_NE(std::string::npos,
              testsupport::FailureOf([&] {
                  face->ReadAt(128 * kMiB - 2, word.data(), 4);
              }).find("VHDx:CVhdxDisk.DiskRead: Failed to read data (too much data requested)"));
    // Closing the disk itself, and not the face, is what makes reads through the face fail.
    disk->Close();
    EXPECT_NE(std::string::npos,
              testsupport::FailureOf([&] { face->ReadAt(0, word.data(), 4); }).find("Disk is not opened"));

    auto reopened = Open(path, true);
    std::string all(expected.size(), '\0');
    reopened->DiskRead(0, all.data(), all.size());
    EXPECT_TRUE(all == expected);
    // Just this last check needs qemu, so the rest of the test also runs where it is not
    // installed.
    if (testsupport::HaveProgram("qemu-img")) ExpectDiskQemuClean(path);
}

// A told task that, once, reads on through the disk from its telling.
struct reading_on_t : testing::counting_parent_t {
    CVhdxDisk* disk = nullptr;
    char* buffer = nullptr;
    boost::shared_ptr<testing::counting_parent_t> chained;
    void Complete() override {
        if (disk) {
            // The chained task is a plain counter, so the chain ends after one more read.
            chained = boost::make_shared<testing::counting_parent_t>();
            disk->ReadAsync(2 * kMiB, 512, buffer, chained);
        }
        // Counted after the read was issued: if issuing it threw, the completion would not be
        // counted and the test would see it.
        testing::counting_parent_t::Complete();
    }
};

// A synchronous read over a reopening file that reaches the period while the file's reads are in
// flight (all told on one thread) reopens it without waiting for them; a task told of one that reads
// on through the disk goes on beside it.
TEST(VhdxDisk, ATaskThatReadsOnMeetsNoSynchronousReadWaitingForTheReopen) {
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "qemu-img and qemu-io are not installed";
    testsupport::TempDir dir("vhdxreopen");
    const std::string path = QemuMade(dir, "r.vhdx", "subformat=dynamic,block_size=1M", "4M");
    QemuWrite(path, {"write -P 0x61 0 4M"});
    // The source of reopen options is shared by the process. It is put back after the inner block
    // has released the disk and its file.
    const auto previous = filesys::SetReopenOptionsSource(&filesystest::one_period_reached_t::Options);
    {
        // Holds asynchronous reads back until the test completes them by index, which lets it
        // choose the order of events.
        filesystest::held_reads_t held;
        filesys::filesys_browser_ptr_t browser =
            boost::make_shared<filesys::host_file_browser_with_reopen_t>(dir.Path().wstring(), true, true);
        const auto disk = boost::make_shared<CVhdxDisk>();
        disk->DiskOpen(browser, Utf8ToWide(path));
        // One sector for each of the four reads: the first task, the second, the read the first
        // task issues, and the synchronous one.
        std::vector<char> buffers(4 * 512);
        const auto first = boost::make_shared<reading_on_t>();
        first->disk = disk.get();
        first->buffer = &buffers[2 * 512];
        const auto second = boost::make_shared<testing::counting_parent_t>();
        // Both reads stay in flight while the synchronous read below reaches the period.
        disk->ReadAsync(0, 512, &buffers[0], first);
        disk->ReadAsync(kMiB, 512, &buffers[512], second);
        ASSERT_EQ(held.Count(), 2u);

        std::promise<void> periodReached;
        filesystest::one_period_reached_t::armed = &periodReached;
        // Runs on its own thread, because the reopen it starts can finish only after this thread
        // has told the reads in flight.
        std::thread reader([&] { disk->DiskRead(3 * kMiB, &buffers[3 * 512], 512); });
        // Waits until the reader has reached the period, so that the reads are told while the
        // reopen is due and not before it.
        periodReached.get_future().wait();
        // Tells the first task on this thread, and from inside that call the task issues its own
        // read. If the synchronous read held a lock until the reopen was over, this would hang.
        held.Complete(0);
        EXPECT_EQ(first->completed, 1);
        held.Complete(1);
        // The second read has to be told before the join, since the reader may need it out of the
        // way for its reopen.
        reader.join();
        EXPECT_EQ(std::string(512, 'a'), std::string(&buffers[3 * 512], 512));
        // The read the task issued was parked during the reopen and went to the reopened file.
        ASSERT_EQ(held.Count(), 3u);
        held.Complete(2);
        ASSERT_TRUE(first->chained);
        for (const auto& told :
             {boost::shared_ptr<testing::counting_parent_t>(first), second, first->chained}) {
            EXPECT_EQ(told->completed, 1);
            EXPECT_EQ(told->failed, 0) << told->failure;
        }
    }
    filesys::SetReopenOptionsSource(previous);
}

// Synchronous reads share the disk's lock: two threads reading at once each get their own bytes,
// the file object serving one of their reads at a time.
TEST(VhdxDisk, SynchronousReadsOfTwoThreadsEachGetTheirOwnBytes) {
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "qemu-img and qemu-io are not installed";
    testsupport::TempDir dir("vhdxsync");
    const std::string path = QemuMade(dir, "s.vhdx", "subformat=dynamic,block_size=1M", "2M");
    QemuWrite(path, {"write -P 0x61 0 1M", "write -P 0x62 1M 1M"});
    // Put back at the end of the test, since the source belongs to the process.
    const auto previous = filesys::SetReopenOptionsSource([] { return filesys::SReopenOptions{-1, 0}; });
    {
        filesys::filesys_browser_ptr_t browser =
            boost::make_shared<filesys::host_file_browser_with_reopen_t>(dir.Path().wstring(), true, false);
        const auto disk = boost::make_shared<CVhdxDisk>();
        disk->DiskOpen(browser, Utf8ToWide(path));
        // Reads 1 MiB in 2048 pieces of one sector. Many short reads give the two threads many
        // chances to meet.
        const auto readAll = [&](uint64_t start, char pattern, int& wrong) {
            std::string piece(512, '\0');
            for (uint64_t at = start; at < start + kMiB; at += piece.size()) {
                disk->DiskRead(at, piece.data(), piece.size());
                if (piece != std::string(piece.size(), pattern)) ++wrong;
            }
        };
        // One counter per thread, so they need no lock. The second is looked at after the join.
        int wrongA = 0, wrongB = 0;
        std::thread other([&] { readAll(kMiB, 'b', wrongB); });
        readAll(0, 'a', wrongA);
        other.join();
        EXPECT_EQ(0, wrongA);
        EXPECT_EQ(0, wrongB);
    }
    filesys::SetReopenOptionsSource(previous);
}

TEST(VhdxDisk, AShadowSpecificationOpensTheShadowAndMarksAutoRecoveryMembers) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string shadow = QemuMade(dir, "shadow.vhdx", "subformat=dynamic,block_size=1M", "8M");
    QemuWrite(shadow, {"write -P 0x5d 3M 4k"});
    for (const bool member : {true, false}) {
        // The extent names the disk by its path and gives the file to open as the shadow. The two
        // differ here, so the test can tell which one is used for what.
        const std::string spec = std::string("vhdx://<shadowSpec><extent path='/vm/Disk.VHDX' shadow='") +
                                 shadow + "' isAutoRecovery='" + (member ? "true" : "false") +
                                 "'/></shadowSpec>";
        auto disk = CVhdxDisk::OpenDisk(spec, true);
        EXPECT_EQ(member, disk->IsAutoRecoveryMember());
        // The name comes from the path and not from the shadow file that was opened.
        EXPECT_EQ("Disk.VHDX", disk->GetFileName());
        uint8_t byte = 0;
        disk->DiskRead(3 * kMiB, &byte, 1);
        EXPECT_EQ(0x5d, byte);
        // One element per half block: block 3 marks two; per two blocks: element 1.
        std::vector<uint8_t> halves(16, 0), pairs(4, 0);
        // The granularity may be finer or coarser than the 1 MiB block. In both cases the vector
        // has to cover the 8 MiB disk: 16 halves or 4 pairs.
        disk->MarkPresentBlocks(halves, kMiB / 2);
        disk->MarkPresentBlocks(pairs, 2 * kMiB);
        EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}), halves);
        EXPECT_EQ((std::vector<uint8_t>{0, 1, 0, 0}), pairs);
        uint8_t signature[8] = {};
        // FileRead takes offsets in the image file and not on the virtual disk, so offset 0 gives
        // the signature every VHDX file starts with.
        disk->FileRead(0, signature, 8);
        EXPECT_EQ(0, std::memcmp(signature, "vhdxfile", 8));
        EXPECT_EQ(std::filesystem::file_size(shadow), disk->GetFileSize());
    }
}

}  // namespace
}  // namespace disklib::vhdx

namespace disklib::vhdx {
namespace {

// A flush whose fsync fails, whichever of its fsyncs it is: Linux reports the lost writeback once,
// so every later flush of the disk fails too, with no fsync called again, until the image is opened
// anew; opened again, the image is sound and takes writes and flushes. The same holds through the
// reopening browser with a reopen at every transfer, whose later fsyncs would go to descriptors that
// never heard of the lost writeback.
TEST(VhdxDisk, AFailedFsyncFailsEveryLaterFlush) {
    struct failing_t : posix::CRealSysCalls {
        // Atomic, so that the count also holds if an fsync comes from another thread than the
        // test's.
        std::atomic<int> fsyncs{0};
        // With 0 no call fails, since the count is raised to 1 before the first comparison.
        int failAt = 0;  // the fsync, counted from 1, that fails with EIO
        int fsync(int fd) override {
            if (++fsyncs == failAt) {
                errno = EIO;
                return -1;
            }
            return posix::CRealSysCalls::fsync(fd);
        }
    };
    // Sets the reopen options for its lifetime and puts the previous source back when it is
    // destroyed.
    struct reopen_every_transfer_t {
        filesys::reopen_options_source_t previous = filesys::SetReopenOptionsSource([] {
            return filesys::SReopenOptions{0, 0};
        });
        ~reopen_every_transfer_t() { filesys::SetReopenOptionsSource(previous); }
    };
    const std::string data(64 * 1024, 'w');
    for (const bool reopening : {false, true}) {
        // A flush that has a new block to log makes at least three fsyncs, and each of them gets
        // its turn to fail.
        for (const int failAt : {1, 2, 3}) {
            SCOPED_TRACE(std::string(reopening ? "the reopening browser, " : "the host browser, ") +
                         "fsync " + std::to_string(failAt) + " of the flush");
            testsupport::TempDir dir("vhdx");
            const std::string path = dir / "f.vhdx";
            CreateVhdxDiskFile(Utf8ToWide(path), CreateScheme(64 * kMiB, detail::VhdxDiskDynamic),
                               guid::guid_t());
            failing_t calls;
            {
                // Destruction runs backwards: the system calls are put back first, then the disk
                // and then the options. That is why the disk is released by hand while the calls
                // are still replaced.
                std::optional<reopen_every_transfer_t> reopen;
                boost::shared_ptr<CVhdxDisk> disk;
                const posix::CScopedSysCalls installed(calls);
                if (reopening) {
                    reopen.emplace();
                    filesys::filesys_browser_ptr_t browser =
                        boost::make_shared<filesys::host_file_browser_with_reopen_t>(dir.Path().wstring(),
                                                                                     false, false);
                    disk = boost::make_shared<CVhdxDisk>();
                    disk->DiskOpen(browser, Utf8ToWide(path));
                } else {
                    disk = Open(path, false);
                }
                disk->DiskWrite(5 * kMiB, data.data(), data.size());  // a new block: the flush logs it
                // Counting starts after the open and the write, so that failAt means an fsync of
                // the flush below.
                calls.fsyncs = 0;
                calls.failAt = failAt;
                const std::string first = testsupport::FailureOf([&] { disk->Flush(); });
                EXPECT_NE(first.find("Failed to flush"), std::string::npos) << first;
                // The flush must stop at the fsync that failed and not go on to the next one.
                EXPECT_EQ(calls.fsyncs, failAt);
                for (int again = 0; again < 2; ++again) {
                    // Writes are still accepted after the failed flush. The flushes behind them
                    // fail with the stored failure, which is recognised by its text.
                    disk->DiskWrite(9 * kMiB, data.data(), data.size());
                    const std::string flush = testsupport::FailureOf([&] { disk->Flush(); });
                    EXPECT_NE(flush.find("An earlier flush of the file failed"), std::string::npos) << flush;
                }
                EXPECT_EQ(calls.fsyncs, failAt) << "an fsync after the failed one";
                // The release may try to flush again. Its outcome is left open, so a failure in it
                // does not end the test.
                testsupport::FailureOf([&] { disk.reset(); });
            }
            // Opened anew with the real system calls: the lasting failure belonged to the old disk
            // object and not to the image.
            auto disk = Open(path, false);
            disk->DiskWrite(13 * kMiB, data.data(), data.size());
            EXPECT_EQ(testsupport::FailureOf([&] { disk->Flush(); }), testsupport::kNoFailure);
            std::string back(data.size(), '\0');
            disk->DiskRead(13 * kMiB, back.data(), back.size());
            EXPECT_EQ(back, data);
            disk.reset();
            EXPECT_EQ(testsupport::RunCommand({"qemu-img", "check", "-q", "-f", "vhdx", path}).exitCode, 0);
        }
    }
}

// On a closed disk the accessors must throw with their own messages, and on an open one they must
// give values that fit the file.
TEST(VhdxDiskInfo, AccessorsNeedAnOpenDisk) {
    CVhdxDisk closed;
    const struct {
        std::function<void()> action;
        const char* failure;
    } cases[] = {
        {[&] { closed.DiskPage83(); }, "VHDx:CVhdxDisk.DiskPage83: Metadata is not loaded"},
        {[&] { closed.DiskParent(); }, "VHDx:CVhdxDisk.DiskHaveParent: Disk is not opened"},
        {[&] { closed.IRBatOffset(); }, "VHDx:CVhdxDisk.IRBatOffset: Disk is not opened"},
        {[&] { closed.IRMetadataLength(); }, "VHDx:CVhdxDisk.IRMetadataLength: Disk is not opened"},
        {[&] { closed.DiskScheme(); }, "VHDx:CVhdxDisk.DiskScheme: Disk is not opened"},
        {[&] { closed.DiskAutoRecoveryScheme(); }, "Disk is not opened"},
    };
    for (const auto& c : cases)
        EXPECT_NE(std::string::npos, testsupport::FailureOf(c.action).find(c.failure)) << c.failure;

    testsupport::TempDir dir("vhdx");
    const std::string path = dir / "p.vhdx";
    CreateVhdxDiskFile(Utf8ToWide(path), CreateScheme(64 * kMiB, detail::VhdxDiskDynamic), guid::guid_t());
    auto disk = Open(path, true);
    // The disk is open here, so this time DiskParent's own message is seen, where the closed disk
    // failed inside DiskHaveParent.
    EXPECT_NE(std::string::npos, testsupport::FailureOf([&] {
                                     disk->DiskParent();
                                 }).find("VHDx:CVhdxDisk.DiskParent: Disk have no parent"));
    EXPECT_EQ(vhdx_guid_t("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"), disk->DiskPage83());
    EXPECT_LT(0u, disk->IRBatLength());
    // A plausibility check: the table must start inside the file.
    EXPECT_LT(disk->IRBatOffset(), std::filesystem::file_size(path));
    const auto props = disk->GetDiskProps();
    EXPECT_EQ("Dynamic", props.type);
    EXPECT_EQ(64 * kMiB, props.size);
}

TEST(VhdxDiskInfo, TheReportListsEveryStructureAndTheBlocks) {
    testsupport::TempDir dir("vhdx");
    const std::string path = dir / "three.vhdx";
    CreateVhdxDiskFile(Utf8ToWide(path), CreateScheme(96 * kMiB, detail::VhdxDiskDynamic), guid::guid_t());
    uint64_t blockAt = 0;
    {
        auto disk = Open(path, false);
        const std::string data(512, 'z');
        // 512 bytes at 32 MiB fall into block 1 of three, so the report must show one present
        // block between two absent ones.
        disk->DiskWrite(32 * kMiB, data.data(), data.size());
        // Read from the table of the disk that allocated the block, to be compared with the
        // address in the report of a later open.
        blockAt = disk->GetBat()->GetDataEntry(1).GetFileOffset();
    }
    auto disk = Open(path, true);
    const std::string target = dir / "report.txt";
    // The old content is longer, so a report written over it without cutting the file would leave
    // a tail of '#' and fail the comparison below.
    std::ofstream(target) << std::string(100000, '#');  // longer than the report
    const std::string text = disk->DumpInfo(Utf8ToWide(target));
    EXPECT_EQ(text, disktest::ReadImage(target));
    // A second dump of the same disk must give the same text, which needs the metadata enumeration
    // to start again.
    EXPECT_EQ(text, disk->DumpInfo(L""));
    EXPECT_EQ(text, GetVhdxInfoText(Utf8ToWide(path), L""));
    EXPECT_EQ("", GetVhdxInfoText(Utf8ToWide(dir / "missing.vhdx"), L""));
    char expectedBlock[80];
    // Ten spaces and the 1 are the three leading columns and the index in its field of eight.
    std::snprintf(expectedBlock, sizeof(expectedBlock), "          1  %016llx  (fully present)\n",
                  static_cast<unsigned long long>(blockAt));
    // These lines must occur somewhere in the text. 100663296 is 96 MiB in bytes.
    for (const std::string& line :
         {std::string(" Disk type                : Dynamic\n"),
          std::string(" Disk capacity            : 100663296\n"),
          std::string(" Disk chunk size          : 128\n"),
          std::string("          0  0000000000000000  (not present)\n"), std::string(expectedBlock),
          std::string("          2  0000000000000000  (not present)\n"),
          std::string("          0  0000000000000000  (not present)\n"),
          std::string(" Header.LogOffset         : "), std::string(" Region[1].Required       : true\n"),
          disk->DiskScheme()->ToString() + "\n"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << text;
    // Searching backwards from position 0 can match at the very start alone, so this tests how the
    // report begins.
    EXPECT_EQ(0u, text.rfind(std::string(79, '-') + "\n Info\n" + std::string(79, '-') + "\n", 0));
}

TEST(VhdxDiskInfo, SchemesOfAChainAndItsAutoRecoveryMembersMakeFilesQemuAccepts) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string parent = dir / "parent.vhdx", child = dir / "child.vhdx";
    // 512 bytes more than two blocks of 32 MiB, which gives a third block with a single sector.
    CreateVhdxDiskFile(Utf8ToWide(parent), CreateScheme(64 * kMiB + 512, detail::VhdxDiskDynamic),
                       guid::guid_t());
    {
        auto disk = Open(parent, false);
        const std::string data(512, 'p');
        disk->DiskWrite(0, data.data(), data.size());
    }
    MakeChild(child, "parent.vhdx", DataWriteGuidOf(parent), 64 * kMiB + 512);
    {
        auto disk = Open(child, false);
        const std::string data(512, 'c');
        disk->DiskWrite(64 * kMiB, data.data(), data.size());  // the last, partial block
    }
    auto disk = Open(child, true);
    const auto scheme = disk->DiskScheme();
    EXPECT_EQ(32 * kMiB, scheme->GetBlockSize());
    // The disk opened is the differencing child, but the scheme of the whole chain takes the type
    // of its base.
    EXPECT_EQ(detail::VhdxDiskDynamic, scheme->GetType());
    EXPECT_EQ(3u, scheme->GetBlockCount());
    // The parent holds block 0 and the child block 2, so the runs are one present, one absent, one
    // present.
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 1}), scheme->GetPresenceRuns());
    // No disk is marked as a member yet, so no block counts. The type is the child's own, since
    // this scheme describes the child and not the merged chain.
    const auto none = disk->DiskAutoRecoveryScheme();
    EXPECT_EQ(detail::VhdxDiskDifference, none->GetType());
    EXPECT_TRUE(none->GetPresenceRuns().empty() || none->GetPresenceRuns() == std::vector<uint32_t>({0, 3}))
        << none->ToString();
    // The file is child.vhdx, so the names are compared without case.
    disk->MarkAutoRecoveryMembers({L"CHILD.vhdx"});
    const auto members = disk->DiskAutoRecoveryScheme();
    // Just the child is a member now, and it holds block 2: an empty present run, two absent
    // blocks, one present. The parent's block 0 is left out.
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 1}), members->GetPresenceRuns()) << members->ToString();
    const auto meta = disk->ExportBackupMeta();
    EXPECT_EQ("vhdx", meta->GetMbsValue("itemType"));
    EXPECT_EQ(scheme->ToString(), meta->GetMbsValue("DiskScheme"));
    EXPECT_EQ(members->ToString(), meta->GetMbsValue("AutoRecoveryScheme"));

    // The scheme text parses back and makes a file qemu accepts.
    auto back = boost::make_shared<detail::CVhdxScheme>();
    back->FromString(scheme->ToString());
    // Text, object and text again must give the same string, since backup metadata stores schemes
    // as text.
    EXPECT_EQ(scheme->ToString(), back->ToString());
    const std::string made = dir / "made.vhdx";
    CreateVhdxDiskFile(Utf8ToWide(made), back, guid::guid_t());
    ExpectDiskQemuClean(made);

    const std::string empty = dir / "empty.vhdx";
    CreateEmptyVhdx(Utf8ToWide(empty), detail::VhdxDiskDynamic, 1000);
    // 1000 bytes are rounded up to two sectors of 512.
    EXPECT_EQ(1024u, QemuVirtualSize(empty));
    const auto info = testsupport::RunCommand({"qemu-img", "info", "--output=json", "-f", "vhdx", empty});
    // 33554432 is the 32 MiB block size that empty disks get.
    EXPECT_NE(std::string::npos, info.out.find("\"cluster-size\": 33554432")) << info.out;
}

}  // namespace
}  // namespace disklib::vhdx

namespace disklib::vhdx {
namespace {

// Leaves closing to the release of the disk. The write changes the file's DataWriteGuid, so a
// parent has to be written before a child records it.
void WriteBytes(const std::string& path, uint64_t at, const std::string& bytes) {
    auto disk = Open(path, false);
    disk->DiskWrite(at, bytes.data(), bytes.size());
}

TEST(VhdxAutoRecovery, TheTopMembersBlocksMapOntoTheFilesBelow) {
    testsupport::TempDir dir("vhdx");
    const std::string base = dir / "base.vhdx", middle = dir / "middle.vhdx", top = dir / "top.vhdx";
    // The base ends up with blocks 0 and 1, the middle with block 1, and the top with blocks 0 and
    // 2. Each file is written before the next one links to it.
    CreateVhdxDiskFile(Utf8ToWide(base), CreateScheme(96 * kMiB, detail::VhdxDiskDynamic), guid::guid_t());
    WriteBytes(base, 0, std::string(512, 'b'));
    WriteBytes(base, 32 * kMiB, std::string(512, 'b'));
    MakeChild(middle, "base.vhdx", DataWriteGuidOf(base), 96 * kMiB);
    WriteBytes(middle, 32 * kMiB + 4096, std::string(512, 'm'));
    MakeChild(top, "middle.vhdx", DataWriteGuidOf(middle), 96 * kMiB);
    WriteBytes(top, 0, std::string(512, 't'));
    WriteBytes(top, 64 * kMiB, std::string(512, 't'));

    for (const bool marked : {true, false}) {
        auto disk = Open(top, true);
        // The names differ from the files in case, and one has a foreign folder in front, so just
        // the file name counts in the match.
        if (marked) disk->MarkAutoRecoveryMembers({L"TOP.VHDX", L"elsewhere/middle.vhdx"});
        logging::log_capture_t capture;
        auto_recovery_extent_map_t map;
        disk->FillAutoRecoveryChangesExtentMap(map);
        const std::wstring baseKey = Utf8ToWide(base), middleKey = Utf8ToWide(middle);
        // With the top marked, the map lists the two files below it. With no member it lists the
        // three files of the chain, with nothing in them.
        ASSERT_EQ(marked ? 2u : 3u, map.size());
        ASSERT_EQ(1u, map.count(baseKey));
        const auto baseDisk = disk->DiskParent()->DiskParent();
        if (marked) {
            // The base holds block 0 of the top's two blocks; the middle holds neither.
            const uint64_t at = baseDisk->GetBat()->GetDataEntry(0).GetFileOffset();
            ASSERT_EQ(1u, map[baseKey].Count());
            EXPECT_EQ(at, map[baseKey].begin()->Begin());
            EXPECT_EQ(at + 32 * kMiB, map[baseKey].begin()->End());
            EXPECT_TRUE(map[middleKey].IsEmpty());
            // For the base, block 0 of the top is found (33554432 bytes) and block 2 is not. The
            // middle holds neither, so both blocks, 67108864 bytes, are missed.
            EXPECT_EQ(
                1u, capture.CountLinesWith("Remapped data size: [33554432]. Missed data size: [33554432]."));
            EXPECT_EQ(1u, capture.CountLinesWith("Remapped data size: [0]. Missed data size: [67108864]."));
            EXPECT_EQ(1u, capture.CountLinesWith("Auto-recovery extent: added [2] regions to remap."));
        } else {
            for (const auto& [path, ranges] : map)
                EXPECT_TRUE(ranges.IsEmpty()) << WideToUtf8(path);
            EXPECT_EQ(3u, capture.CountLinesWith("Remapped data size: [0]. Missed data size: [0]."));
        }
    }
}

TEST(VhdxAutoRecovery, PreservedGuidsAndDiskComparison) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string a = dir / "a.vhdx", b = dir / "b.vhdx", c = dir / "c.vhdx";
    // Two disks of the same size that differ later by one byte, and a third of another size.
    for (const auto& path : {a, b})
        CreateVhdxDiskFile(Utf8ToWide(path), CreateScheme(3 * kMiB, detail::VhdxDiskDynamic), guid::guid_t());
    CreateVhdxDiskFile(Utf8ToWide(c), CreateScheme(4 * kMiB, detail::VhdxDiskDynamic), guid::guid_t());
    {
        auto disk = Open(b, false);
        const auto guid = disk->GetHeader()->GetDataWriteGuid();
        // Called before the first write, since that is the write that would give the disk a new
        // GUID.
        disk->ForcePreserveDataWriteGuid();
        const char last = 'L';
        // The last byte of the disk, so the comparison has to run to the very end to find it.
        disk->DiskWrite(3 * kMiB - 1, &last, 1);
        EXPECT_EQ(guid, disk->GetHeader()->GetDataWriteGuid());
    }
    {
        // Each comparison has a capture of its own, so that the counts of log lines do not add up.
        logging::log_capture_t capture;
        EXPECT_TRUE(CVhdxDisk::CompareDisksContent(a, a));
        EXPECT_EQ(1u, capture.CountLinesWith("Disks are equal"));
    }
    {
        logging::log_capture_t capture;
        EXPECT_FALSE(CVhdxDisk::CompareDisksContent(a, b));
        // 2097152 is the 2 MiB mark, where the block with the difference starts, and 3145727 is 3
        // MiB - 1, the byte that was written.
        EXPECT_EQ(1u, capture.CountLinesWith("Disks have different data: Block offset: 2097152"));
        EXPECT_EQ(1u, capture.CountLinesWith("Exactly offset: 3145727"));
    }
    // qemu reports the start of the sector that differs: 3145728 - 512 = 3145216.
    const auto qemu = testsupport::RunCommand({"qemu-img", "compare", "-f", "vhdx", a, "-F", "vhdx", b});
    EXPECT_NE(std::string::npos, qemu.out.find("offset 3145216")) << qemu.out;
    {
        logging::log_capture_t capture;
        EXPECT_FALSE(CVhdxDisk::CompareDisksContent(a, c));
        EXPECT_EQ(1u, capture.CountLinesWith(
                          "Size of disks are not agree: Disk[1] size: 3145728. Disk[2] size: 4194304."));
    }
}

}  // namespace
}  // namespace disklib::vhdx

namespace disklib::vhdx {
namespace {

// A host file that notes when two synchronous reads run in it at once, which a host file object does
// not allow: once armed, the next read waits (a bounded time) for another to come in beside it.
struct overlap_probe_t {
    // Guards the fields below while the reads run.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool armed = false;
    bool overlapped = false;
};

class probing_file_t : public filesys::host_file_object_t {
public:
    probing_file_t(const std::wstring& path, bool readOnly, overlap_probe_t& probe)
        : filesys::host_file_object_t(path, readOnly), m_probe(probe) {}
    // The probe's lock is held for the bookkeeping and released for the read itself. Held during
    // the read, it would put the reads in order and hide what is measured.
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override {
        {
            std::unique_lock<std::mutex> lock(m_probe.mutex);
            m_probe.overlapped = m_probe.overlapped || ++m_probe.inside > 1;
            m_probe.changed.notify_all();
            if (m_probe.armed) {
                // Cleared first, so that just one read waits. The wait gives up the lock and lets
                // another read come in, and the time limit turns a missing overlap into a failed
                // check instead of a hang.
                m_probe.armed = false;
                m_probe.changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_probe.inside > 1; });
            }
        }
        const uint32_t count = filesys::host_file_object_t::DoRead(offset, buffer, length);
        const std::lock_guard<std::mutex> lock(m_probe.mutex);
        --m_probe.inside;
        return count;
    }

private:
    overlap_probe_t& m_probe;
};

class probing_browser_t : public filesys::host_file_browser_t {
public:
    probing_browser_t(const std::wstring& root, overlap_probe_t& probe)
        : filesys::host_file_browser_t(root, true), m_probe(probe) {}
    // The one place where the browser makes files, so the disk opened through it reads its image
    // through the probing file.
    filesys::filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) override {
        return boost::make_shared<probing_file_t>(path, true, m_probe);
    }

private:
    overlap_probe_t& m_probe;
};

// Synchronous reads of one disk from two threads reach the file at once (neither the disk nor the
// file object orders them), and each gets its own bytes (on a shared position they took each other's).
TEST(VhdxDiskThreads, SynchronousReadsFromTwoThreadsReachTheFileAtOnce) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string path = QemuMade(dir, "t.vhdx", "subformat=dynamic,block_size=1M", "8M");
    QemuWrite(path, {"write -q -P 0x11 0 4M", "write -q -P 0x22 4M 4M"});
    // Declared before the browser and the disk, which hold references to it and so must be gone
    // first.
    overlap_probe_t probe;
    filesys::filesys_browser_ptr_t browser =
        boost::make_shared<probing_browser_t>(Utf8ToWide(dir.Path().string()), probe);
    auto disk = boost::make_shared<CVhdxDisk>();
    disk->DiskOpen(browser, Utf8ToWide(path));
    {
        // Armed after the disk is open. The reads made by the open would otherwise use up the one
        // wait, with no second thread there to meet them.
        const std::lock_guard<std::mutex> lock(probe.mutex);
        probe.armed = true;
    }
    std::vector<char> first(kMiB);
    std::vector<char> second(kMiB);
    // 1 MiB from the half filled with 0x22, while the main thread reads 1 MiB from the half filled
    // with 0x11, so swapped bytes would be seen.
    std::thread other([&] { disk->DiskRead(5 * kMiB, second.data(), second.size()); });
    disk->DiskRead(kMiB, first.data(), first.size());
    other.join();
    EXPECT_TRUE(probe.overlapped);
    EXPECT_TRUE(first == std::vector<char>(kMiB, 0x11));
    EXPECT_TRUE(second == std::vector<char>(kMiB, 0x22));
}

// The disk closed while an asynchronous read is in flight, whose task reads on through the disk
// when it is told on a thread of the file layer: the read on fails as on any closed disk, and the
// close has left nothing for the task to race with (the teardown and the closed state belong under
// the disk's lock, which the read on takes). The telling thread learns that the close is over
// without any ordering (a relaxed flag), as a thread of the file layer does.
TEST(VhdxDisk, ATaskToldAfterTheCloseReadsOnOnlyIntoTheClosedState) {
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "qemu-img and qemu-io are not installed";
    testsupport::TempDir dir("vhdxclose");
    const std::string path = QemuMade(dir, "c.vhdx", "subformat=dynamic,block_size=1M", "4M");
    QemuWrite(path, {"write -P 0x61 0 4M"});
    const auto previous = filesys::SetReopenOptionsSource([] { return filesys::SReopenOptions{-1, 0}; });
    {
        // Keeps the read in flight until the other thread completes it after the close.
        filesystest::held_reads_t held;
        filesys::filesys_browser_ptr_t browser =
            boost::make_shared<filesys::host_file_browser_with_reopen_t>(dir.Path().wstring(), true, true);
        const auto disk = boost::make_shared<CVhdxDisk>();
        disk->DiskOpen(browser, Utf8ToWide(path));
        struct reading_on_after_t : testing::counting_parent_t {
            CVhdxDisk* disk = nullptr;
            std::string readOn;
            void Complete() override {
                char sector[512];
                // Runs on the telling thread. The failure is stored as text and not thrown, so the
                // task still counts as completed.
                readOn = testsupport::FailureOf([&] { disk->DiskRead(kMiB, sector, sizeof(sector)); });
                testing::counting_parent_t::Complete();
            }
        };
        std::vector<char> buffer(512);
        const auto task = boost::make_shared<reading_on_after_t>();
        task->disk = disk.get();
        disk->ReadAsync(0, 512, buffer.data(), task);
        ASSERT_EQ(held.Count(), 1u);
        std::atomic<bool> closed{false};
        std::thread telling([&] {
            while (!closed.load(std::memory_order_relaxed))
                std::this_thread::yield();
            held.Complete(0);
        });
        // Returns while the read is still held. The read is told only after the flag below is set,
        // so a close that waited for it would not come back.
        disk->Close();
        closed.store(true, std::memory_order_relaxed);
        telling.join();
        EXPECT_EQ(task->completed, 1);
        // The read on must find a disk that is fully closed and get the ordinary failure for it.
        EXPECT_NE(task->readOn.find("Disk is not opened"), std::string::npos) << task->readOn;
    }
    filesys::SetReopenOptionsSource(previous);
}

// A host file whose asynchronous reads are scripted: the first piece fails at once or waits, every
// later one is refused outright.
class scripted_async_file_t : public filesys::host_file_object_t {
public:
    scripted_async_file_t(const std::wstring& path, bool failFirstAtOnce,
                          boost::shared_ptr<io::io_async_task_t>& waiting)
        : filesys::host_file_object_t(path, true), m_failFirstAtOnce(failFirstAtOnce), m_waiting(waiting) {}
    void ReadAsync(uint64_t, void*, uint32_t, const boost::shared_ptr<io::io_async_task_t>& task) override {
        // From the second piece on, the call itself throws, which stands for a refusal and not for
        // a read that fails later.
        if (m_reads++ != 0) throw exc::runtime_exc_t("the reader has ended");
        if (m_failFirstAtOnce)
            task->Failed(exc::runtime_exc_t("first piece failed"));
        else
            m_waiting = task;
    }

private:
    const bool m_failFirstAtOnce;
    // A reference to the test's own pointer, through which the test can fail the stored piece
    // whenever it wants.
    boost::shared_ptr<io::io_async_task_t>& m_waiting;
    int m_reads = 0;
};

class scripted_browser_t : public filesys::host_file_browser_t {
public:
    scripted_browser_t(const std::wstring& root, bool failFirstAtOnce,
                       boost::shared_ptr<io::io_async_task_t>& waiting)
        : filesys::host_file_browser_t(root, true), m_failFirstAtOnce(failFirstAtOnce), m_waiting(waiting) {}
    filesys::filesys_object_ptr_t CreateOrOpenFileByFullPath(const std::wstring& path) override {
        return boost::make_shared<scripted_async_file_t>(path, m_failFirstAtOnce, m_waiting);
    }

private:
    const bool m_failFirstAtOnce;
    boost::shared_ptr<io::io_async_task_t>& m_waiting;
};

// A read of two blocks: the first block's piece fails at once or waits, then the second's is refused.
// The caller hears of the read once: a piece that fails during the dispatch is held until it ends,
// so the refusal's throw is the one outcome; a piece that fails later reaches the task.
TEST(VhdxDisk, AnAsyncReadHasOneOutcomeWhenAPieceFailsAndAnotherIsRefused) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string path = QemuMade(dir, "t.vhdx", "subformat=dynamic,block_size=1M", "4M");
    QemuWrite(path, {"write -q -P 0x11 0 2M"});
    struct case_t {
        const char* name;
        bool firstFailsAtOnce;  // else it waits, and fails once the call returned
        int failures;           // what the task hears
        bool thrown;
    };
    const case_t cases[] = {
        {"the first piece failed before the second was refused", true, 0, true},
        {"the second piece was refused before the first failed", false, 0, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the browser and the disk, whose files keep a reference to it.
        boost::shared_ptr<io::io_async_task_t> waiting;
        filesys::filesys_browser_ptr_t browser = boost::make_shared<scripted_browser_t>(
            Utf8ToWide(dir.Path().string()), c.firstFailsAtOnce, waiting);
        auto disk = boost::make_shared<CVhdxDisk>();
        disk->DiskOpen(browser, Utf8ToWide(path));
        std::vector<char> buffer(2 * 4096);
        auto parent = boost::make_shared<testing::counting_parent_t>();
        // 8192 bytes around the 1 MiB border: 4096 in block 0, which is the scripted first piece,
        // and 4096 in block 1, which is refused.
        const std::string thrown = testsupport::FailureOf(
            [&] { disk->ReadAsync(kMiB - 4096, buffer.size(), buffer.data(), parent); });
        // In the second case the first piece fails only now, after the call has thrown. The caller
        // already has its outcome, so the task must not hear of this one.
        if (waiting) waiting->Failed(exc::runtime_exc_t("first piece failed"));
        waiting.reset();
        EXPECT_EQ(thrown != testsupport::kNoFailure, c.thrown) << thrown;
        EXPECT_EQ(parent->failed, c.failures);
        // Neither a completion nor a failure reaches the task in these cases; the exception is the
        // single outcome.
        EXPECT_EQ(parent->completed, 0);
    }
}

// A read whose one piece fails during the dispatch is told after it, without the disk's lock: the
// task may take the lock, even on the write side (told under the read side, it waited for itself).
TEST(VhdxDisk, AReadThatFailsAtOnceIsToldWithoutTheDisksLock) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string path = QemuMade(dir, "t.vhdx", "subformat=dynamic,block_size=1M", "4M");
    QemuWrite(path, {"write -q -P 0x11 0 2M"});
    boost::shared_ptr<io::io_async_task_t> waiting;
    filesys::filesys_browser_ptr_t browser =
        boost::make_shared<scripted_browser_t>(Utf8ToWide(dir.Path().string()), true, waiting);
    auto disk = boost::make_shared<CVhdxDisk>();
    disk->DiskOpen(browser, Utf8ToWide(path));
    // Answers its failure by resizing the disk, which takes the lock for writing. Told while the
    // reading thread still held that lock, it would not return.
    struct locking_parent_t : io::disk::IAsyncIoTask {
        CVhdxDisk* disk = nullptr;
        int failed = 0;
        std::string resized;
        void Complete() override {}
        void Failed(const std::exception&) override {
            ++failed;
            // The write side of the disk's lock: the same size changes nothing.
            resized = testsupport::FailureOf([&] { disk->Resize(disk->GetDiskSize()); });
        }
    };
    const auto parent = boost::make_shared<locking_parent_t>();
    parent->disk = disk.get();
    std::vector<char> buffer(4096);
    // The failed piece does not make the call throw, since no piece was refused. It is the task
    // that hears of it, once.
    EXPECT_EQ(testsupport::FailureOf([&] { disk->ReadAsync(0, buffer.size(), buffer.data(), parent); }),
              testsupport::kNoFailure);
    EXPECT_EQ(parent->failed, 1);
    // The resize from inside the notification went through, so the lock was free at that moment.
    EXPECT_EQ(parent->resized, testsupport::kNoFailure);
}

// One thread reads asynchronously while the other writes and flushes. The contents are not
// compared: what counts is that each read has one outcome and that qemu finds the image sound.
TEST(VhdxDiskThreads, AsynchronousReadsCompleteOnceBesideWritesAndFlushes) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx");
    const std::string path = QemuMade(dir, "t.vhdx", "subformat=dynamic,block_size=1M", "32M");
    auto disk = Open(path, false);
    std::thread reader([&] {
        // Each thread has its own generator, so they share no state but the disk.
        std::mt19937 random(7);
        std::vector<char> buffer(65536);
        for (int i = 0; i < 300; ++i) {
            auto parent = boost::make_shared<testing::counting_parent_t>();
            // One of the 512 positions of 64 KiB on the 32M disk. The buffer can be used again
            // because the next line requires the read to be over.
            disk->ReadAsync(random() % (32 * 16) * 65536, buffer.size(), buffer.data(), parent);
            ASSERT_EQ(1, parent->Outcomes()) << i;
            ASSERT_EQ(0, parent->failed) << parent->failure;
        }
    });
    std::mt19937 random(11);
    const std::string page(4096, 'w');
    for (int i = 0; i < 300; ++i) {
        // A page among 8192. At first most of these writes need a new block, so the table changes
        // while the other thread reads.
        disk->DiskWrite(random() % (32 * 256) * 4096, page.data(), page.size());
        // Flushes at 0, 20, 40 and so on, 15 in all, so that they fall between the reads as well.
        if (i % 20 == 0) disk->Flush();
    }
    // The reader has to be finished before the disk is closed, or its remaining reads would fail
    // on a closed disk.
    reader.join();
    disk->Close();
    ExpectDiskQemuClean(path);
}

}  // namespace
}  // namespace disklib::vhdx
