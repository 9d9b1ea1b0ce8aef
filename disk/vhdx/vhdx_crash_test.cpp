// What a crash leaves of a VHDX image. Runs are recorded through the system-call table (every
// write, ftruncate and fsync) and the image is rebuilt at every cut point, as a kill leaves it (the
// prefix) and as a power loss does (up to the last fsync, then each page kept or lost at random
// with a fixed seed). Each image opens through our disk, every sector a returned flush covered
// reads back, no sector holds bytes written anywhere else, and qemu agrees with what we read.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/text/encoding.h"
#include "disk/core/testing/image_files.h"
#include "disk/vhdx/base/buffer_partition.h"
#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/log/vhdx_log_entry.h"
#include "disk/vhdx/log/vhdx_log_sequence.h"
#include "disk/vhdx/region/vhdx_header.h"
#include "disk/vhdx/testing/vhdx_files.h"
#include "disk/vhdx/vhdx_create.h"
#include "disk/vhdx/vhdx_disk.h"
#include "fs/filesys/host_file_object.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/crash_log.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhdx::crashtest {
namespace {

using testing::kMiB;
constexpr uint64_t kSector = 512;
constexpr uint64_t kGiB = 1024 * kMiB;
constexpr const char* kImageName = "disk.vhdx";

// Every sector a write gives holds the write's number and its own sector number, then a pattern of
// both: a sector read back tells which write put it there and whether it belongs where it lies.
std::string Stamped(uint32_t write, uint64_t offset, uint64_t length) {
    std::string bytes(length, '\0');
    for (uint64_t at = 0; at < length; at += kSector) {
        const uint64_t sector = (offset + at) / kSector;
        char* s = bytes.data() + at;
        std::memcpy(s, &write, sizeof(write));
        std::memcpy(s + 8, &sector, sizeof(sector));
        for (uint64_t i = 16; i < kSector; ++i)
            s[i] = static_cast<char>((write * 131 + sector * 7 + i) & 0xff);
    }
    return bytes;
}

boost::shared_ptr<CVhdxDisk> Open(const std::string& path, bool readOnly) {
    auto disk = boost::make_shared<CVhdxDisk>();
    disk->OpenByPath(Utf8ToWide(path), readOnly);
    return disk;
}

// What a run did, told by the cut points of its marks.
struct model_t {
    struct write_t {
        uint64_t offset;
        uint64_t length;
        size_t begun;  // the cut from which the write may show
    };
    std::vector<write_t> writes;
    // (cut at which a flush had returned, writes given before it)
    std::vector<std::pair<size_t, size_t>> flushes;
    size_t created = 0;  // the cut from which the creation had returned (0: made before the run)
    uint64_t size = 0;   // the disk's size before any resize
    struct resize_t {
        size_t begun = SIZE_MAX;
        size_t returned = SIZE_MAX;
        uint64_t size = 0;
    } resize;
    // The ranges every cut compares (within the disk's size at that cut).
    std::vector<std::pair<uint64_t, uint64_t>> ranges;

    size_t FlushedWrites(size_t cut) const {
        size_t n = 0;
        for (const auto& [at, count] : flushes)
            if (at <= cut) n = count;
        return n;
    }
};

// A recorded run over one image in its folder.
class run_t {
public:
    run_t(const std::filesystem::path& folder, model_t& model)
        : m_path((folder / kImageName).string()), m_recorder(folder), m_model(model) {}

