#include "disk/emulation/disk_emulator_impl.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <thread>

#include "disk/ctk/testing/cursor_fakes.h"
#include "disk/emulation/emulated_mbr_disk.h"
#include "disk/emulation/testing/emulation_test_util.h"
#include "io/output/cout_multiplexor.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace {

using disklib::emulation::disk::CDiskCollection;
using disklib::emulation::disk::CDiskEmulatorImpl;
using disktest::FakeAsyncDisk;
using disktest::FakeDisk;
using disktest::RecordingTask;

// Piece A [0, 1024), a gap, piece B [2048, 3072) (asynchronous), and a tail up to 4096.
struct EmulatorFixture {
    EmulatorFixture() {
        collection->AddDisk(0, a);
        collection->AddDisk(2048, b);
    }
    boost::shared_ptr<CDiskEmulatorImpl> Make(bool async = true) {
        return boost::make_shared<CDiskEmulatorImpl>(collection, nullptr, 4096, async, 512);
    }
    boost::shared_ptr<FakeDisk> a = boost::make_shared<FakeDisk>(1024, "A");
    boost::shared_ptr<FakeAsyncDisk> b = boost::make_shared<FakeAsyncDisk>(1024);
    boost::shared_ptr<CDiskCollection> collection = boost::make_shared<CDiskCollection>();
};

TEST(DiskEmulator, ReadsPiecesAndZerosWithEitherCall) {
    EmulatorFixture f;
    const auto emulator = f.Make();
    const std::string aBytes = f.a->bytes, bBytes = f.b->inner.bytes;
    struct Case {
        const char* name;
        uint64_t offset;
        size_t size;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"inside a piece", 100, 50, aBytes.substr(100, 50)},
        {"inside the gap", 1100, 100, std::string(100, '\0')},
        {"across a piece, the gap and the next piece", 1000, 1100,
         aBytes.substr(1000) + std::string(1024, '\0') + bBytes.substr(0, 52)},
        {"the last piece into the tail", 3000, 1096, bBytes.substr(952) + std::string(1024, '\0')},
        {"the last byte", 4095, 1, std::string(1, '\0')},
        {"nothing", 4096, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(emulationtest::ReadBytes(*emulator, c.offset, c.size), c.expected) << c.name;
        std::string bytes(c.size, '\x7f');
        const auto task = boost::make_shared<RecordingTask>();
        emulator->ReadAsync(c.offset, c.size, bytes.data(), task);
        EXPECT_EQ(task->outcomes, std::vector<std::string>{"complete"}) << c.name;
        EXPECT_EQ(bytes, c.expected) << c.name << " (asynchronous)";
    }
    EXPECT_NE(std::find(f.b->inner.calls.begin(), f.b->inner.calls.end(), "ReadAsync(0,52)"),
              f.b->inner.calls.end())
        << "an asynchronous piece is read asynchronously";
}

TEST(DiskEmulator, RefusesRequestsBeyondTheDiskAndDropsWritesToGaps) {
    EmulatorFixture f;
    const auto emulator = f.Make();
    std::string buffer(8, '\0');
    struct Case {
        uint64_t offset;
        size_t size;
    };
    for (const Case& c : {Case{4095, 2}, Case{4096, 1}, Case{UINT64_MAX, 2}, Case{0, 4097}}) {
        EXPECT_EQ(testsupport::FailureOf([&] { emulator->Read(c.offset, c.size, buffer.data()); }),
                  "Attempted to read beyond the disk boundary");
        EXPECT_EQ(testsupport::FailureOf([&] { emulator->Write(c.offset, c.size, buffer.data()); }),
                  "Attempted to write beyond the disk boundary");
        const auto task = boost::make_shared<RecordingTask>();
        EXPECT_NO_THROW(emulator->ReadAsync(c.offset, c.size, buffer.data(), task));
        EXPECT_EQ(task->outcomes,
                  std::vector<std::string>{"failed: Attempted to read beyond the disk boundary"});
    }
    EXPECT_TRUE(f.a->calls.empty());

    emulator->Write(1024, 1024, std::string(1024, 'w').data());
    EXPECT_TRUE(f.a->calls.empty());
    EXPECT_EQ(emulationtest::ReadBytes(*emulator, 1024, 1024), std::string(1024, '\0'));
    emulator->Write(1020, 8, "12345678");
    EXPECT_EQ(f.a->bytes.substr(1020), "1234");

    const auto off = f.Make(false);
    const auto task = boost::make_shared<RecordingTask>();
    EXPECT_NO_THROW(off->ReadAsync(0, 8, buffer.data(), task));
    EXPECT_EQ(task->outcomes, std::vector<std::string>{"failed: Async I/O is not enabled"});
}

