// What a crash leaves of a VHD being written: runs of allocating writes, resizes (dynamic and fixed)
// and a creation are recorded at the system-call table, and every cut of each is replayed as a kill and as
// a power loss. Each image must open through our reader (read-only, then writable), hold every
// sector that a flush made durable, show in every sector only zeros or bytes some write gave that
// very sector, and read the same through qemu.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "disk/vhd/dyn_vhd_create.h"
#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/fixed_vhd_unit.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "logging/log_capture.h"
#include "posix/files/testing/crash_log.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhd::dyn {
namespace {

using posixtest::CCrashRecorder;
using posixtest::CCrashReplay;
using posixtest::crash_files_t;
using testsupport::FailureOf;
using testsupport::kNoFailure;

constexpr uint64_t kSector = 512;
constexpr size_t kNever = std::numeric_limits<size_t>::max();

// Sector s as write w gives it: the write's and the sector's numbers, then a pattern of both.
std::string Stamp(uint32_t w, uint64_t s) {
    std::string bytes(kSector, '\0');
    for (size_t i = 0; i < kSector; ++i)
        bytes[i] = static_cast<char>((w * 131 + s * 7 + i) & 0xFF);
    std::memcpy(bytes.data(), &w, sizeof(w));
    std::memcpy(bytes.data() + 4, &s, sizeof(s));
    return bytes;
}

struct write_t {
    uint32_t id;  // 1, 2, ... in the order they were made
    uint64_t firstSector;
    uint64_t sectors;
    size_t startCut;  // the cut from which the write's first system call may be in the file
};

// What a run did, in terms of cuts of its record.
struct run_model_t {
    std::vector<write_t> writes;
    // (cut, writes complete): after the cut, a flush had returned with that many writes done.
    std::vector<std::pair<size_t, size_t>> flushes;
    uint64_t oldSize = 0;
    uint64_t newSize = 0;        // the size after the resize (oldSize without one)
    size_t resizedCut = kNever;  // the resize had returned
    size_t createdCut = 0;       // the creation had returned (0: the image was there before)
    // Sectors that may hold anything until the resize returns: where a fixed image's footer moves
    // from, or to, the sector holds the footer meanwhile (the format has no other place for it).
    std::set<uint64_t> footerPlaces;