    void Record(const std::function<void(run_t&)>& steps) {
        posix::CScopedSysCalls installed(m_recorder);
        steps(*this);
        m_disk.reset();
    }
    void Create(const boost::shared_ptr<detail::CVhdxScheme>& scheme) {
        CreateVhdxDiskFile(Utf8ToWide(m_path), scheme, guid::guid_t());
        m_model.created = m_recorder.Mark("created");
    }
    void OpenWritable() { m_disk = Open(m_path, false); }
    void Write(uint64_t offset, uint64_t length) {
        const auto id = static_cast<uint32_t>(m_model.writes.size() + 1);
        m_model.writes.push_back({offset, length, m_recorder.Mark("write")});
        const std::string bytes = Stamped(id, offset, length);
        m_disk->DiskWrite(offset, bytes.data(), bytes.size());
    }
    void Flush() {
        m_disk->Flush();
        m_model.flushes.emplace_back(m_recorder.Mark("flushed"), m_model.writes.size());
    }
    void Resize(uint64_t size) {
        m_model.resize.size = size;
        m_model.resize.begun = m_recorder.Mark("resize");
        m_disk->Resize(size);
        m_model.resize.returned = m_recorder.Mark("resized");
    }
    void Close() {
        m_disk->Close();
        m_disk.reset();
        m_model.flushes.emplace_back(m_recorder.Mark("closed"), m_model.writes.size());
    }
    const posixtest::CCrashRecorder& Recorder() const { return m_recorder; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    posixtest::CCrashRecorder m_recorder;
    model_t& m_model;
    boost::shared_ptr<CVhdxDisk> m_disk;
};

// Headers that name a log GUID while no complete entry carries it: a log no reader can replay.
std::string LogGuidWithoutEntry(const std::string& path) {
    auto file = boost::make_shared<base::CVhdxFilePartition>(
        boost::make_shared<filesys::host_file_object_t>(Utf8ToWide(path), true));
    const auto header = region::CVhdxHeader::Load(file, true);
    if (header->IsLogGuidNull()) return {};
    base::CRingBufferPartition ring(file, header->GetLogOffset(), header->GetLogLength());
    if (log::ScanLog(ring, header->GetLogGuid(), header->GetLogLength())->IsValid()) return {};
    return "the headers name log GUID " + header->GetLogGuid().ToString() + ", which no entry carries";
}

// qemu's bytes of [offset, offset + length) of the image, after its own replay of the log on a copy.
std::string QemuBytes(const testsupport::TempDir& dir, const std::string& image, uint64_t offset,
                      uint64_t length, std::string& failure) {
    const std::string copy = dir / "qemu.vhdx";
    const std::string raw = dir / "qemu.raw";
    std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
    const auto repaired =
        testsupport::RunCommand({"qemu-img", "check", "-q", "-T", "unsafe", "-r", "all", "-f", "vhdx", copy});
    if (repaired.exitCode != 0) failure += "qemu-img check -r all: " + repaired.out + repaired.err;
    std::filesystem::remove(raw);
    const auto converted = testsupport::RunCommand(
        {"qemu-img", "convert", "-t", "unsafe", "-T", "unsafe", "-O", "raw", "--image-opts",
         "driver=raw,offset=" + std::to_string(offset) + ",size=" + std::to_string(length) +
             ",file.driver=vhdx,file.file.filename=" + copy,
         raw});
    if (converted.exitCode != 0) {
        failure += "qemu-img convert: " + converted.err;
        return {};
    }
    return disktest::ReadImage(raw);
}

// What is wrong with the bytes of [offset, offset + data.size()) at the cut; empty when nothing.
std::string CheckSectors(const model_t& model, size_t cut, uint64_t offset, const std::string& data) {
    const size_t flushed = model.FlushedWrites(cut);
    for (uint64_t at = 0; at < data.size(); at += kSector) {
        const uint64_t sector = (offset + at) / kSector;
        const std::string_view got(data.data() + at, kSector);
        // The newest flushed write of the sector, and every write that may show there.
        std::optional<uint32_t> oldest;
        std::set<uint32_t> allowed;
        for (size_t w = 0; w < model.writes.size(); ++w) {
            const auto& write = model.writes[w];
            if (sector * kSector < write.offset || sector * kSector >= write.offset + write.length) continue;
            if (write.begun > cut) continue;
            if (w < flushed) {
                oldest = static_cast<uint32_t>(w + 1);
                allowed.clear();
            }
            allowed.insert(static_cast<uint32_t>(w + 1));
        }
        const std::string where = "sector " + std::to_string(sector) + ": ";
        static const std::string kZeros(kSector, '\0');
        if (got == kZeros) {
            if (oldest) return where + "reads zeros, lost flushed write " + std::to_string(*oldest);
            continue;
        }
        uint32_t write = 0;
        std::memcpy(&write, got.data(), sizeof(write));
        if (!allowed.count(write) || got != Stamped(write, sector * kSector, kSector))
            return where + "holds bytes no write of it could leave (stamp " + std::to_string(write) + ")";
    }
    return {};
}

// Everything one cut image must satisfy; empty when it does.
std::string CheckCut(const testsupport::TempDir& dir, const model_t& model, size_t cut,
                     const posixtest::crash_files_t& files) {
    const auto found = files.find(kImageName);
    if (found == files.end()) return {};  // before the creation made the file
    const std::string image = dir / "cut.vhdx";
    disktest::WriteImage(image, std::string(found->second.begin(), found->second.end()));
    boost::shared_ptr<CVhdxDisk> disk;
    const std::string refused = testsupport::FailureOf([&] { disk = Open(image, true); });
    if (cut < model.created) {
        // A creation cut short is either complete already or refused as no image at all.
        if (!disk) {
            if (refused.find("The file is empty: it is not a VHDX image.") == std::string::npos &&
                refused.find("starts with zeros where its VHDX identifier belongs") == std::string::npos)
                return "an unfinished creation is refused with: " + refused;
            const bool qemuOpens =
                testsupport::RunCommand({"qemu-img", "info", "-f", "vhdx", image}).exitCode == 0;
            return qemuOpens ? "qemu opens what we refuse: " + refused : std::string();
        }
    }
    if (!disk) return "refused: " + refused;
    if (const std::string lost = LogGuidWithoutEntry(image); !lost.empty()) return lost;
    const uint64_t size = disk->DiskSize();
    const bool resized = cut >= model.resize.returned;
    const bool resizing = cut >= model.resize.begun;
    if (size != (resized ? model.resize.size : model.size) && !(resizing && size == model.resize.size))
        return "size " + std::to_string(size);
    std::string problems;
    std::vector<std::string> ours;
    for (const auto& [offset, length] : model.ranges) {
        if (offset + length > size) {
            ours.emplace_back();
            continue;
        }
        std::string bytes(length, '\0');
        disk->DiskRead(offset, bytes.data(), length);
        if (const std::string wrong = CheckSectors(model, cut, offset, bytes); !wrong.empty())
            problems += "ours: " + wrong + "\n";
        std::string failure;
        if (QemuBytes(dir, image, offset, length, failure) != bytes)
            problems += "qemu reads otherwise at " + std::to_string(offset) + " " + failure + "\n";
        ours.push_back(std::move(bytes));
    }
    disk->Close();
    disk.reset();
    // A writable open applies the log: the file then reads as the read-only view did, qemu finds it
    // clean without a repair.
    const std::string reopened = testsupport::FailureOf([&] {
        auto writable = Open(image, false);
        writable->Close();
    });
    if (reopened != testsupport::kNoFailure) return problems + "writable open: " + reopened;
    const auto check = testsupport::RunCommand({"qemu-img", "check", "-f", "vhdx", image});
    if (check.exitCode != 0) problems += "qemu-img check after our open: " + check.out + check.err + "\n";
    disk = Open(image, true);
    for (size_t i = 0; i < model.ranges.size(); ++i) {
        const auto& [offset, length] = model.ranges[i];
        if (ours[i].empty() || offset + length > disk->DiskSize()) continue;
        std::string bytes(length, '\0');
        disk->DiskRead(offset, bytes.data(), length);
        if (bytes != ours[i])
            problems += "the writable open applied otherwise at " + std::to_string(offset) + "\n";
    }
    return problems;
}

// The checks write their copies often and need none of them durable: an fsync there would only
// wait for the disk.
class no_sync_calls_t : public posix::CRealSysCalls {
public:
    int fsync(int) override { return 0; }
};

enum class crash_t { kKill, kPowerLoss };

struct scenario_t {
    const char* name;
    std::function<void(run_t&)> before;  // not recorded: the image as the run finds it
    std::function<void(run_t&)> steps;
    uint64_t size;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // Power losses per cut, each with its own fixed seed: more where one lost page among many
    // decides.
    uint64_t powerLossSeeds = 1;
};

boost::shared_ptr<detail::CVhdxScheme> Dynamic(uint64_t size, uint64_t blockSize) {
    return testing::CreateScheme(size, 2, blockSize);
}

// Sector, partial, whole and block-spanning writes, each stamped, with flushes every few writes.
void AllocatingWrites(run_t& run, uint64_t block) {
    run.OpenWritable();
    run.Write(0, kSector);
    run.Flush();
    run.Write(3 * block + 4096, 8192);
    run.Write(5 * block - kSector, 2 * kSector);
    run.Flush();
    run.Write(7 * block, block);
    run.Write(block + 7 * kSector, kSector);
    run.Write(3 * block + 4096, kSector);  // into a block already there
    run.Flush();
    run.Write(9 * block + 1000 * kSector, block + 24 * kSector);
    run.Flush();
    run.Write(2 * block, 4096);  // only the close flushes it
    run.Close();
}

const scenario_t kScenarios[] = {
    {"AllocatingWrites1MiBBlocks",
     [](run_t& run) { run.Create(Dynamic(12 * kMiB, kMiB)); },
     [](run_t& run) { AllocatingWrites(run, kMiB); },
     12 * kMiB,
     {{0, 12 * kMiB}}},
    {"AllocatingWrites32MiBBlocks",
     [](run_t& run) { run.Create(Dynamic(4 * 32 * kMiB, 32 * kMiB)); },
     [](run_t& run) {
         constexpr uint64_t kBlock = 32 * kMiB;
         run.OpenWritable();
         run.Write(0, kSector);
         run.Flush();
         run.Write(kBlock + 4096, 8192);
         run.Write(2 * kBlock - kSector, 2 * kSector);
         run.Flush();
         run.Write(3 * kBlock, kBlock);
         run.Write(3 * 4096, kSector);  // into a block already there
         run.Flush();
         run.Write(kBlock + 65536, 4096);  // only the close flushes it
         run.Close();
     },
     4 * 32 * kMiB,
     {{0, 4 * 32 * kMiB}}},
    // Growing past what a 1 MiB table holds moves the blocks, the log or the metadata that lie
    // where the larger table goes.
    {"ResizeThatGrowsTheTable",
     [](run_t& run) {
         run.Create(Dynamic(8 * kMiB, kMiB));
         run.OpenWritable();
         for (uint64_t k = 0; k < 6; ++k)
             run.Write(k * kMiB, kMiB);
         run.Close();
     },
     [](run_t& run) {
         run.OpenWritable();
         run.Resize(130 * kGiB);
         run.Write(130 * kGiB - kMiB, 4096);
         run.Flush();
         run.Write(6 * kMiB, kSector);
         run.Close();
     },
     8 * kMiB,
     {{0, 8 * kMiB}, {130 * kGiB - kMiB, kMiB}}},
    // A file qemu made and wrote, whose block 1 was then turned back into a hole that still holds
    // its bytes: the next new block reuses it, zeroed first, and no cut may show the old bytes (the
    // zeros must be durable before the entry that names the block).
    {"HoleReuseInAQemuImage",
     [](run_t& run) {
         for (const auto& argv : std::vector<std::vector<std::string>>{
                  {"qemu-img", "create", "-q", "-f", "vhdx", "-o", "subformat=dynamic,block_size=1M",
                   run.Path(), "12M"},
                  {"qemu-io", "-f", "vhdx", "-c", "write -P 0x31 0 1M", "-c", "write -P 0x32 1M 1M", "-c",
                   "write -P 0x33 2M 1M", run.Path()}}) {
             const auto ran = testsupport::RunCommand(argv);
             ASSERT_EQ(0, ran.exitCode) << ran.err;
         }
         testing::DropBlockKeepingItsBytes(run.Path(), 1);
     },
     [](run_t& run) {
         run.OpenWritable();
         // The resize's flush gives the log its GUID; the block that reuses the hole comes in
         // the next one, whose entry the headers already name.
         run.Resize(16 * kMiB);
         run.Write(5 * kMiB + 4096, 4096);
         run.Flush();
         run.Write(7 * kMiB, kSector);
         run.Write(8 * kMiB - kSector, 2 * kSector);
         run.Close();
     },
     12 * kMiB,
     // Blocks 0 and 2 hold qemu's bytes, which no write of the run gave.
     {{kMiB, kMiB}, {3 * kMiB, 9 * kMiB}},
     5},
    {"Creation",
     [](run_t&) {},
     [](run_t& run) {
         run.Create(Dynamic(12 * kMiB, kMiB));
         run.OpenWritable();
         run.Write(kMiB + 4096, 4096);
         run.Close();
     },
     12 * kMiB,
     {{0, 12 * kMiB}}},
};

class VhdxCrash : public ::testing::TestWithParam<std::tuple<size_t, crash_t>> {};

TEST_P(VhdxCrash, EveryCutOpensShowsWhatWasFlushedAndNothingFromElsewhere) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    const scenario_t& scenario = kScenarios[std::get<0>(GetParam())];
    const crash_t crash = std::get<1>(GetParam());
    testsupport::TempDir dir("vhdx-crash");
    const std::filesystem::path folder = dir.Path() / "run";
    std::filesystem::create_directories(folder);
    model_t model;
    model.size = scenario.size;
    model.ranges = scenario.ranges;
    {
        run_t setup(folder, model);
        scenario.before(setup);
    }
    // The setup's own writes are the image the run starts from, flushed: no cut loses them.
    const size_t setupWrites = model.writes.size();
    model.flushes = {{0, setupWrites}};
    for (auto& write : model.writes)
        write.begun = 0;
    model.created = 0;
    run_t run(folder, model);
    run.Record(scenario.steps);
    const posixtest::CCrashReplay replay(run.Recorder());
    ASSERT_GT(replay.Size(), 0u);
    constexpr uint64_t kSeed = 126;
    no_sync_calls_t noSync;
    const posix::CScopedSysCalls installed(noSync);
    size_t failures = 0;
    size_t unfinished = 0;  // cuts inside the creation, once the file stands
    // A cut that leaves the files as the one before, and asks no more of them, is already checked:
    // an fsync or a mark changes nothing a kill leaves; a write that begins only allows more.
    const auto demands = [&](size_t cut) {
        return std::make_tuple(model.FlushedWrites(cut), cut >= model.resize.returned, cut < model.created);
    };
    const uint64_t seeds = crash == crash_t::kKill ? 1 : scenario.powerLossSeeds;
    for (uint64_t seed = kSeed; seed < kSeed + seeds; ++seed) {
        std::optional<posixtest::crash_files_t> previous;
        for (size_t cut = 0; cut <= replay.Size() && failures < 3; ++cut) {
            auto files = crash == crash_t::kKill ? replay.Kill(cut) : replay.PowerLoss(cut, seed);
            const bool same = previous && *previous == files && demands(cut) == demands(cut - 1);
            previous = std::move(files);
            if (cut < model.created && previous->count(kImageName)) ++unfinished;
            if (same) continue;
            const std::string problem = CheckCut(dir, model, cut, *previous);
            if (problem.empty()) continue;
            ++failures;
            ADD_FAILURE() << scenario.name << " cut " << cut << " of " << replay.Size() << " (seed " << seed
                          << "): " << problem;
        }
    }
    // The creation itself went through the system-call table: its cuts were met.
    if (model.created != 0) {
        EXPECT_LT(0u, unfinished);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, VhdxCrash,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kScenarios)),
                                            ::testing::Values(crash_t::kKill, crash_t::kPowerLoss)),
                         [](const auto& info) {
                             return std::string(kScenarios[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) == crash_t::kKill ? "Kill" : "PowerLoss");
                         });