TEST(DiskCollection, AcceptsTouchingPiecesAndRefusesOverlap) {
    CDiskCollection collection;
    collection.AddDisk(1024, boost::make_shared<FakeDisk>(1024));
    collection.AddDisk(0, boost::make_shared<FakeDisk>(1024));
    collection.AddDisk(2048, boost::make_shared<FakeDisk>(1024));
    for (uint64_t offset : {1023ull, 2047ull, 1024ull, 0ull})
        EXPECT_EQ(
            testsupport::FailureOf([&] { collection.AddDisk(offset, boost::make_shared<FakeDisk>(2)); }),
            "Cannot aggregate overlapping disks")
            << offset;
    EXPECT_EQ(testsupport::FailureOf([&] { collection.AddDisk(1024, boost::make_shared<FakeDisk>(0)); }),
              "Cannot aggregate overlapping disks")
        << "an empty piece must not replace the one at its offset";
    EXPECT_NE(testsupport::FailureOf([&] {
                  collection.AddDisk(UINT64_MAX - 1, boost::make_shared<FakeDisk>(4));
              }).find("passes the end of the address space"),
              std::string::npos);
    const auto [first, last] = collection.FindOverlapping(1000, 1100);
    EXPECT_EQ(std::distance(first, last), 3);
    EXPECT_EQ(first->first, 0u);
}

// A piece that holds its asynchronous reads until the test releases them.
class HeldAsyncDisk : public FakeAsyncDisk {
public:
    using FakeAsyncDisk::FakeAsyncDisk;
    void ReadAsync(io::stream_pos_t, size_t, void*, const io::disk::IAsyncIoTask::ptr_t& task) override {
        if (failAtOnce)
            task->Failed(exc::runtime_exc_t("sub-read failed"));
        else
            held.push_back(task);
    }
    std::vector<io::disk::IAsyncIoTask::ptr_t> held;
    bool failAtOnce = false;
};

TEST(DiskEmulator, AsyncReadThatFailsAfterQueuingIsReportedOnce) {
    for (bool subReadFailsFirst : {false, true}) {
        const auto held = boost::make_shared<HeldAsyncDisk>(1024);
        held->failAtOnce = subReadFailsFirst;
        const auto broken = boost::make_shared<FakeDisk>(1024, "broken");
        broken->readFailure = "piece failed";
        const auto collection = boost::make_shared<CDiskCollection>();
        collection->AddDisk(0, held);
        collection->AddDisk(1024, broken);
        const auto emulator = boost::make_shared<CDiskEmulatorImpl>(collection, nullptr, 2048, true, 512);
        const auto task = boost::make_shared<RecordingTask>();
        std::string buffer(2048, '\0');
        {
            logging::log_capture_t log;
            emulator->ReadAsync(0, 2048, buffer.data(), task);
            EXPECT_EQ(log.CountLinesWith(
                          "Failed to queue async read from emulated disk at offset '0', data size '2048'"),
                      1u);
        }
        for (const auto& sub : held->held)
            sub->Complete();
        held->held.clear();
        EXPECT_EQ(task->outcomes.size(), 1u);
        EXPECT_EQ(task->outcomes.at(0),
                  subReadFailsFirst ? "failed: sub-read failed" : "failed: piece failed");
    }
}

TEST(DiskEmulator, DefinedBlockMaskFollowsThePiecesMasks) {
    EmulatorFixture f;
    f.b->inner.mask = boost::make_shared<cnt::CBlocksBitMask>(1024, 512, false);
    f.b->inner.mask->SetBit(1, true);
    const auto mask = f.Make()->TryCreateDefinedBlockMask(512);
    std::string bits;
    for (uint64_t i = 0; i < mask->GetBlocksCount(); ++i)
        bits += mask->TestBit(i) ? '1' : '0';
    EXPECT_EQ(bits, "11000100") << "A has no mask: whole; B only its second block";
}

std::string Bits(const cnt::CBlocksBitMask::ptr_t& mask) {
    std::string bits;
    for (uint64_t i = 0; i < mask->GetBlocksCount(); ++i)
        bits += mask->TestBit(i) ? '1' : '0';
    return bits;
}