    size_t resizeCut = kNever;  // the resize was about to start
    // Nothing begun before the cut is still unflushed: no write, no resize.
    bool Settled(size_t cut) const {
        if (cut >= resizeCut && cut < resizedCut) return false;
        size_t started = 0;
        for (const write_t& w : writes)
            if (w.startCut <= cut) ++started;
        return FlushedWrites(cut) >= started;
    }
    size_t FlushedWrites(size_t cut) const {
        size_t done = 0;
        for (const auto& [at, count] : flushes)
            if (at <= cut) done = std::max(done, count);
        return done;
    }
};

class DynVhdCrash : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
    }

    static vhd_creation_spec_t FixedSpec(uint64_t capacity) {
        return vhd_creation_spec_t::MakeFixed(vhdtest::kTestId, capacity, 3, detail::CalcGeometry(capacity));
    }
    static vhd_creation_spec_t Spec(uint64_t capacity, uint64_t blockSize) {
        return vhd_creation_spec_t::MakeDynamic(vhdtest::kTestId, capacity, 3, detail::CalcGeometry(capacity),
                                                blockSize);
    }
    static vhd_unit_ptr_t Open(const std::filesystem::path& dir, const std::string& path, bool readOnly) {
        auto browser = boost::make_shared<filesys::host_file_browser_t>(dir.wstring(), readOnly);
        return OpenVhdUnit(browser, util::str_t(path).GetUtf16String());
    }
    // The write, stamped, through the unit; recorded in the model with the cut it starts at.
    static void StampedWrite(CCrashRecorder& recorder, run_model_t& model, const vhd_unit_ptr_t& unit,
                             uint64_t firstSector, uint64_t sectors) {
        const auto id = static_cast<uint32_t>(model.writes.size() + 1);
        std::string data;
        for (uint64_t s = firstSector; s < firstSector + sectors; ++s)
            data += Stamp(id, s);
        model.writes.push_back({id, firstSector, sectors, recorder.Mark("write")});
        ASSERT_EQ(unit->Write(firstSector * kSector, data.data(), static_cast<uint32_t>(data.size())),
                  data.size());
    }
    static void FlushAndMark(CCrashRecorder& recorder, run_model_t& model, const vhd_unit_ptr_t& unit) {
        recorder.Mark("flushing");
        unit->Flush();
        model.flushes.emplace_back(recorder.Mark("flush"), model.writes.size());
    }
    // The ordering costs a flush what it must and no write anything: every fsync of the run lies
    // inside a flush, two at most in each (the data, then the descriptions).
    static void ExpectFsyncsOnlyInFlushes(const CCrashRecorder& recorder) {
        bool inFlush = false;
        size_t inThisFlush = 0;
        for (const posixtest::crash_event_t& event : recorder.Events()) {
            if (event.kind == posixtest::crash_event_t::kMark) {
                inFlush = event.label == "flushing";
                inThisFlush = 0;
            } else if (event.kind == posixtest::crash_event_t::kSync) {
                EXPECT_TRUE(inFlush) << "an fsync outside a flush";
                EXPECT_LE(++inThisFlush, 2u);
            }
        }
    }

    // The whole disk through our reader, read-only; empty with the failure when it does not open.
    static std::string ReadOurs(const std::filesystem::path& dir, const std::string& path,
                                std::string& failure) {
        std::string bytes;
        failure = FailureOf([&] {
            const vhd_unit_ptr_t unit = Open(dir, path, true);
            bytes.assign(unit->GetSize(), 'x');
            if (unit->Read(0, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr) != bytes.size())
                throw std::runtime_error("short read");
        });
        return bytes;
    }
    std::string ReadQemu(const std::string& path) {
        const std::string raw = m_replay / "qemu.raw";
        std::filesystem::remove(raw);
        const auto converted = vhdtest::Qemu({"convert", "-f", "vpc", "-O", "raw", path, raw});
        EXPECT_EQ(converted.exitCode, 0) << converted.err;
        return vhdtest::ReadAll(raw);
    }

    // Every sector: zeros or a stamp a started write gave it, and no older than the last flushed write.
    static void ExpectSectors(const run_model_t& model, size_t cut, const std::string& disk,
                              const std::string& what) {
        const size_t flushed = model.FlushedWrites(cut);
        const uint64_t sectors = disk.size() / kSector;
        std::vector<uint32_t> lastFlushed(sectors, 0);
        std::vector<std::set<uint32_t>> allowed(sectors);
        for (const write_t& w : model.writes)
            for (uint64_t s = w.firstSector; s < w.firstSector + w.sectors && s < sectors; ++s) {
                if (w.startCut <= cut) allowed[s].insert(w.id);
                if (w.id <= flushed) lastFlushed[s] = w.id;
            }
        size_t bad = 0;
        for (uint64_t s = 0; s < sectors && bad < 4; ++s) {
            if (cut < model.resizedCut && model.footerPlaces.count(s) != 0) continue;
            const std::string_view sector(disk.data() + s * kSector, kSector);
            const bool zero = sector.find_first_not_of('\0') == std::string_view::npos;
            uint32_t w = 0;
            uint64_t named = 0;
            std::memcpy(&w, sector.data(), sizeof(w));
            std::memcpy(&named, sector.data() + 4, sizeof(named));
            const bool stamped = !zero && named == s && allowed[s].count(w) != 0 && sector == Stamp(w, s);
            const bool ok = lastFlushed[s] == 0 ? zero || stamped : stamped && w >= lastFlushed[s];
            if (!ok) {
                ++bad;
                ADD_FAILURE() << what << ": sector " << s << " holds "
                              << (zero ? std::string("zeros")
                                       : "write " + std::to_string(w) + "'s stamp of sector " +
                                             std::to_string(named))
                              << "; the last flushed write there is " << lastFlushed[s];
            }
        }
    }

    // The disk's size fits the cut, and its sectors the writes.
    static void ExpectDisk(const run_model_t& model, size_t cut, const std::string& disk,
                           const std::string& what) {
        const uint64_t size = disk.size();
        if (cut >= model.resizedCut)
            EXPECT_EQ(size, model.newSize) << what;
        else
            EXPECT_TRUE(size == model.oldSize || size == model.newSize) << what << ": size " << size;
        ExpectSectors(model, cut, disk, what);
    }

    // One image a crash left: it opens (after the creation returned), reads as the model allows,
    // qemu reads the same; a writable open leaves it sound and reading the same.
    void CheckImage(const run_model_t& model, size_t cut, const crash_files_t& files,
                    const std::string& what) {
        std::filesystem::remove_all(m_replay);
        std::filesystem::create_directories(m_replay);
        CCrashReplay::WriteTo(m_replay, files);
        const std::string path = (m_replay / "d.vhd").string();
        const bool created = cut >= model.createdCut;
        if (files.count("d.vhd") == 0) {
            EXPECT_FALSE(created) << what << ": the image is gone";
            return;
        }
        std::string failure;
        const std::string ours = ReadOurs(m_replay, path, failure);
        if (failure != kNoFailure) {
            // Only an unfinished creation may be refused.
            EXPECT_FALSE(created) << what << ": " << failure;
            return;
        }
        ExpectDisk(model, cut, ours, what + " (ours)");
        // qemu takes every sector of an allocated block as present, and the footer at offset 0 first;
        // we go by the sector bitmap and the footer at the end. Where a write or a resize was cut
        // short, the two may differ in what the model allows (the new or the old size, a sector not
        // flushed yet read as its data or as zeros); once everything begun was flushed they agree.
        const std::string theirs = ReadQemu(path);
        ExpectDisk(model, cut, theirs, what + " (qemu)");
        if (model.Settled(cut)) {
            EXPECT_TRUE(theirs == ours) << what << ": qemu reads otherwise";
        }

        logging::log_capture_t log;
        EXPECT_EQ(FailureOf([&] { Open(m_replay, path, false); }), kNoFailure) << what;
        auto file = vhdtest::HostFile(path);
        uint32_t footerSize = 0;
        EXPECT_EQ(FailureOf([&] { detail::vs_vhd_image_footer_t::Load(file, footerSize, false); }),
                  kNoFailure)
            << what << ": the writable open left no end footer";
        std::string again;
        const std::string reread = ReadOurs(m_replay, path, again);
        EXPECT_EQ(again, kNoFailure) << what;
        EXPECT_TRUE(reread == ours) << what << ": the writable open changed the data";
        const std::string theirsAfter = ReadQemu(path);
        ExpectDisk(model, cut, theirsAfter, what + " (qemu after the writable open)");
        // Even inside a resize's window the writable open settles on one size for both readers.
        EXPECT_EQ(theirsAfter.size(), reread.size()) << what << ": qemu and we read different sizes";
        if (model.Settled(cut)) {
            EXPECT_TRUE(theirsAfter == ours) << what << ": qemu reads otherwise after the writable open";
        }
    }

    // Every cut as a kill and as power losses (two seeds); an image seen already is not checked again.
    // The cut at the end, when everything the run did had returned, takes more power losses.
    void CheckEveryCut(const CCrashRecorder& recorder, const run_model_t& model) {
        const CCrashReplay replay(recorder);
        std::set<size_t> seen;
        const auto check = [&](size_t cut, const crash_files_t& files, const std::string& what) {
            // The same image is checked again where the model expects more of it.
            size_t started = 0;
            for (const write_t& w : model.writes)
                if (w.startCut <= cut) ++started;
            std::string all = std::to_string(cut >= model.createdCut) +
                              std::to_string(cut >= model.resizedCut) + "/" +
                              std::to_string(model.FlushedWrites(cut)) + "/" + std::to_string(started);
            for (const auto& [name, bytes] : files)
                all += name.string() + '\0' + std::string(bytes.begin(), bytes.end());
            if (!seen.insert(std::hash<std::string>()(all)).second) return;
            CheckImage(model, cut, files, what);
        };
        for (size_t cut = 0; cut <= replay.Size() && !HasFailure(); ++cut) {
            check(cut, replay.Kill(cut), "kill at " + std::to_string(cut));
            const uint64_t seeds = cut == replay.Size() ? 8 : 2;
            for (uint64_t seed = 1; seed <= seeds; ++seed)
                check(cut, replay.PowerLoss(cut, seed),
                      "power loss at " + std::to_string(cut) + " (seed " + std::to_string(seed) + ")");
        }
    }

    testsupport::TempDir m_run{"vhdcrash"};
    testsupport::TempDir m_replayDir{"vhdreplay"};
    std::filesystem::path m_replay = m_replayDir.Path() / "image";
    std::string m_path = m_run / "d.vhd";
};

