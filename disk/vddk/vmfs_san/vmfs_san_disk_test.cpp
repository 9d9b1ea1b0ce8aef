/*
 * Runs the disk against two image files that play the SAN's LUNs and compares the bytes with a
 * string built from the same data. SanFixture writes the images, a block map over both and the
 * specification. AsyncFixture adds devices that hold their reads until the test ends them, which
 * puts the order of completions and failures in the test's hands. Further tests use real
 * asynchronous devices, a device that records its synchronous reads, and the table of disk kinds.
 */
#include "disk/vddk/vmfs_san/vmfs_san_disk.h"

#include <gtest/gtest.h>

#include <fstream>

#include "disk/core/disk_kinds.h"
#include "disk/core/testing/disk_fakes.h"
#include "disk/core/waitable_async_io_task.h"
#include "disk/ctk/testing/cursor_fakes.h"
#include "disk/vddk/vmfs_san/testing/vmfs_test_util.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "threads/synch/held_locks.h"

namespace {

using namespace disklib::vmfs_san;

constexpr uint64_t kMiB = 1 << 20;
const std::string kLvidOne = "0102030405060708090a0b0c0d0e0f10";
const std::string kLvidTwo = "a1a2a3a4a5a6a7a8a9aaabacadaeafb0";

// Opened with in and out together: out alone would empty the file, and these bytes go into an
// image that already exists.
void WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Two LUNs with a VMFS volume each and data from 3 MiB on, a block map over both, and the bytes
// the virtual disk must read as.
struct SanFixture {
    // Lays out both images alike: 8 MiB long, a volume header at 2 MiB and random data from 3 to 7
    // MiB. The seeds differ, so bytes from the wrong device do not match.
    SanFixture() : dir("vmfsdisk") {
        for (auto [name, lvid, seed] :
             {std::tuple{"one.img", kLvidOne, 1u}, std::tuple{"two.img", kLvidTwo, 2u}}) {
            const std::string path = vmfstest::NewImage(dir, name, 8 * kMiB, vmfstest::kGptVmfs);
            vmfstest::Make({"header", path, std::to_string(2 * kMiB), lvid, "6", "0", name, "1"});
            const std::string data = disktest::RandomBytes(4 * kMiB, seed);
            WriteAt(path, 3 * kMiB, data);
            luns.push_back(path);
            // Padded in front so that an index into the string is an offset on the LUN. The
            // padding is not what the image holds there, so only offsets from 3 MiB on can be
            // compared.
            lunData.push_back(std::string(3 * kMiB, '\0') + data);
        }
        mapPath = dir / "map.bin";
        // Disk of 64 KiB in 4 KiB blocks. One: 2 blocks at 8192 from LUN 4 MiB. Two: 3 blocks at
        // 16384 from LUN 5 MiB + 513 (unaligned), and a run at 8192 again that must be ignored.
        vmfstest::Make({"blockmap", mapPath, "65536", "4096", kLvidOne + ":2,8192,4194304",
                        kLvidTwo + ":3,16384,5243393;1,8192,6291456"});
        // The disk holds zeros to 8192, the first LUN's blocks to 16384, the second's to 28672
        // (16384 + 3 * 4096) and zeros to 65536. The second run at 8192 is left out because the
        // constructor keeps the first run it meets for a start.
        expected.assign(65536, '\0');
        expected.replace(8192, 8192, lunData[0].substr(4194304, 8192));
        expected.replace(16384, 12288, lunData[1].substr(5243393, 12288));
    }
    // The LUNs are listed in the opposite order to the block map's extents, so the right bytes
    // come back only if devices are matched by LVID and not by position.
    SVmfsSanSpec Spec(bool async = false) const {
        return ParseVmfsSanSpec("vmfssan://<vmfssan path=\"" + mapPath + "\" isAsyncRwModeEnabled=\"" +
                                (async ? "true" : "false") + "\"><datastoreExtents><extent name=\"" +
                                luns[1] + "\"/><extent name=\"" + luns[0] +
                                "\"/></datastoreExtents></vmfssan>");
    }
    CVmfsSanDisk::ptr_t Open(uint32_t sectorSize = 512) const {
        return CVmfsSanDisk::Create(
            Spec(), [](const std::string& name) { return vmfstest::OpenImage(name); },
            [sectorSize](const std::string& name, bool async) {
                return boost::make_shared<disklib::lin::CDeviceFile>(name, true, 8 * kMiB, sectorSize, async);
            });
    }