TEST(DiskEmulator, ChangeBlockDataMarksSkippedAreasAndGaps) {
    using ctktest::ScriptedCursor;
    const uint64_t b = 4096;
    // Piece A [0, 4b) with a sparse tracker: block 0 changed, 1-2 sparse, 3 changed; piece B
    // [6b, 8b) without a tracker; gaps [4b, 6b) and [8b, 10b).
    const auto a = boost::make_shared<FakeDisk>(4 * b, "A");
    a->cursor = boost::make_shared<ScriptedCursor>(
        std::vector<ScriptedCursor::step_t>{
            {io::ctk::kAreaChanged, 1}, {io::ctk::kAreaSparse, 3}, {io::ctk::kAreaChanged, 4}},
        b, true);
    const auto collection = boost::make_shared<CDiskCollection>();
    collection->AddDisk(0, a);
    collection->AddDisk(6 * b, boost::make_shared<FakeDisk>(2 * b, "B"));
    const auto output = boost::make_shared<io::CCoutMultiplexor>();
    struct Recorder : io::IStdInOutRedirector {
        void WriteMessage(const std::string& m) override { lines.push_back(m); }
        std::vector<std::string> lines;
    };
    const auto recorder = boost::make_shared<Recorder>();
    output->Register(recorder);
    const auto notifier = boost::make_shared<disklib::emulation::CEmulatedDiskIoNotifier>(output);
    const auto emulator = boost::make_shared<CDiskEmulatorImpl>(collection, notifier, 10 * b, false, 512);

    logging::log_capture_t log;
    const auto data = emulator->GetCbtData(b, {}, {});
    ASSERT_TRUE(data->available);
    EXPECT_EQ(Bits(data->sparseMask), "0110110011");
    EXPECT_EQ(Bits(data->dataMask), "1001001100");
    EXPECT_EQ(recorder->lines, std::vector<std::string>{"--asyncNtf:--vdisk_extent_info:0:8192"});
    EXPECT_EQ(log.CountLinesWith("Extent offset: 0, extent length: 16384, bytes skipped: 8192"), 1u);

    const auto cursor = emulator->TryCreateTracker(10 * b, b, {}, {});
    ASSERT_TRUE(cursor);
    EXPECT_EQ(ctktest::Walk(*cursor),
              "{0,1,1} {1,2,2} {2,2,3} {3,1,4} {4,2,5} {5,2,6} {6,1,7} {7,1,8} {8,2,9} {9,2,10}");
    EXPECT_EQ(log.CountLinesWith("[emulation] CBT data is already initialized"), 1u);
    EXPECT_EQ(emulator->GetCbtData(b, {}, {}), data);
}

TEST(DiskEmulator, ChangeBlockDataIgnoresPartBlocksAndIsAbsentWithoutTrackersOrGaps) {
    using ctktest::ScriptedCursor;
    const uint64_t b = 4096;
    // A piece at 512 whose first block is sparse covers no whole aligned block of the disk.
    const auto shifted = boost::make_shared<FakeDisk>(2 * b);
    shifted->cursor = boost::make_shared<ScriptedCursor>(
        std::vector<ScriptedCursor::step_t>{{io::ctk::kAreaSparse, 1}, {io::ctk::kAreaChanged, 2}}, b, true);
    const auto collection = boost::make_shared<CDiskCollection>();
    collection->AddDisk(0, boost::make_shared<FakeDisk>(512));
    collection->AddDisk(512, shifted);
    const auto data = boost::make_shared<CDiskEmulatorImpl>(collection, nullptr, 2 * b + 512, false, 512)
                          ->GetCbtData(b, {}, {});
    ASSERT_TRUE(data->available);
    EXPECT_EQ(Bits(data->sparseMask), "000");
    EXPECT_EQ(Bits(data->dataMask), "111");

    const auto whole = boost::make_shared<CDiskCollection>();
    whole->AddDisk(0, boost::make_shared<FakeDisk>(b));
    const auto plain = boost::make_shared<CDiskEmulatorImpl>(whole, nullptr, b, false, 512);
    EXPECT_FALSE(plain->TryCreateTracker(b, b, {}, {}));
    EXPECT_FALSE(plain->GetCbtData(b, {}, {})->available);
}

TEST(DiskEmulator, NotImplementedAndConstantAnswers) {
    EmulatorFixture f;
    const auto emulator = f.Make();
    EXPECT_EQ(testsupport::FailureOf([&] { emulator->Resize(1); }),
              "Method virtual void disklib::emulation::disk::CDiskEmulatorImpl::Resize(stream_size_t) is not "
              "implemented.");
    EXPECT_EQ(testsupport::FailureOf([&] { emulator->IsManualExpandRequired(); }),
              "Method virtual bool disklib::emulation::disk::CDiskEmulatorImpl::IsManualExpandRequired() is "
              "not implemented.");
    EXPECT_EQ(emulator->GetPath4Log(), "Disk emulator");
    EXPECT_EQ(emulator->GetPreReadBufSizeFor(1), emulator->GetPreReadBufSize());
    EXPECT_FALSE(emulator->TryCreateUnaccountedChangesMatrix({}));
}

// The boot record is read through a per-call bounce block, so unaligned reads from many threads
// do not share one.
TEST(DiskEmulator, ConcurrentUnalignedReadsOfTheBootRecordAgree) {
    const auto disk = disklib::emulation::CreateEmulatedMbrDisk(
        9,
        {{emulationtest::Content(emulationtest::MiB), emulationtest::MiB, emulationtest::MiB, 0x83, true},
         {},
         {},
         {}},
        nullptr, true, "", 0, 0, 512, 0);
    // Odd threads cross from the boot record into the gap after it.
    const std::string expected[2] = {emulationtest::ReadBytes(*disk, 446, 16),
                                     emulationtest::ReadBytes(*disk, 500, 24)};
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                std::string bytes(expected[t % 2].size(), '\0');
                disk->Read(t % 2 ? 500 : 446, bytes.size(), bytes.data());
                if (bytes != expected[t % 2]) ++mismatches[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