// Random allocating writes (a sector, a piece, a whole block, a piece across two blocks) with a
// flush every one to three writes, into blocks of two sizes.
struct writes_case_t {
    uint64_t blockSize;
    // A cache of no room empties itself at every new bitmap: dirty ones go to the file between
    // flushes, after an fsync of their own.
    bool tinyCache;
};

class DynVhdCrashWrites : public DynVhdCrash, public testing::WithParamInterface<writes_case_t> {};

TEST_P(DynVhdCrashWrites, AllocatingWritesLeaveAnImageThatOpensWithEveryFlushedSector) {
    const writes_case_t& c = GetParam();
    const uint64_t capacity = 4 << 20;
    std::filesystem::remove(m_path);
    CreateDynamicVhd(m_path, Spec(capacity, c.blockSize));
    run_model_t model;
    model.oldSize = model.newSize = capacity;
    CCrashRecorder recorder(m_run.Path());
    const uint64_t cacheLimit = CDynVhdUnit::SetCacheLimit(c.tinyCache ? 1 : CDynVhdUnit::kCacheLimit);
    {
        posix::CScopedSysCalls scoped(recorder);
        vhd_unit_ptr_t unit = Open(m_run.Path(), m_path, false);
        std::mt19937_64 random(c.blockSize);
        const uint64_t perBlock = c.blockSize / kSector;
        const uint64_t total = capacity / kSector;
        int untilFlush = 1;
        for (int i = 0; i < 10; ++i) {
            uint64_t first = 0;
            uint64_t count = 1;
            switch (i % 4) {
                case 0:  // one sector
                    first = random() % total;
                    break;
                case 1:  // a piece inside a block
                    count = 1 + random() % (perBlock / 2);
                    first = random() % (total / perBlock) * perBlock + random() % (perBlock - count);
                    break;
                case 2:  // a whole block
                    count = perBlock;
                    first = random() % (total / perBlock) * perBlock;
                    break;
                default:  // across a block boundary
                    count = 2 + random() % perBlock;
                    first = (1 + random() % (total / perBlock - 2)) * perBlock - count / 2;
                    break;
            }
            StampedWrite(recorder, model, unit, first, count);
            if (--untilFlush == 0) {
                FlushAndMark(recorder, model, unit);
                untilFlush = 1 + static_cast<int>(random() % 3);
            }
        }
        // The unit's close flushes the last writes.
        recorder.Mark("flushing");
        unit.reset();
        model.flushes.emplace_back(recorder.Mark("flush"), model.writes.size());
    }
    CDynVhdUnit::SetCacheLimit(cacheLimit);
    if (!c.tinyCache) ExpectFsyncsOnlyInFlushes(recorder);
    CheckEveryCut(recorder, model);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, DynVhdCrashWrites,
                         testing::Values(writes_case_t{64 << 10, false}, writes_case_t{1 << 20, false},
                                         writes_case_t{64 << 10, true}),
                         [](const testing::TestParamInfo<writes_case_t>& info) {
                             return std::to_string(info.param.blockSize >> 10) + "KiB" +
                                    (info.param.tinyCache ? "TinyCache" : "");
                         });