    testsupport::TempDir dir;
    std::vector<std::string> luns, lunData;
    std::string mapPath, expected;
};

std::string ReadDisk(io::disk::disk_t& disk, uint64_t offset, size_t size) {
    // Filled with a byte other than zero, so a hole passes only if the disk writes its zeros.
    std::string bytes(size, '\x7f');
    disk.Read(offset, size, bytes.data());
    return bytes;
}

TEST(VmfsSanDisk, ReadsTheRunsFromBothDevices) {
    SanFixture f;
    for (uint32_t sectorSize : {512u, 4096u}) {
        const auto disk = f.Open(sectorSize);
        struct Case {
            const char* name;
            uint64_t offset;
            size_t size;
        };
        // Runs cover 8192 to 28672. The second case takes 4096 bytes of hole and 4096 of the first
        // run; the third takes exactly the two runs; the fourth starts at LUN 5243394, off a
        // sector border at both sizes.
        const Case cases[] = {
            {"a hole", 0, 8192},
            {"into the first run", 4096, 8192},
            {"over runs on both devices", 8192, 20480},
            {"one unaligned byte", 16385, 1},
            {"past the last run", 28672, 36864},
            {"the whole disk", 0, 65536},
        };
        for (const Case& c : cases)
            EXPECT_EQ(ReadDisk(*disk, c.offset, c.size), f.expected.substr(c.offset, c.size))
                << c.name << " at sector size " << sectorSize;
        // An empty read at the very end is in range, unlike the 1-byte read there in the next
        // test.
        EXPECT_EQ(ReadDisk(*disk, 65536, 0), "");
    }
}

TEST(VmfsSanDisk, RefusesWhatItCannotDo) {
    SanFixture f;
    const auto disk = f.Open();
    char byte = 0;
    const std::string beyond = testsupport::FailureOf([&] { disk->Read(65536, 1, &byte); });
    EXPECT_NE(beyond.find("Data size or offset is greater than disk size [65536]."), std::string::npos)
        << beyond;
    EXPECT_NE(
        beyond.find(
            "CVmfsSanDisk::ReadImpl(stream_pos_t, size_t, void*, "
            "disklib::vmfs_san::async::CVmfsAsyncReadAggregatorPtr) failed. Start offset: [65536], data "
            "size: [1]."),
        std::string::npos)
        << beyond;
    // One more than kMaxReadSize. The buffer is a single byte, so the refusal has to come before
    // the buffer is cleared.
    EXPECT_NE(testsupport::FailureOf([&] {
                  disk->Read(0, 0xfffffc00, &byte);
              }).find("Data size is out of valid range."),
              std::string::npos);
    EXPECT_EQ(testsupport::FailureOf([&] { disk->Write(0, 1, &byte); }),
              "virtual void disklib::vmfs_san::CVmfsSanDisk::Write(stream_pos_t, size_t, const void*) is not "
              "supported.");
    EXPECT_EQ(testsupport::FailureOf([&] { disk->Resize(1); }),
              "virtual void disklib::vmfs_san::CVmfsSanDisk::Resize(stream_size_t) is not supported.");
    EXPECT_EQ(disk->GetLogicalSectorSize(), 512u);
    EXPECT_EQ(disk->GetDiskSize(), 65536u);
    EXPECT_FALSE(disk->IsAsyncIoEnabled());
    EXPECT_TRUE(disk->TryCreateUnaccountedChangesMatrix({})->empty());

    const auto task = boost::make_shared<disktest::RecordingTask>();
    std::string bytes(20480, '\0');
    // The asynchronous entry also works on a disk opened for synchronous reads. The outcome is
    // checked without waiting, so the task must have been told by the time the call returns.
    disk->ReadAsync(8192, bytes.size(), bytes.data(), task);
    EXPECT_EQ(task->outcomes, std::vector<std::string>{"complete"});
    EXPECT_EQ(bytes, f.expected.substr(8192, 20480));
}

TEST(VmfsSanDisk, TrackerMarksTheBlocksRunsTouch) {
    SanFixture f;
    const auto cursor = f.Open()->TryCreateTracker(65536, 4096, {}, {});
    // The outer numbers are the first block and the one after the last; the middle one is 1 for
    // run blocks and 2 for holes. Runs from 8192 to 28672 in 4096-byte blocks give blocks 2 to 6,
    // with holes at 0 to 1 and 7 to 15. The empty specification leads to the bitmap tracker.
    EXPECT_EQ(ctktest::Walk(*cursor), "{0,2,2} {2,1,3} {3,1,4} {4,1,5} {5,1,6} {6,1,7} {7,2,16}");
}

TEST(VmfsSanDisk, SpecificationErrorsNameThePath) {
    SanFixture f;
    EXPECT_FALSE(
        ParseVmfsSanSpec("vmfssan://<vmfssan path=\"" + f.mapPath + "\"><datastoreExtents/></vmfssan>")
            .isAsyncRwModeEnabled)
        << "asynchronous I/O is off unless asked for";
    EXPECT_TRUE(f.Spec(true).isAsyncRwModeEnabled);
    EXPECT_EQ(f.Spec().extents, (std::vector<std::string>{f.luns[1], f.luns[0]}));
    EXPECT_TRUE(IsVmfsSanPath("VmfsSan://<x/>"));
    EXPECT_TRUE(IsVmfsSanType("VMFSSAN"));
    struct Case {
        std::string path;
        std::string failure;
    };
    // After the wrong scheme, each path lacks one thing the parser needs: the path attribute, the
    // extent list, an extent's name, the map file itself.
    const std::vector<Case> cases = {
        {"file://<vmfssan/>", "Invalid VmfsSan path: 'file://<vmfssan/>'."},
        {"vmfssan://<vmfssan><datastoreExtents/></vmfssan>", "path"},
        {"vmfssan://<vmfssan path=\"" + f.mapPath + "\"/>", "datastoreExtents"},
        {"vmfssan://<vmfssan path=\"" + f.mapPath +
             "\"><datastoreExtents><extent/></datastoreExtents></vmfssan>",
         "name"},
        {"vmfssan://<vmfssan path=\"" + f.dir / "missing" + "\"><datastoreExtents/></vmfssan>",
         "Cannot open the block map"},
    };
    for (const Case& c : cases) {
        const std::string failure = testsupport::FailureOf([&] { ParseVmfsSanSpec(c.path); });
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_NE(failure.find("DiskLib: failed to parse vmfs san path '" + c.path + "'."), std::string::npos)
            << failure;
    }
}

}  // namespace