// A run that dies between giving a new block its bytes and the flush that names it leaves those
// bytes in the file past everything the table names. The next run's new block must not be made over
// them: the parts of it that its write does not reach read as zeros, for us as for qemu.
TEST(VhdxCrashThenRun, ANewBlockShowsNothingOfACrashedRunsBlock) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx-crash");
    const std::filesystem::path folder = dir.Path() / "run";
    std::filesystem::create_directories(folder);
    model_t model;
    run_t setup(folder, model);
    setup.Create(Dynamic(12 * kMiB, kMiB));
    run_t crashed(folder, model);
    size_t beforeFlush = 0;
    crashed.Record([&](run_t& run) {
        run.OpenWritable();
        run.Write(kMiB, kMiB);  // block 1, whole
        beforeFlush = run.Recorder().Size();
        run.Close();
    });
    const std::string image = dir / "cut.vhdx";
    const auto files = posixtest::CCrashReplay(crashed.Recorder()).Kill(beforeFlush);
    disktest::WriteImage(image, std::string(files.at(kImageName).begin(), files.at(kImageName).end()));

    const std::string sector = Stamped(99, 5 * kMiB, kSector);
    {
        auto disk = Open(image, false);
        disk->DiskWrite(5 * kMiB, sector.data(), sector.size());  // one sector of new block 5
        disk->Close();
    }
    std::string expected(12 * kMiB, '\0');
    expected.replace(5 * kMiB, kSector, sector);
    auto disk = Open(image, true);
    std::string ours(expected.size(), '\0');
    disk->DiskRead(0, ours.data(), ours.size());
    disk->Close();
    for (uint64_t at = 0; at < ours.size(); at += kSector)
        ASSERT_EQ(0, expected.compare(at, kSector, ours, at, kSector)) << "sector " << at / kSector;
    const std::string oracle = dir / "expected.raw";
    disktest::WriteImage(oracle, expected);
    const auto compared =
        testsupport::RunCommand({"qemu-img", "compare", "-f", "vhdx", "-F", "raw", image, oracle});
    EXPECT_EQ(0, compared.exitCode) << compared.out << compared.err;
    const auto check = testsupport::RunCommand({"qemu-img", "check", "-f", "vhdx", image});
    EXPECT_EQ(0, check.exitCode) << check.out << check.err;
}

