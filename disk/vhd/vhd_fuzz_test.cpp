// Seeded mutations of VHD files: the footer and its copy at 0, the dynamic header with its parent
// name and locators, the BAT, the block bitmaps and the file's length, with the footer and header
// checksums sealed again in most mutants so that the other checks are what meet the damage. Each
// mutant is opened read-only as a disk (a differencing seed with its parent) and read through;
// whatever the bytes, that ends in a clear failure or in reads that stay inside the files, never in
// a crash, a hang, a write or a sanitizer report. Seeds: dynamic and fixed files qemu made and
// wrote, a dynamic file of our own creation code, and a differencing chain of our own.
#include <gtest/gtest.h>

#include "disk/core/testing/fuzz_loop.h"
#include "disk/vhd/dyn_vhd_create.h"
#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/testing/vhd_chain_files.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "disk/vhd/vhd_disk.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/timing.h"

namespace vhd_fuzz {

using disklib::vhd::CVhdDisk;
using disklib::vhd::detail::vhd_dyn_header_image_t;
using disklib::vhd::detail::vhd_footer_t;
using disklib::vhd::detail::vs_vhd_image_footer_t;

constexpr uint32_t kUnallocated = 0xFFFFFFFF;

// A file that an open for reading must leave alone: a write of any kind is a test failure.
struct read_only_file_t : vhdtest::named_string_object_t {
    uint32_t DoWrite(uint64_t offset, const void*, uint32_t length) override {
        ADD_FAILURE() << "a read-only open wrote " << length << " bytes at " << offset << " of " << name;
        throw exc::runtime_exc_t("read-only file");
    }
    uint32_t DoWriteZeroes(uint64_t offset, uint64_t length) override {
        ADD_FAILURE() << "a read-only open wrote " << length << " zeros at " << offset << " of " << name;
        throw exc::runtime_exc_t("read-only file");
    }
    void DoResize(uint64_t size) override {
        ADD_FAILURE() << "a read-only open resized " << name << " to " << size;
        throw exc::runtime_exc_t("read-only file");
    }
};

// The files of one seed; the first is the one opened (the child of a chain).
struct SSeed {
    std::vector<std::pair<std::wstring, std::string>> files;
};

std::string ReadWhole(const filesys::filesys_object_ptr_t& file) {
    std::string bytes(file->GetSize(), '\0');
    if (!bytes.empty()) file->ReadAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// Writes through a writable unit of the bytes, so the seed has blocks with partial bitmaps.
std::string Written(const std::string& bytes, const std::vector<std::pair<uint64_t, std::string>>& writes) {
    auto browser = boost::make_shared<vhdtest::object_browser_t>();
    auto file = boost::make_shared<vhdtest::recording_file_t>();
    file->bytes = bytes;
    (*browser->files)[L"/s/seed.vhd"] = file;
    {
        const auto unit = disklib::vhd::OpenVhdUnit(browser, L"/s/seed.vhd");
        for (const auto& [offset, data] : writes)
            unit->Write(offset, data.data(), static_cast<uint32_t>(data.size()));
        unit->Flush();
    }
    return file->bytes;
}

// qemu's dynamic file (2 MiB blocks) with writes in blocks 0 and 2, and its fixed file.
std::vector<SSeed> QemuSeeds() {
    testsupport::TempDir dir("vhdfuzz");
    const std::string dynamic = dir / "d.vhd";
    const std::string fixed = dir / "f.vhd";
    EXPECT_EQ(vhdtest::Qemu({"create", "-q", "-f", "vpc", "-o", "subformat=dynamic", dynamic, "5M"}).exitCode,
              0);
    EXPECT_EQ(vhdtest::Qemu({"create", "-q", "-f", "vpc", "-o", "subformat=fixed", fixed, "1M"}).exitCode, 0);
    EXPECT_EQ(testsupport::RunCommand({"qemu-io", "-f", "vpc", "-c", "write -P 0x61 4096 64k", "-c",
                                       "write -P 0x62 4194816 4k", dynamic})
                  .exitCode,
              0);
    EXPECT_EQ(testsupport::RunCommand({"qemu-io", "-f", "vpc", "-c", "write -P 0x63 512 8k", fixed}).exitCode,
              0);
    return {SSeed{{{L"/d/q.vhd", vhdtest::ReadAll(dynamic)}}},
            SSeed{{{L"/d/f.vhd", vhdtest::ReadAll(fixed)}}}};
}

// Our creation code's dynamic file (64 KiB blocks), written in three blocks.
SSeed CreatedSeed() {
    const uint64_t capacity = 1 << 20;
    const auto spec = disklib::vhd::vhd_creation_spec_t::MakeDynamic(
        vhdtest::kTestId, capacity, 3, disklib::vhd::detail::CalcGeometry(capacity), 65536);
    const std::string bytes =
        ReadWhole(disklib::vhd::dyn::CreateDynamicVhdInMemory(util::str_t("new.vhd"), spec));
    return {{{L"/d/new.vhd", Written(bytes, {{0, std::string(4096, 'a')},
                                             {65536 + 1024, std::string(512, 'b')},
                                             {15 * 65536, std::string(65536, 'c')}})}}};
}

// A differencing child of 4 KiB blocks naming its dynamic parent by both locators.
SSeed ChainSeed() {
    const std::string base = Written(vhdtest::DynImage(16 * 4096, 4096, 16), {{0, std::string(8192, 'p')}});
    const std::string child =
        Written(vhdtest::DynImage(16 * 4096, 4096, 16, 1536, vhd_footer_t::kDiskTypeDifferencing, L"base.vhd",
                                  {{"W2ku", L"/d/base.vhd"}, {"W2ru", L"base.vhd"}}),
                {{4096, std::string(512, 'c')}, {10 * 4096, std::string(4096, 'd')}});
    return {{{L"/d/child.vhd", child}, {L"/d/base.vhd", base}}};
}

class CVhdMutation {
public:
    CVhdMutation(disktest::image_mutator_t& mutate, std::string bytes)
        : m_mutate(mutate), m_bytes(std::move(bytes)) {
        const uint64_t size = m_bytes.size();
        m_dataOffset = Load(size - 512 + 16, 8);
        m_dynamic = Load(size - 512 + 60, 4) != vhd_footer_t::kDiskTypeFixed;
        m_tableOffset = Load(m_dataOffset + 16, 8);
        m_entries = static_cast<uint32_t>(std::min<uint64_t>(Load(m_dataOffset + 28, 4), 4096));
        m_blockSize = static_cast<uint32_t>(Load(m_dataOffset + 32, 4));
        m_bitmapSize = m_dynamic ? disklib::vhd::dyn::CDynVhdUnit::CalcSectorBitmapSize(m_blockSize) : 0;
        m_own = {size,
                 size - 512,
                 size - 1024,
                 size / 512,
                 m_dataOffset,
                 m_tableOffset,
                 m_entries,
                 m_blockSize,
                 Load(size - 512 + 48, 8),
                 uint64_t{1} << 31,
                 2199023255552};
        for (uint32_t i = 0; m_dynamic && i < m_entries; ++i) {
            const uint32_t entry = static_cast<uint32_t>(Load(m_tableOffset + 4 * i, 4));
            if (entry != kUnallocated) m_blocks.push_back(entry);
        }
    }

    std::string Apply() {
        for (int edits = 1 + static_cast<int>(m_mutate.Below(4)); edits > 0; --edits) {
            switch (m_dynamic ? m_mutate.Below(12) : m_mutate.Below(3)) {
                case 0:
                case 1:
                    EditFooter();
                    break;
                case 2:
                    Resize();
                    break;
                case 3:
                case 4:
                    EditHeader();
                    break;
                case 5:
                    EditLocator();
                    break;
                case 6:
                    m_mutate.Scribble(m_bytes, m_dataOffset + 64, m_dataOffset + 576);
                    break;
                case 7:
                case 8:
                case 9:
                    EditBat();
                    break;
                default:
                    EditBitmap();
                    break;
            }
        }
        if (!m_mutate.OneIn(4)) Seal();
        return m_bytes;
    }

private:
    uint64_t Load(uint64_t offset, unsigned width) const {
        return disktest::image_mutator_t::Load(m_bytes, offset, width, true);
    }
    void Store(uint64_t offset, unsigned width, uint64_t value) {
        disktest::image_mutator_t::Store(m_bytes, offset, width, value, true);
    }

    // A field of the footer at the end, of its copy at 0, or of both alike.
    void EditFooter() {
        static const std::vector<std::pair<unsigned, unsigned>> kFields = {
            {0, 8},  {8, 4},  {12, 2}, {14, 2}, {16, 8}, {24, 4}, {40, 8}, {48, 8},
            {56, 2}, {58, 1}, {59, 1}, {60, 4}, {64, 4}, {68, 8}, {84, 1}};
        const auto& [field, width] = m_mutate.Pick(kFields);
        uint64_t value = m_mutate.Interesting(m_own);
        if (field == 60 && !m_mutate.OneIn(3)) value = m_mutate.Pick(std::vector<uint64_t>{2, 3, 4, 0, 1, 5});
        const uint64_t where = m_mutate.Below(3);
        if (where != 1) Store(m_bytes.size() - 512 + field, width, value);
        if (where != 0 && m_dynamic) Store(field, width, value);
    }

    void EditHeader() {
        static const std::vector<std::pair<unsigned, unsigned>> kFields = {
            {0, 8}, {8, 8}, {16, 8}, {24, 2}, {26, 2}, {28, 4}, {32, 4}, {36, 4}, {40, 8}, {48, 8}, {56, 4}};
        const auto& [field, width] = m_mutate.Pick(kFields);
        uint64_t value = m_mutate.Interesting(m_own);
        if (field == 32 && m_mutate.OneIn(2)) value = uint64_t{1} << (9 + m_mutate.Below(24));
        Store(m_dataOffset + field, width, value);
    }

    // One of the eight parent locator entries: its code, its length or its place.
    void EditLocator() {
        const uint64_t entry = m_dataOffset + 576 + 24 * m_mutate.Below(m_mutate.OneIn(4) ? 8 : 2);
        static const std::vector<std::string> kCodes = {"W2ku", "W2ru", "Wi2r",
                                                        "Wi2k", "Mac ", std::string(4, '\0')};
        switch (m_mutate.Below(4)) {
            case 0:
                if (entry + 4 <= m_bytes.size()) m_bytes.replace(entry, 4, m_mutate.Pick(kCodes));
                break;
            case 1:
                Store(entry + 8, 4,
                      m_mutate.OneIn(2) ? 2 * m_mutate.Below(300) : m_mutate.Interesting(m_own));
                break;
            case 2:
                Store(entry + 16, 8, m_mutate.Interesting(m_own));
                break;
            default:
                Store(entry + 4, 4, m_mutate.Interesting(m_own));
                break;
        }
    }

    // An entry set to another block's sector, into the structures, near the end, or unallocated.
    void EditBat() {
        if (m_entries == 0) return;
        const uint64_t index = m_mutate.Below(m_entries);
        const uint64_t sectors = m_bytes.size() / 512;
        std::vector<uint64_t> targets = {kUnallocated,        0,           1,           m_dataOffset / 512,
                                         m_tableOffset / 512, sectors - 1, sectors - 2, sectors,
                                         0xFFFFFFFE};
        targets.insert(targets.end(), m_blocks.begin(), m_blocks.end());
        uint64_t value = m_mutate.Pick(targets);
        if (m_mutate.OneIn(4)) value += m_mutate.Pick(std::vector<uint64_t>{1, ~uint64_t{0}, 7, 8});
        if (m_mutate.OneIn(8)) value = m_mutate.Interesting();
        Store(m_tableOffset + 4 * index, 4, value);
    }

    void EditBitmap() {
        if (m_blocks.empty()) return;
        const uint64_t at = uint64_t{m_mutate.Pick(m_blocks)} * 512;
        if (!m_mutate.OneIn(3)) {
            m_mutate.Scribble(m_bytes, at, at + m_bitmapSize);
            return;
        }
        for (uint64_t i = at; i < at + m_bitmapSize && i < m_bytes.size(); ++i)
            m_bytes[i] = '\xFF';
    }

    // Cut (losing the footer at the end, or leaving 511 or 513 bytes past a sector) or grown.
    void Resize() {
        const uint64_t size = m_bytes.size();
        switch (m_mutate.Below(4)) {
            case 0:
                m_bytes.resize(m_mutate.Below(size + 1));
                break;
            case 1:
                m_bytes.resize(size - std::min<uint64_t>(size, 512));
                break;
            case 2:
                m_bytes.resize(size + m_mutate.Pick(std::vector<uint64_t>{1, 511, 512, 513, 4096}), '\0');
                break;
            default:  // the footer moved on by a block's worth, as after a lost append
                m_bytes.insert(size - std::min<uint64_t>(size, 512),
                               std::string(512 * (1 + m_mutate.Below(8)), '\0'));
                break;
        }
    }

    // Both footers' checksums, then (found through the end footer, else the copy) the header's.
    void Seal() {
        auto* bytes = reinterpret_cast<uint8_t*>(m_bytes.data());
        const uint64_t size = m_bytes.size();
        if (size >= 512)
            Store(size - 512 + 64, 4, vs_vhd_image_footer_t::ComputeChecksum(bytes + size - 512));
        if (size >= 1024 && m_dynamic) Store(64, 4, vs_vhd_image_footer_t::ComputeChecksum(bytes));
        const uint64_t header = size >= 512 ? Load(size - 512 + 16, 8) : Load(16, 8);
        if (header < size && size - header >= 1024)
            Store(header + 36, 4, vhd_dyn_header_image_t::ComputeChecksum(bytes + header));
    }

    disktest::image_mutator_t& m_mutate;
    std::string m_bytes;
    bool m_dynamic = false;
    uint64_t m_dataOffset = 0;
    uint64_t m_tableOffset = 0;
    uint32_t m_entries = 0;
    uint32_t m_blockSize = 0;
    uint32_t m_bitmapSize = 0;
    std::vector<uint64_t> m_own;
    std::vector<uint32_t> m_blocks;
};

struct counting_task_t : io::disk::IAsyncIoTask {
    int completes = 0;
    int failures = 0;
    void Complete() override { ++completes; }
    void Failed(const std::exception&) override { ++failures; }
};

// Reads spread over the disk (its start, its end, every block of the first unit, a few anywhere),
// through both faces; the asynchronous one is told exactly once, unless it threw.
void ReadThrough(CVhdDisk& disk) {
    const uint64_t size = disk.GetDiskSize();
    const uint64_t block = std::max<uint64_t>(disk.GetFirstUnit()->GetBlockSize(), 512);
    std::vector<uint64_t> offsets = {0, size - std::min<uint64_t>(size, 65536) / 512 * 512};
    for (uint64_t at = 0; at < size && offsets.size() < 40; at += block)
        offsets.push_back(at);
    std::string buffer(65536, '\0');
    for (const uint64_t offset : offsets) {
        const uint64_t length =
            std::min<uint64_t>(buffer.size(), (size - std::min(size, offset)) / 512 * 512);
        try {
            disk.Read(offset, length, buffer.data());
        } catch (const std::exception&) {
        }
        const auto task = boost::make_shared<counting_task_t>();
        if (testsupport::FailureOf([&] { disk.ReadAsync(offset, length, buffer.data(), task); }) ==
            testsupport::kNoFailure)
            EXPECT_EQ(task->completes + task->failures, 1) << offset;
        else
            EXPECT_EQ(task->completes + task->failures, 0) << offset;
    }
    // The file face gives what there is up to the end.
    if (size >= 512) {
        try {
            EXPECT_LE(disk.DoRead(size - 512, buffer.data(), 1024), 512u);
        } catch (const std::exception&) {
        }
    }
}

// Whether the files opened as a disk; a refusal is recorded for the run's report.
bool OpenAndRead(const std::vector<std::pair<std::wstring, std::string>>& files,
                 const disktest::mutant_t& mutant) {
    auto browser = boost::make_shared<vhdtest::object_browser_t>();
    browser->readOnly = true;
    for (const auto& [path, bytes] : files) {
        auto file = boost::make_shared<read_only_file_t>();
        file->bytes = bytes;
        file->name = std::string(path.begin(), path.end());
        (*browser->files)[path] = file;
    }
    CVhdDisk::ptr_t disk;
    try {
        disk = boost::make_shared<CVhdDisk>(browser, files.front().first);
    } catch (const std::exception& e) {
        mutant.Refused(e);
        return false;
    }
    ReadThrough(*disk);
    try {
        disk->CollectLayout();
        disk->Dump(L"");
        disk->GetDiskProps();
        for (size_t i = 0; i < disk->GetUnitCount(); ++i)
            disk->GetUnit(i)->GetEffectiveCoverage();
    } catch (const std::exception&) {
    }
    return true;
}

TEST(VhdFuzz, SealedMutationsOpenReadOnlyAndReadThroughOrFail) {
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "qemu-img and qemu-io are not installed";
    // Opens retry with pauses; none is wanted here.
    vhdtest::no_sleep_clock_t clock;
    synch::CScopedTickClock scoped(clock);
    std::vector<SSeed> seeds = QemuSeeds();
    seeds.push_back(CreatedSeed());
    seeds.push_back(ChainSeed());
    for (const SSeed& seed : seeds) {
        auto browser = boost::make_shared<vhdtest::object_browser_t>();
        for (const auto& [path, bytes] : seed.files)
            (*browser->files)[path] = vhdtest::MemFile(bytes);
        ASSERT_NO_THROW(boost::make_shared<CVhdDisk>(browser, seed.files.front().first))
            << "an unmutated seed opens";
    }
    const auto run = disktest::RunMutants("vhd", 600, [&](const disktest::mutant_t& mutant) {
        SSeed seed = mutant.mutate.Pick(seeds);
        // Mostly the file that is opened; in a chain, now and then its parent.
        const size_t target = seed.files.size() > 1 && mutant.mutate.OneIn(4) ? 1 : 0;
        seed.files[target].second = CVhdMutation(mutant.mutate, seed.files[target].second).Apply();
        for (const auto& [path, bytes] : seed.files)
            mutant.Keep(bytes,
                        std::string(path.begin() + static_cast<long>(path.rfind(L'/') + 1), path.end()));
        return OpenAndRead(seed.files, mutant);
    });
    EXPECT_GT(run.ran, 0u);
}

}  // namespace vhd_fuzz