namespace {

// An extent device whose asynchronous reads wait until the test ends them, or fail at once when told.
class HeldDevice : public disklib::lin::CDeviceFile {
public:
    explicit HeldDevice(const std::string& path) : CDeviceFile(path, true, 8 * kMiB, 512, true) {}
    using CDeviceFile::ReadAsync;
    // Receives the pieces that ReadChunk issues. refuse throws before the task is touched, the
    // path that ends in NotStarted; failAtOnce fails the task inside the call, while ReadRuns may
    // still have pieces to issue.
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override {
        if (refuse) throw exc::runtime_exc_t("device refused the read");
        if (failAtOnce) {
            task->Failed(exc::runtime_exc_t("device read failed at " + std::to_string(offset)));
            return;
        }
        held.push_back({offset, size, buffer, task});
    }
    // Ends the held reads: with the device's bytes, or failed.
    void Release(bool fail) {
        // The tasks told here must not start another read on this device: a push_back into held
        // would invalidate the loop.
        for (const auto& read : held) {
            if (fail) {
                read.task->Failed(exc::runtime_exc_t("late failure"));
                continue;
            }
            // The bytes must be in place before Complete, since an unaligned piece still has to be
            // copied from its sub-task's buffer to the caller's.
            Read(read.offset, read.size, read.buffer);
            read.task->Complete();
        }
        held.clear();
    }
    struct SHeld {
        uint64_t offset;
        size_t size;
        void* buffer;
        io::disk::IAsyncIoTask::ptr_t task;
    };
    std::vector<SHeld> held;
    bool failAtOnce = false;
    bool refuse = false;
};

struct AsyncFixture : SanFixture {
    // The base class is built first, so the images and Spec are ready here. The opener compares
    // names to tell the devices apart, whatever order they are opened in.
    AsyncFixture() {
        disk = CVmfsSanDisk::Create(
            Spec(true), [](const std::string& name) { return vmfstest::OpenImage(name); },
            [this](const std::string& name, bool) {
                auto device = boost::make_shared<HeldDevice>(name);
                (name == luns[0] ? one : two) = device;
                return device;
            });
    }
    boost::shared_ptr<HeldDevice> one, two;
    CVmfsSanDisk::ptr_t disk;
};

TEST(VmfsSanDiskAsync, ToldOnceAfterEveryPieceHasEnded) {
    struct Case {
        const char* name;
        bool oneFailsAtOnce, twoFailsAtOnce, twoRefuses, releaseOneFailed;
        std::string outcome;
        size_t alreadySignaledLines;
    };
    // The read of 8192 to 28672 makes two pieces: 8192 bytes at LUN 4194304, already aligned, and
    // 12288 bytes at LUN 5243393, which the device sees as starting at 5243392. That is the number
    // in the second device's message. The first failure is the one told; a further failing piece
    // adds only a log line.
    const Case cases[] = {
        {"both complete", false, false, false, false, "complete", 0},
        {"second fails, first completes later", false, true, false, false,
         "failed: device read failed at 5243392", 0},
        {"both fail", true, true, false, false, "failed: device read failed at 4194304", 1},
        {"second refuses while the first runs", false, false, true, false, "failed: device refused the read",
         0},
        {"first fails late after the second failed", false, true, false, true,
         "failed: device read failed at 5243392", 1},
    };
    for (const Case& c : cases) {
        AsyncFixture f;
        ASSERT_TRUE(f.disk->IsAsyncIoEnabled());
        f.one->failAtOnce = c.oneFailsAtOnce;
        f.two->failAtOnce = c.twoFailsAtOnce;
        f.two->refuse = c.twoRefuses;
        logging::log_capture_t log;
        const auto task = boost::make_shared<disktest::RecordingTask>();
        std::string bytes(20480, '\x7f');
        f.disk->ReadAsync(8192, bytes.size(), bytes.data(), task);
        // In the one case where the first piece fails at once the second does too, so nothing is
        // left running and the task has already been told.
        if (!c.oneFailsAtOnce) {
            EXPECT_TRUE(task->outcomes.empty()) << c.name << ": nothing is told while a piece still runs";
            f.one->Release(c.releaseOneFailed);
        }
        f.two->Release(false);
        ASSERT_EQ(task->outcomes.size(), 1u) << c.name;
        // Text added while the exception was passed on starts on a new line, so the first line is
        // the device's own message.
        EXPECT_EQ(task->outcomes[0].substr(0, task->outcomes[0].find('\n')), c.outcome) << c.name;
        EXPECT_EQ(log.CountLinesWith("VMFS read subtask failed. Read aggregator already signaled."),
                  c.alreadySignaledLines)
            << c.name;
        EXPECT_EQ(log.CountLinesWith("finalized unexpectedly"), 0u) << c.name;
        if (c.outcome == "complete") {
            EXPECT_EQ(bytes, f.expected.substr(8192, 20480));
        }
        // Only a refusal reaches ReadAsync as an exception; a failure given to the task does not
        // pass through that log line.
        if (c.twoRefuses) {
            EXPECT_EQ(
                log.CountLinesWith(
                    "Failed to queue async read from VMFS SAN disk at offset '8192', data size '20480'"),
                1u);
        }
    }
}

// Records each outcome with the marked locks its thread held while it was told; a Complete may throw.
class LockRecordingTask : public io::disk::IAsyncIoTask {
public:
    explicit LockRecordingTask(bool completeThrows) : m_completeThrows(completeThrows) {}
    void Complete() override {
        // Recorded before the throw, so a refused Complete still leaves its entry, and the Failed
        // that follows makes a second one.
        told.push_back("complete [" + synch::DescribeHeldLocks() + "]");
        if (m_completeThrows) throw exc::runtime_exc_t("the task refused its bytes");
    }
    void Failed(const std::exception& e) override {
        const std::string what = e.what();
        told.push_back("failed: " + what.substr(0, what.find('\n')) + " [" + synch::DescribeHeldLocks() +
                       "]");
    }
    std::vector<std::string> told;

private:
    bool m_completeThrows;
};

// The task is told after the read's own lock: a task that takes locks or waits for another thread
// there holds nothing of the read's.
TEST(VmfsSanDiskAsync, TheTaskIsToldWithoutTheReadsLock) {
    struct Case {
        const char* name;
        uint64_t offset;
        bool failAtOnce, completeThrows;
        std::vector<std::string> told;
    };
    // Empty brackets mean that no marked lock was held. At 8192 the 4096 bytes lie in the first
    // device's run, so the second device is not asked; at 0 neither is.
    const Case cases[] = {
        {"holes only, told inside the call", 0, false, false, {"complete []"}},
        {"told by the device's completion", 8192, false, false, {"complete []"}},
        {"a piece failed", 8192, true, false, {"failed: device read failed at 4194304 []"}},
        {"a Complete that throws turns into a Failed",
         8192,
         false,
         true,
         {"complete []", "failed: the task refused its bytes []"}},
    };
    for (const Case& c : cases) {
        AsyncFixture f;
        f.one->failAtOnce = c.failAtOnce;
        f.two->failAtOnce = c.failAtOnce;
        const auto task = boost::make_shared<LockRecordingTask>(c.completeThrows);
        std::string bytes(4096, '\x7f');
        f.disk->ReadAsync(c.offset, bytes.size(), bytes.data(), task);
        f.one->Release(false);
        f.two->Release(false);
        EXPECT_EQ(task->told, c.told) << c.name;
    }
}

TEST(VmfsSanDiskAsync, HolesAndUnalignedPieces) {
    AsyncFixture f;
    const auto task = boost::make_shared<disktest::RecordingTask>();
    std::string bytes(8192, '\x7f');
    f.disk->ReadAsync(0, bytes.size(), bytes.data(), task);
    EXPECT_EQ(task->outcomes, std::vector<std::string>{"complete"}) << "holes only: told inside the call";
    EXPECT_EQ(bytes, std::string(8192, '\0'));
    EXPECT_TRUE(f.one->held.empty() && f.two->held.empty());

    // One unaligned byte of the second device's run, between zeros of a hole and bytes of the first run.
    const auto second = boost::make_shared<disktest::RecordingTask>();
    // The request ends at 22288: 4096 bytes from the first run, then 5904 from the second. The
    // latter start at LUN 5243393, so the device is asked for (1 + 5904 + 511) / 512 * 512 = 6144
    // bytes at 5243392.
    std::string span(10000, '\x7f');
    f.disk->ReadAsync(12288, span.size(), span.data(), second);
    ASSERT_EQ(f.two->held.size(), 1u);
    EXPECT_EQ(f.two->held[0].offset % 512, 0u);
    f.one->Release(false);
    f.two->Release(false);
    EXPECT_EQ(second->outcomes, std::vector<std::string>{"complete"});
    EXPECT_EQ(span, f.expected.substr(12288, 10000));

    const auto beyond = boost::make_shared<disktest::RecordingTask>();
    // The range error that Read throws comes through the task here.
    f.disk->ReadAsync(65536, 1, bytes.data(), beyond);
    ASSERT_EQ(beyond->outcomes.size(), 1u);
    EXPECT_NE(beyond->outcomes[0].find("Data size or offset is greater than disk size [65536]."),
              std::string::npos);
}

}  // namespace