// Every cut of the first flush after an open, which gives the log its GUID: the headers never name
// a GUID no entry carries, and each cut opens, for us and for qemu.
TEST(VhdxCrashThenRun, TheFirstFlushNeverLeavesALogGuidWithoutItsEntry) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx-crash");
    const std::filesystem::path folder = dir.Path() / "run";
    std::filesystem::create_directories(folder);
    model_t model;
    run_t setup(folder, model);
    setup.Create(Dynamic(12 * kMiB, kMiB));
    run_t run(folder, model);
    size_t flushBegins = 0;
    size_t flushEnds = 0;
    run.Record([&](run_t& r) {
        r.OpenWritable();
        r.Write(2 * kMiB, 4096);
        flushBegins = r.Recorder().Size();
        r.Flush();
        flushEnds = r.Recorder().Size();
        r.Close();
    });
    const posixtest::CCrashReplay replay(run.Recorder());
    bool sawEntryBeforeHeaders = false;
    for (size_t cut = flushBegins; cut <= flushEnds; ++cut) {
        const auto files = replay.Kill(cut);
        const std::string image = dir / "cut.vhdx";
        disktest::WriteImage(image, std::string(files.at(kImageName).begin(), files.at(kImageName).end()));
        EXPECT_EQ("", LogGuidWithoutEntry(image)) << "cut " << cut;
        // The window the old order left open: the entry is in the log, the headers name no GUID.
        {
            auto file = boost::make_shared<base::CVhdxFilePartition>(
                boost::make_shared<filesys::host_file_object_t>(Utf8ToWide(image), true));
            const auto header = region::CVhdxHeader::Load(file, true);
            base::CRingBufferPartition ring(file, header->GetLogOffset(), header->GetLogLength());
            const auto entry = log::TryLoadLogEntry(ring, 4096, header->GetLogLength());
            if (entry && header->IsLogGuidNull()) sawEntryBeforeHeaders = true;
        }
        std::string failure;
        QemuBytes(dir, image, 0, 12 * kMiB, failure);
        EXPECT_EQ("", failure) << "cut " << cut;
        for (const bool readOnly : {true, false}) {
            EXPECT_EQ(testsupport::kNoFailure,
                      testsupport::FailureOf([&] { Open(image, readOnly)->Close(); }))
                << "cut " << cut << " " << readOnly;
        }
        const auto check = testsupport::RunCommand({"qemu-img", "check", "-f", "vhdx", image});
        EXPECT_EQ(0, check.exitCode) << "cut " << cut << " " << check.out << check.err;
    }
    EXPECT_TRUE(sawEntryBeforeHeaders);
}