// A grow whose larger table needs the places of the first blocks: they move, the table, header and
// both footers change; then writes into the new range and a flush.
TEST_F(DynVhdCrash, AResizeLeavesTheOldOrTheNewImageWithEveryFlushedSector) {
    const uint64_t blockSize = 4096;
    const uint64_t oldSize = 128 * blockSize;  // one table sector
    const uint64_t newSize = 300 * blockSize;  // three: the blocks right after the table move
    CreateDynamicVhd(m_path, Spec(oldSize, blockSize));
    run_model_t model;
    model.oldSize = oldSize;
    model.newSize = newSize;
    CCrashRecorder recorder(m_run.Path());
    {
        // Blocks 0, 1 and 2 lie right after the table, in that order; flushed before the record.
        posix::CScopedSysCalls scoped(recorder);
        const vhd_unit_ptr_t unit = Open(m_run.Path(), m_path, false);
        for (uint64_t block : {0, 1, 2})
            StampedWrite(recorder, model, unit, block * blockSize / kSector + 3, 5);
        FlushAndMark(recorder, model, unit);
    }
    {
        posix::CScopedSysCalls scoped(recorder);
        const vhd_unit_ptr_t unit = Open(m_run.Path(), m_path, false);
        model.resizeCut = recorder.Mark("resize");
        unit->ResizeUnit(newSize);
        model.resizedCut = recorder.Mark("resized");
        StampedWrite(recorder, model, unit, 200 * blockSize / kSector, 3);
        StampedWrite(recorder, model, unit, 1, 2);
        FlushAndMark(recorder, model, unit);
    }
    model.flushes.emplace_back(recorder.Size(), model.writes.size());
    CheckEveryCut(recorder, model);
}