namespace {

// Devices with the native asynchronous I/O: pieces end on the engine's threads.
TEST(VmfsSanDiskAsync, RealAsynchronousDevicesDeliverTheBytes) {
    SanFixture f;
    const auto disk = CVmfsSanDisk::Create(
        f.Spec(true), [](const std::string& name) { return vmfstest::OpenImage(name); },
        [](const std::string& name, bool async) {
            return boost::make_shared<disklib::lin::CDeviceFile>(name, true, 8 * kMiB, 512, async);
        });
    ASSERT_TRUE(disk->IsAsyncIoEnabled());
    struct Request {
        uint64_t offset;
        size_t size;
        std::string bytes;
        boost::shared_ptr<io::disk::CWaitableAsyncIoTask> task;
    };
    std::vector<Request> requests;
    // The starts lie in the first hole, on and off a block border of the first run, and inside the
    // second run. The requests end at 65436, in the last hole, so they also cover the runs after
    // their start.
    for (uint64_t offset : {0u, 4096u, 8192u, 12289u, 16385u, 20000u})
        requests.push_back(
            {offset, 65536 - offset - 100, {}, boost::make_shared<io::disk::CWaitableAsyncIoTask>()});
    // The reads are all started before the first wait, so several can be under way at once. The
    // vector no longer grows here, so the buffers stay where the devices write.
    for (Request& r : requests) {
        r.bytes.assign(r.size, '\x7f');
        disk->ReadAsync(r.offset, r.size, r.bytes.data(), r.task);
    }
    for (Request& r : requests) {
        r.task->Wait();
        EXPECT_EQ(r.bytes, f.expected.substr(r.offset, r.size)) << r.offset;
    }
}

}  // namespace