// Headers that name a log GUID no entry carries: qemu reads such a file as it stands (an empty log);
// so do we, and a writable open forgets the GUID, after which qemu also writes the file again.
TEST(VhdxCrashThenRun, ALogGuidNoEntryCarriesIsAnEmptyLogAsQemuReadsIt) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    testsupport::TempDir dir("vhdx-crash");
    const std::string image = testing::QemuMade(dir, "q.vhdx", "subformat=dynamic,block_size=1M", "8M");
    testing::QemuWrite(image, {"write -P 0x11 0 1M", "write -P 0x22 3M 64k"});
    {
        auto file = boost::make_shared<base::CVhdxFilePartition>(
            boost::make_shared<filesys::host_file_object_t>(Utf8ToWide(image), false));
        region::CVhdxHeader::Load(file, false)->SetLogGuid(vhdx_guid_t::Create());
    }
    std::string failure;
    const std::string qemu = QemuBytes(dir, image, 0, 8 * kMiB, failure);
    EXPECT_EQ("", failure);
    for (const bool readOnly : {true, false}) {
        auto disk = Open(image, readOnly);
        std::string ours(8 * kMiB, '\0');
        disk->DiskRead(0, ours.data(), ours.size());
        EXPECT_TRUE(ours == qemu) << readOnly;
        EXPECT_EQ(readOnly, !disk->GetHeader()->IsLogGuidNull()) << readOnly;
        disk->Close();
    }
    EXPECT_EQ("", LogGuidWithoutEntry(image));
    const auto written =
        testsupport::RunCommand({"qemu-io", "-f", "vhdx", "-c", "write -P 0x33 5M 1M", image});
    EXPECT_EQ(0, written.exitCode) << written.out << written.err;
}