// A resize cut anywhere, then a writable open and a flushed write into a block both sizes cover or
// only the new one: the footers must agree again, so that qemu reads the size we read and the write.
TEST_F(DynVhdCrash, AfterACutResizeAWritableOpenMakesBothReadersAgree) {
    const uint64_t blockSize = 4096;
    struct {
        const char* name;
        uint64_t oldBlocks;
        uint64_t newBlocks;
        uint64_t writeBlock;
    } cases[] = {{"grow", 128, 300, 64},
                 {"grow, write past the old end", 128, 300, 200},
                 {"shrink", 300, 128, 64},
                 {"shrink, write past the new end", 300, 128, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_path);
        CreateDynamicVhd(m_path, Spec(c.oldBlocks * blockSize, blockSize));
        run_model_t model;
        CCrashRecorder recorder(m_run.Path());
        size_t resizeCut = 0;
        size_t resizedCut = 0;
        {
            posix::CScopedSysCalls scoped(recorder);
            const vhd_unit_ptr_t unit = Open(m_run.Path(), m_path, false);
            StampedWrite(recorder, model, unit, 3, 5);
            unit->Flush();
            resizeCut = recorder.Mark("resize");
            unit->ResizeUnit(c.newBlocks * blockSize);
            resizedCut = recorder.Mark("resized");
        }
        const CCrashReplay replay(recorder);
        for (size_t cut = resizeCut; cut <= resizedCut && !HasFailure(); ++cut) {
            for (uint64_t seed = 0; seed <= 2; ++seed) {
                const std::string what = "cut " + std::to_string(cut) + " seed " + std::to_string(seed);
                std::filesystem::remove_all(m_replay);
                std::filesystem::create_directories(m_replay);
                CCrashReplay::WriteTo(m_replay, seed == 0 ? replay.Kill(cut) : replay.PowerLoss(cut, seed));
                const std::string path = (m_replay / "d.vhd").string();
                uint64_t ours = 0;
                const std::string written(kSector, 'D');
                const uint64_t at = c.writeBlock * blockSize;
                EXPECT_EQ(FailureOf([&] {
                              const vhd_unit_ptr_t unit = Open(m_replay, path, false);
                              ours = unit->GetSize();
                              // Past the size this open settled on a write is refused; inside, it
                              // must reach qemu too.
                              if (at < ours) {
                                  unit->Write(at, written.data(), kSector);
                                  unit->Flush();
                              }
                          }),
                          kNoFailure)
                    << what;
                EXPECT_TRUE(ours == c.oldBlocks * blockSize || ours == c.newBlocks * blockSize)
                    << what << ": size " << ours;
                const std::string theirs = ReadQemu(path);
                ASSERT_EQ(theirs.size(), ours) << what;
                if (at < ours) {
                    EXPECT_EQ(theirs.substr(at, kSector), written) << what;
                }
            }
        }
    }
}