namespace {

// Records the synchronous device reads.
class CountingDevice : public disklib::lin::CDeviceFile {
public:
    CountingDevice(const std::string& path, uint32_t sectorSize)
        : CDeviceFile(path, true, 8 * kMiB, sectorSize, false) {}
    using CDeviceFile::Read;
    void Read(io::stream_pos_t offset, size_t size, void* buffer) override {
        reads.push_back(std::to_string(offset) + "+" + std::to_string(size));
        CDeviceFile::Read(offset, size, buffer);
    }
    std::vector<std::string> reads;
};

TEST(VmfsSanDisk, ReadsOnlyTheSectorsAPieceNeeds) {
    SanFixture f;
    for (uint32_t sectorSize : {512u, 4096u}) {
        std::vector<boost::shared_ptr<CountingDevice>> devices;
        const auto disk = CVmfsSanDisk::Create(
            f.Spec(), [](const std::string& name) { return vmfstest::OpenImage(name); },
            [&](const std::string& name, bool) {
                // The constructor opens devices in the order of the block map's extents, so
                // devices[1] is the LUN of the second LVID.
                devices.push_back(boost::make_shared<CountingDevice>(name, sectorSize));
                return devices.back();
            });
        ASSERT_EQ(devices.size(), 2u);
        ReadDisk(*disk, 0, 8192);
        EXPECT_TRUE(devices[0]->reads.empty() && devices[1]->reads.empty()) << "a hole touches no device";
        // Disk 16384 is LUN 5 MiB + 513 of the second device.
        EXPECT_EQ(ReadDisk(*disk, 16384, 1), f.expected.substr(16384, 1));
        // LUN 5243393 rounds down to 5243392 with 512-byte sectors and to 5242880 with 4096-byte
        // ones; a single sector is then enough.
        const uint64_t sectorStart = (5 * kMiB + 513) / sectorSize * sectorSize;
        EXPECT_EQ(devices[1]->reads,
                  std::vector<std::string>{std::to_string(sectorStart) + "+" + std::to_string(sectorSize)});
    }
}

TEST(VmfsSanDisk, TheDiskOpenerHandsVmfsSanPathsHere) {
    // The table of kinds outlives this test, so its entry is kept and put back at the end.
    const disklib::SDiskKind before = disklib::GetDiskKind(disklib::EDiskKind::VmfsSan);
    RegisterVmfsSanDiskKind();
    const disklib::SDiskKind kind = disklib::GetDiskKind(disklib::EDiskKind::VmfsSan);
    EXPECT_TRUE(kind.isPath("VMFSSAN://<vmfssan/>"));
    EXPECT_FALSE(kind.isPath("emulated://<x/>"));
    EXPECT_TRUE(kind.isType("VmfsSan"));
    const std::string failure = testsupport::FailureOf([&] { kind.open("vmfssan://<other/>", true); });
    EXPECT_NE(failure.find("DiskLib: failed to parse vmfs san path 'vmfssan://<other/>'."), std::string::npos)
        << failure;
    // An empty isPath means that there was no entry to put back.
    if (before.isPath)
        disklib::SetDiskKind(disklib::EDiskKind::VmfsSan, before);
    else
        disklib::ResetDiskKind(disklib::EDiskKind::VmfsSan);
}

}  // namespace