// A creation cut short leaves an empty file, or one of zeros where the identifier belongs: both are
// refused as no image, saying so, and so is a file too short for one; qemu refuses them too.
TEST(VhdxOpenRefusal, AnEmptyZeroStartedOrShortFileIsNoImage) {
    testsupport::TempDir dir("vhdx");
    const struct {
        const char* name;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"empty", "", "VHDx:CVhdxIdentifier.read: The file is empty: it is not a VHDX image."},
        {"zeros", std::string(2 * kMiB, '\0'),
         "VHDx:CVhdxIdentifier.read: The file starts with zeros where its VHDX identifier belongs: it is not "
         "a "
         "VHDX image, or one whose creation did not complete."},
        {"short", std::string(100, 'v'),
         "VHDx:CVhdxIdentifier.read: The file holds only [100] bytes: too few for a VHDX image."},
    };
    for (const auto& c : cases) {
        const std::string path = dir / "f.vhdx";
        disktest::WriteImage(path, c.bytes);
        for (const bool readOnly : {true, false}) {
            const std::string failure = testsupport::FailureOf([&] { Open(path, readOnly); });
            EXPECT_NE(std::string::npos, failure.find(c.text))
                << c.name << " " << readOnly << ": " << failure;
            EXPECT_EQ(std::string::npos, failure.find("beyond logical VHDX file boundary")) << c.name;
        }
        if (testsupport::HaveProgram("qemu-img")) {
            EXPECT_NE(0, testsupport::RunCommand({"qemu-img", "info", "-f", "vhdx", path}).exitCode)
                << c.name;
        }
        EXPECT_EQ(c.bytes.size(), std::filesystem::file_size(path))
            << c.name;  // a writable open changes nothing
    }
}