// A fixed image grown and shrunk: its only footer moves to the new end, and the file must end with a
// valid one after every step.
TEST_F(DynVhdCrash, AFixedResizeLeavesTheOldOrTheNewImageWithEveryFlushedSector) {
    struct {
        const char* name;
        uint64_t oldSize;
        uint64_t newSize;
    } cases[] = {{"grow", 1 << 20, 2 << 20}, {"shrink", 2 << 20, 1 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_path);
        fixed::CreateFixedVhd(m_path, FixedSpec(c.oldSize), nullptr);
        run_model_t model;
        model.oldSize = c.oldSize;
        model.newSize = c.newSize;
        model.footerPlaces = {std::min(c.oldSize, c.newSize) / kSector};
        CCrashRecorder recorder(m_run.Path());
        {
            posix::CScopedSysCalls scoped(recorder);
            const vhd_unit_ptr_t unit = Open(m_run.Path(), m_path, false);
            StampedWrite(recorder, model, unit, 10, 4);
            StampedWrite(recorder, model, unit, c.oldSize / kSector - 2, 2);
            FlushAndMark(recorder, model, unit);
            model.resizeCut = recorder.Mark("resize");
            unit->ResizeUnit(c.newSize);
            model.resizedCut = recorder.Mark("resized");
            StampedWrite(recorder, model, unit, c.newSize / kSector - 1, 1);
            FlushAndMark(recorder, model, unit);
        }
        model.flushes.emplace_back(recorder.Size(), model.writes.size());
        CheckEveryCut(recorder, model);
    }
}

// A creation: before it returns the file may be refused; once it has, the image opens, all zeros.
TEST_F(DynVhdCrash, ACreationLeavesNoImageOrAnEmptyOne) {
    struct {
        const char* name;
        uint64_t capacity;
        std::function<void(const std::string&, uint64_t)> create;
    } cases[] = {
        // 4096 entries: a table of four pages, which a power loss may keep or lose apart.
        {"dynamic", 16 << 20,
         [](const std::string& path, uint64_t capacity) { CreateDynamicVhd(path, Spec(capacity, 4096)); }},
        {"fixed", 1 << 20,
         [](const std::string& path, uint64_t capacity) {
             fixed::CreateFixedVhd(path, FixedSpec(capacity), nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_path);
        run_model_t model;
        model.oldSize = model.newSize = c.capacity;
        CCrashRecorder recorder(m_run.Path());
        {
            posix::CScopedSysCalls scoped(recorder);
            c.create(m_path, c.capacity);
            model.createdCut = recorder.Mark("created");
        }
        CheckEveryCut(recorder, model);
    }
}

}  // namespace
}  // namespace disklib::vhd::dyn