// A differencing child over a parent whose every sector is 0x50: the child's writes, new blocks and
// writes into blocks it already has, cut at every point as a kill and as power losses of several
// seeds. A sector reads the parent's bytes or a write's, never zeros: the child's bitmap, written in
// place, must not outlive the data it marks present.
TEST(VhdxChildCrash, EveryCutReadsTheParentOrAWriteNeverZeros) {
    struct piece_t {
        uint64_t offset;
        uint64_t length;
        bool flushAfter;
    };
    const struct {
        const char* name;
        std::vector<piece_t> pieces;
    } cases[] = {
        {"new blocks, then writes into them",
         {{4096, 4096, false},
          {3 * kMiB + 512, 512, true},
          {8192, 4096, false},
          {3 * kMiB + 8192, 512, true}}},
        {"one sector at a time into one block", {{0, 512, true}, {1024, 512, true}, {512, 512, true}}},
    };
    constexpr uint64_t kPowerLossSeeds = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("vhdx-child-crash");
        const std::filesystem::path folder = dir.Path() / "run";
        std::filesystem::create_directories(folder);
        const std::string parent = (folder / "parent.vhdx").string();
        const std::string child = (folder / kImageName).string();
        for (const auto& argv : std::vector<std::vector<std::string>>{
                 {"qemu-img", "create", "-q", "-f", "vhdx", "-o", "subformat=dynamic,block_size=1M", parent,
                  "4M"},
                 {"qemu-io", "-f", "vhdx", "-c", "write -P 0x50 0 4M", parent},
             }) {
            const auto ran = testsupport::RunCommand(argv);
            ASSERT_EQ(0, ran.exitCode) << ran.err;
        }
        CreateVhdxDiskFile(Utf8ToWide(child), Dynamic(4 * kMiB, kMiB), guid::guid_t());
        testing::MakeDifferencing(child, ".\\parent.vhdx",
                                  Open(parent, true)->GetHeader()->GetDataWriteGuid().ToString());
        posixtest::CCrashRecorder recorder(folder);
        const std::string written(4096, 'Q');
        {
            const posix::CScopedSysCalls installed(recorder);
            auto disk = Open(child, false);
            for (const auto& piece : c.pieces) {
                disk->DiskWrite(piece.offset, written.data(), piece.length);
                if (piece.flushAfter) disk->Flush();
            }
            disk->Close();
        }
        const posixtest::CCrashReplay replay(recorder);
        no_sync_calls_t noSync;
        const posix::CScopedSysCalls installed(noSync);
        size_t failures = 0;
        for (size_t cut = 0; cut <= replay.Size() && failures < 4; ++cut) {
            for (uint64_t seed = 0; seed <= kPowerLossSeeds; ++seed) {
                const auto files = seed == 0 ? replay.Kill(cut) : replay.PowerLoss(cut, seed);
                const std::filesystem::path cutDir = dir.Path() / "cut";
                std::filesystem::remove_all(cutDir);
                posixtest::CCrashReplay::WriteTo(cutDir, files);
                const std::string how = "cut " + std::to_string(cut) +
                                        (seed == 0 ? " kill" : " power loss seed " + std::to_string(seed));
                boost::shared_ptr<CVhdxDisk> disk;
                const std::string refused =
                    testsupport::FailureOf([&] { disk = Open((cutDir / kImageName).string(), true); });
                if (!disk) {
                    ++failures;
                    ADD_FAILURE() << how << " refused: " << refused;
                    continue;
                }
                for (const uint64_t base : {uint64_t{0}, 3 * kMiB}) {
                    std::string got(65536, '\0');
                    disk->DiskRead(base, got.data(), got.size());
                    for (size_t s = 0; s < got.size(); s += kSector) {
                        const char first = got[s];
                        if ((first == 0x50 || first == 'Q') && got.find_first_not_of(first, s) >= s + kSector)
                            continue;
                        ++failures;
                        ADD_FAILURE() << how << ": sector at " << base + s << " reads byte " << int(first);
                        break;
                    }
                }
                disk->Close();
            }
        }
    }
}

}  // namespace
}  // namespace disklib::vhdx::crashtest
