#include "disk/vhd/dyn_vhd_unit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "disk/vhd/dyn_vhd_create.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "disk/vhd/vhd_disk.h"
#include "fs/filesys/host_file_with_reopen.h"
#include "fs/filesys/testing/held_reopen_reads.h"
#include "logging/log_capture.h"
#include "posix/files/sys_calls.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhd::dyn {
namespace {

using detail::vhd_footer_t;
using testsupport::FailureOf;
using testsupport::kNoFailure;
using vhdtest::DynImage;
using vhdtest::FooterBytes;

using vhdtest::mem_browser_t;
using vhdtest::recording_file_t;

constexpr uint32_t kBlock = 4096;  // 8 sectors, a one-sector bitmap

struct dyn_fixture_t {
    boost::shared_ptr<mem_browser_t> browser = boost::make_shared<mem_browser_t>();
    boost::shared_ptr<recording_file_t> file;
    explicit dyn_fixture_t(const std::string& image) { file = browser->Add(L"/d/disk.vhd", image); }
    boost::shared_ptr<CDynVhdUnit> Open() {
        return boost::make_shared<CDynVhdUnit>(browser, file, L"/d/disk.vhd");
    }
};

std::string Fill(size_t n, char c) {
    return std::string(n, c);
}

TEST(DynVhdUnit, OpenVhdUnitChoosesTheKindByTheFooter) {
    auto image = [](uint32_t type) {
        if (type == vhd_footer_t::kDiskTypeFixed) {
            return std::string(4096, '\0') +
                   FooterBytes(*vhd_footer_t::CreateFixed(4096, {}, vhdtest::kTestId, 0));
        }
        return DynImage(16384, kBlock, 4, 1536, type, L"/p.vhd");
    };
    for (uint32_t type : {1u, 2u, 3u, 4u, 5u}) {
        auto shared = boost::make_shared<mem_browser_t>();
        shared->Add(L"/d/disk.vhd", image(type));
        const std::string failure = FailureOf([&] {
            const vhd_unit_ptr_t unit = OpenVhdUnit(shared, L"/d/disk.vhd");
            EXPECT_EQ(unit->GetUnitInfo()->diskType, static_cast<int32_t>(type));
            EXPECT_EQ(boost::dynamic_pointer_cast<CDynVhdUnit>(unit) != nullptr, type != 2);
        });
        if (type == 1 || type == 5) {
            EXPECT_EQ(failure, "Disk unit: \"/d/disk.vhd\": disk image is not supported disk type") << type;
        } else {
            EXPECT_EQ(failure, kNoFailure) << type;
        }
    }
    // A damaged end footer: the copy at 0 picks the kind and opens the unit, which says so; being
    // writable, it writes the end footer again.
    auto shared = boost::make_shared<mem_browser_t>();
    const std::string sound = DynImage(16384, kBlock, 4);
    auto file = shared->Add(L"/d/disk.vhd", sound);
    file->bytes[file->bytes.size() - 3] = 'x';
    {
        logging::log_capture_t log;
        EXPECT_EQ(FailureOf([&] { OpenVhdUnit(shared, L"/d/disk.vhd"); }), kNoFailure);
        EXPECT_EQ(log.CountLinesWith("VHD 'disk.vhd': the footer at the end of the file is damaged (Declared "
                                     "and actual CRC are different."),
                  1u)
            << log.GetText();
        EXPECT_EQ(log.CountLinesWith("the footer at the end of the file was written again"), 1u);
    }
    EXPECT_TRUE(file->bytes == sound);
    // With the copy damaged as well, the open fails.
    file->bytes[file->bytes.size() - 3] = 'x';
    file->bytes[3] = 'x';
    const std::string failure = FailureOf([&] { OpenVhdUnit(shared, L"/d/disk.vhd"); });
    EXPECT_NE(failure.find("Failed to load reserve footer copy from VHD '/d/disk.vhd'."), std::string::npos)
        << failure;
    EXPECT_EQ(FailureOf([&] { OpenVhdUnit(shared, L"/d/none.vhd"); }),
              "Disk unit: \"/d/none.vhd\": can't open disk image");
}

// The two footers disagree or the copy at 0 is damaged, as a crash inside a resize or a torn write
// leaves them: the open takes the one the header's entry count agrees with and says so; a writable
// open writes the other one again from it (a read-only one leaves the file alone).
TEST(DynVhdUnit, FootersThatDisagreeAreSettledByTheHeader) {
    struct read_only_browser_t : mem_browser_t {
        bool IsReadOnly() override { return true; }
    };
    const uint64_t sound = 4 * kBlock;  // the header's four entries address exactly this
    const auto footer = [](uint64_t size) {
        auto f = vhd_footer_t::CreateDynamic(sound, detail::CalcGeometry(sound), vhdtest::kTestId, 7, 512);
        f->SetSize(size);
        f->SetOriginalSize(size);
        return FooterBytes(*f);
    };
    const std::string damaged = [&] {
        std::string bytes = footer(sound);
        bytes[3] = 'x';
        return bytes;
    }();
    struct {
        const char* name;
        std::string copy;  // at offset 0
        std::string end;
        uint64_t size;     // the size the unit opens with
        const char* said;  // a line of the log
    } cases[] = {
        {"copy damaged", damaged, footer(sound), sound, "the footer copy at offset 0 is damaged"},
        // A shrink cut after the copy: the header still counts the old entries.
        {"copy smaller", footer(2 * kBlock), footer(sound), sound, "the footer at the end agrees"},
        // A grow cut after the copy: the header counts the new entries already.
        {"end smaller", footer(sound), footer(2 * kBlock), sound, "the copy at offset 0 agrees"},
        {"copy beyond the table", footer(8 * kBlock), footer(sound), sound, "the footer at the end agrees"},
        {"end beyond the table", footer(sound), footer(8 * kBlock), sound, "the copy at offset 0 agrees"},
    };
    for (const auto& c : cases) {
        for (const bool readOnly : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (readOnly ? ", read-only" : ", writable"));
            std::string image = DynImage(sound, kBlock, 4);
            image.replace(0, 512, c.copy);
            image.replace(image.size() - 512, 512, c.end);
            const boost::shared_ptr<mem_browser_t> browser =
                readOnly ? boost::make_shared<read_only_browser_t>() : boost::make_shared<mem_browser_t>();
            const auto file = browser->Add(L"/d/disk.vhd", image);
            logging::log_capture_t log;
            uint64_t size = 0;
            EXPECT_EQ(FailureOf([&] {
                          size = boost::make_shared<CDynVhdUnit>(browser, file, L"/d/disk.vhd")->GetSize();
                      }),
                      kNoFailure);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(log.CountLinesWith(c.said), 1u) << log.GetText();
            if (readOnly) {
                EXPECT_TRUE(file->bytes == image);
            } else {
                // Both copies now hold the footer taken, and it is the end's place that holds it.
                ASSERT_GE(file->bytes.size(), 1024u);
                EXPECT_TRUE(file->bytes.substr(0, 512) == file->bytes.substr(file->bytes.size() - 512));
                EXPECT_TRUE(file->bytes.substr(0, 512) == footer(c.size));
                EXPECT_EQ(FailureOf([&] { boost::make_shared<CDynVhdUnit>(browser, file, L"/d/disk.vhd"); }),
                          kNoFailure);
            }
        }
    }
}

TEST(DynVhdUnit, GeometryOfTheUnit) {
    {
        dyn_fixture_t f(DynImage(uint64_t{1000} * 2097152, 2097152, 1000));
        const auto unit = f.Open();
        EXPECT_EQ(unit->GetSectorBitmapSize(), 512u);
        EXPECT_EQ(unit->GetBatEnd(), 5632u);
        EXPECT_EQ(unit->GetBlockCount(), 1000u);
        EXPECT_EQ(unit->GetExtents().size(), 1u);
        EXPECT_EQ(unit->GetFileName(), L"disk.vhd");
        const vhd_creation_spec_t spec = unit->GetScheme();
        EXPECT_FALSE(spec.fixed);
        EXPECT_EQ(spec.blockSize, 2097152u);
        EXPECT_EQ(spec.uniqueId, vhdtest::kTestId);
    }
    dyn_fixture_t f(DynImage(uint64_t{1} << 20, 524288, 2));
    EXPECT_EQ(f.Open()->GetSectorBitmapSize(), 512u);  // 128 bytes padded
}

TEST(DynVhdUnit, ParentLocators) {
    struct {
        std::vector<vhdtest::locator_t> locators;
        std::wstring path;
        std::wstring relative;
        std::wstring fileName;
    } cases[] = {
        {{{"W2ru", L".\\base.vhd"}, {"W2ku", L"C:/vm/base.vhd"}},
         L"C:/vm/base.vhd",
         L".\\base.vhd",
         L"base.vhd"},
        {{{"W2ru", L".\\base.vhd"}}, L"/unicode/name.vhd", L".\\base.vhd", L"name.vhd"},
        {{{"Mac ", L"ignored"}}, L"/unicode/name.vhd", L"", L"name.vhd"},
        // A locator of no bytes names nothing, and nothing is read for it.
        {{{"W2ru", L""}, {"W2ku", L"C:/vm/base.vhd"}}, L"C:/vm/base.vhd", L"", L"base.vhd"},
    };
    for (const auto& c : cases) {
        dyn_fixture_t f(DynImage(16384, kBlock, 4, 1536, vhd_footer_t::kDiskTypeDifferencing,
                                 L"/unicode/name.vhd", c.locators));
        const auto unit = f.Open();
        const auto info = unit->GetUnitInfo();
        EXPECT_EQ(info->parentAbsolutePath, c.path);
        EXPECT_EQ(info->parentRelativePath, c.relative);
        EXPECT_EQ(info->parentFileName, c.fileName);
        EXPECT_EQ(info->diskType, 4);
        for (const auto& [offset, length] : f.file->reads)
            EXPECT_NE(length, 0u) << "an empty read at " << offset;
    }
    dyn_fixture_t plain(DynImage(16384, kBlock, 4));
    EXPECT_TRUE(plain.Open()->GetUnitInfo()->parentAbsolutePath.empty());

    // A locator whose data would lie outside the file is refused before anything is read.
    std::string image =
        DynImage(16384, kBlock, 4, 1536, vhd_footer_t::kDiskTypeDifferencing, L"", {{"W2ku", L"C:/x.vhd"}});
    util::WriteBigEndian64(reinterpret_cast<uint8_t*>(image.data()) + 512 + 576 + 16, 1ull << 40);
    util::WriteBigEndian32(reinterpret_cast<uint8_t*>(image.data()) + 512 + 36, 0);
    util::WriteBigEndian32(reinterpret_cast<uint8_t*>(image.data()) + 512 + 36,
                           detail::CalcChecksum(image.data() + 512, 1024));
    dyn_fixture_t bad(image);
    EXPECT_NE(FailureOf([&] { bad.Open(); }).find("does not lie inside the file"), std::string::npos);
}

TEST(DynVhdUnit, FirstWritesAppendBlocksWhereTheFooterWas) {
    dyn_fixture_t f(DynImage(16 * kBlock, kBlock, 16));
    const uint64_t F = f.file->bytes.size();
    const auto unit = f.Open();
    const std::string data = Fill(kBlock, 'a');
    EXPECT_EQ(unit->Write(2 * kBlock, data.data(), kBlock), kBlock);
    const uint64_t n = kBlock + 512;
    EXPECT_EQ(f.file->bytes.size(), F + n);
    EXPECT_EQ(unit->GetBlockOffset(2), F - 512);
    EXPECT_EQ(f.file->bytes.substr(F - 512 + 512, kBlock), data);
    EXPECT_EQ(f.file->bytes.substr(F - 512 + n), f.file->bytes.substr(0, 512));  // the moved footer
    // The BAT entry waits for the flush, which writes it after the block and its footer are durable.
    const auto entry = [&](uint32_t index) {
        return util::ReadBigEndian32(reinterpret_cast<const uint8_t*>(f.file->bytes.data()) + 1536 +
                                     4 * index);
    };
    EXPECT_EQ(entry(2), CBatTab::kUnallocated);
    unit->Flush();
    EXPECT_EQ(entry(2), (F - 512) / 512);
    // The next allocation lies right behind.
    EXPECT_EQ(unit->Write(0, data.data(), 512), 512u);
    EXPECT_EQ(unit->GetBlockOffset(0), F - 512 + n);
    unit->Flush();
    EXPECT_EQ(static_cast<uint8_t>(f.file->bytes[F - 512]), 0xFF);      // block 2: all 8 sectors present
    EXPECT_EQ(static_cast<uint8_t>(f.file->bytes[F - 512 + n]), 0x80);  // block 0: sector 0

    // Zeros into an unallocated block cost nothing unless asked to.
    const std::string zeros(kBlock, '\0');
    const uint64_t size = f.file->bytes.size();
    EXPECT_EQ(unit->Write(5 * kBlock, zeros.data(), kBlock), kBlock);
    EXPECT_EQ(f.file->bytes.size(), size);
    unit->SetAllocateOnZeroWrite(true);
    EXPECT_EQ(unit->Write(5 * kBlock, zeros.data(), kBlock), kBlock);
    EXPECT_EQ(f.file->bytes.size(), size + n);

    // A write crossing a block boundary goes into two blocks; one past the end is cut.
    EXPECT_EQ(unit->Write(7 * kBlock + 3584, data.data(), 1024), 1024u);
    EXPECT_TRUE(unit->GetBlockOffset(7) != unit->GetBlockOffset(8));
    EXPECT_EQ(unit->Write(16 * kBlock - 512, data.data(), 1024), 512u);
    EXPECT_EQ(unit->Write(16 * kBlock, data.data(), 512), 0u);

    // Reopened, the unit reads what was written.
    unit->Flush();
    const auto again = f.Open();
    std::string back(kBlock, '\0');
    EXPECT_EQ(again->Read(2 * kBlock, back.data(), kBlock, nullptr), kBlock);
    EXPECT_EQ(back, data);
}

TEST(DynVhdUnit, ReadsByRuns) {
    dyn_fixture_t f(DynImage(16 * kBlock, kBlock, 16));
    {
        const auto writer = f.Open();
        const std::string data = Fill(2048, 'r');
        writer->Write(kBlock, data.data(), 2048);  // block 1: sectors 0-3 present
    }
    const auto unit = f.Open();
    std::string buffer(kBlock, 'x');
    {
        CVhdSectorMap map(8);
        EXPECT_EQ(unit->Read(3 * kBlock, buffer.data(), kBlock, &map), kBlock);  // unallocated: zeros
        EXPECT_EQ(buffer, std::string(kBlock, '\0'));
        EXPECT_TRUE(map.AllSet());
    }
    {
        buffer.assign(kBlock, 'x');
        CVhdSectorMap map(8);
        f.file->reads.clear();
        EXPECT_EQ(unit->Read(kBlock, buffer.data(), kBlock, &map), kBlock);
        EXPECT_EQ(buffer, Fill(2048, 'r') + std::string(2048, '\0'));
        // The bitmap (first use of the block), then one 4-sector read; the rest is a zero fill.
        EXPECT_EQ(f.file->reads, (std::vector<std::pair<uint64_t, uint32_t>>{
                                     {unit->GetBlockOffset(1), 512}, {unit->GetBlockDataOffset(1), 2048}}));
    }
    {
        buffer.assign(kBlock, 'x');
        CVhdSectorMap map(8);
        map.Set(0);
        map.Set(7);
        EXPECT_EQ(unit->Read(kBlock, buffer.data(), kBlock, &map), 3072u);
        EXPECT_EQ(buffer.substr(0, 512), Fill(512, 'x'));
        EXPECT_EQ(buffer.substr(3584), Fill(512, 'x'));
        CVhdSectorMap full(8);
        full.SetRange(0, 8);
        EXPECT_EQ(unit->Read(kBlock, buffer.data(), kBlock, &full), 0u);
    }
    {
        // Across the virtual size: only the sectors before it.
        CVhdSectorMap map(16);
        std::string two(2 * kBlock, 'x');
        EXPECT_EQ(unit->Read(15 * kBlock, two.data(), 2 * kBlock, &map), kBlock);
        EXPECT_FALSE(map.IsSet(8));
    }
}

TEST(DynVhdUnit, AsynchronousReadsReportThroughTheRecord) {
    struct parent_t : io::disk::IAsyncIoTask {
        int completes = 0;
        int failures = 0;
        void Complete() override { ++completes; }
        void Failed(const std::exception&) override { ++failures; }
    };
    dyn_fixture_t f(DynImage(4 * kBlock, kBlock, 4));
    const auto unit = f.Open();
    const std::string data = Fill(1024, 'y');
    unit->Write(kBlock + 512, data.data(), 1024);
    auto parent = boost::make_shared<parent_t>();
    std::string buffer(2 * kBlock, 'x');
    {
        auto task = boost::make_shared<CVhdDiskAsyncIoTask>(0, 2 * kBlock, buffer.data(), parent);
        CVhdSectorMap map(16);
        EXPECT_EQ(unit->ReadAsync(0, buffer.data(), 2 * kBlock, &map, task), 2 * kBlock);
        task->Seal();
    }
    EXPECT_EQ(parent->completes, 1);
    EXPECT_EQ(parent->failures, 0);
    std::string expected(2 * kBlock, '\0');
    expected.replace(kBlock + 512, 1024, data);
    EXPECT_EQ(buffer, expected);
}

// The told task of one asynchronous read; with a disk to read on through, it issues the next read
// from its telling, as a reader that chains its reads does.
struct reading_on_t : io::disk::IAsyncIoTask {
    boost::shared_ptr<CVhdDisk> disk;
    uint64_t next = 0;
    char* buffer = nullptr;
    boost::shared_ptr<reading_on_t> chained;
    std::atomic<int> completes{0};
    std::atomic<int> failures{0};
    void Complete() override {
        if (disk) chained = Read(*disk, next, buffer);
        ++completes;
    }
    void Failed(const std::exception&) override { ++failures; }

    static boost::shared_ptr<reading_on_t> Read(CVhdDisk& disk, uint64_t offset, char* buffer) {
        auto parent = boost::make_shared<reading_on_t>();
        disk.ReadAsync(offset, 512, buffer, parent);
        return parent;
    }
};

// A dynamic disk over a reopening file, whose reads of one file are all told on one thread: a read
// that first meets a block reads its bitmap synchronously, a synchronous read its data as well, and
// one of them reaches the reopen period while reads are in flight. A task told of one of those that
// reads on to another new block goes on: nothing in the unit or the file waits for the reads behind
// the telling.
TEST(DynVhdUnit, ATaskThatReadsOnMeetsNoReadWaitingForTheReopen) {
    testsupport::TempDir dir("dynreopen");
    const std::string path = dir / "disk.vhd";
    {
        dyn_fixture_t f(DynImage(4 * kBlock, kBlock, 4));
        const auto writer = f.Open();
        for (uint32_t b = 0; b < 3; ++b)
            writer->Write(b * kBlock, Fill(kBlock, static_cast<char>('a' + b)).data(), kBlock);
        writer->Flush();
        vhdtest::WriteAll(path, f.file->bytes);
    }
    if (testsupport::HaveProgram("qemu-img")) {
        const std::string raw = dir / "expected.raw";
        vhdtest::WriteAll(
            raw, Fill(kBlock, 'a') + Fill(kBlock, 'b') + Fill(kBlock, 'c') + std::string(kBlock, '\0'));
        const auto compared = vhdtest::Qemu({"compare", "-q", "-f", "vpc", path, "-F", "raw", raw});
        EXPECT_EQ(compared.exitCode, 0) << compared.out << compared.err;
    }
    const auto previous = filesys::SetReopenOptionsSource(&filesystest::one_period_reached_t::Options);
    for (const bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "a synchronous read reaches the period"
                                 : "an asynchronous read reaches it");
        filesystest::held_reads_t held;
        const auto browser =
            boost::make_shared<filesys::host_file_browser_with_reopen_t>(dir.Path().wstring(), true, true);
        const auto disk = boost::make_shared<CVhdDisk>(browser, util::str_t(path).GetUtf16String());
        std::vector<char> buffers(4 * 512);
        // Two reads of block 0 in flight; the first one's task reads on to block 2.
        const auto first = boost::make_shared<reading_on_t>();
        first->disk = disk;
        first->next = 2 * kBlock;
        first->buffer = &buffers[2 * 512];
        disk->ReadAsync(0, 512, &buffers[0], first);
        const auto second = reading_on_t::Read(*disk, 512, &buffers[512]);
        ASSERT_EQ(held.Count(), 2u);

        // A read of block 1 reads its bitmap, which reaches the period and waits for both.
        std::promise<void> periodReached;
        filesystest::one_period_reached_t::armed = &periodReached;
        boost::shared_ptr<reading_on_t> reaching;
        std::thread reader([&] {
            if (synchronous)
                EXPECT_EQ(disk->DoRead(kBlock, &buffers[3 * 512], 512), 512u);
            else
                reaching = reading_on_t::Read(*disk, kBlock, &buffers[3 * 512]);
        });
        periodReached.get_future().wait();

        held.Complete(0);
        EXPECT_EQ(first->completes, 1);
        held.Complete(1);
        reader.join();
        // The read the task issued, and an asynchronous one that reached the period, went to the
        // reopened file.
        ASSERT_EQ(held.Count(), synchronous ? 3u : 4u);
        for (size_t i = 2; i < held.Count(); ++i)
            held.Complete(i);
        ASSERT_TRUE(first->chained);
        std::vector<boost::shared_ptr<reading_on_t>> told{first, second, first->chained};
        if (synchronous)
            EXPECT_EQ(std::string(&buffers[3 * 512], 512), Fill(512, 'b'));
        else
            told.push_back(reaching);
        for (const auto& task : told) {
            EXPECT_EQ(task->completes, 1);
            EXPECT_EQ(task->failures, 0);
        }
        // Block 1's bitmap was read by the holding thread, block 2's by the task's, each once.
        EXPECT_EQ(dynamic_cast<CDynVhdUnit&>(*disk->GetBaseUnit()).GetCachedBlockCount(), 3u);
    }
    filesys::SetReopenOptionsSource(previous);
}

TEST(DynVhdUnit, DifferencingLeavesAbsentSectorsToTheParent) {
    // Parent: dynamic, every sector of block 0 written. Child: sectors 2-3 of block 0 written.
    auto browser = boost::make_shared<mem_browser_t>();
    browser->Add(L"/d/base.vhd", DynImage(4 * kBlock, kBlock, 4));
    browser->Add(L"/d/child.vhd", DynImage(4 * kBlock, kBlock, 4, 1536, vhd_footer_t::kDiskTypeDifferencing,
                                           L"", {{"W2ku", L"/d/base.vhd"}}));
    const std::string parentData = Fill(kBlock, 'p');
    const std::string childData = Fill(1024, 'c');
    {
        const vhd_unit_ptr_t base = OpenVhdUnit(browser, L"/d/base.vhd");
        base->Write(0, parentData.data(), kBlock);
        const vhd_unit_ptr_t child = OpenVhdUnit(browser, L"/d/child.vhd");
        child->Write(1024, childData.data(), 1024);
    }
    const vhd_unit_ptr_t child = OpenVhdUnit(browser, L"/d/child.vhd");
    const vhd_unit_ptr_t base = OpenVhdUnit(browser, L"/d/base.vhd");
    EXPECT_EQ(child->GetUnitInfo()->parentAbsolutePath, L"/d/base.vhd");
    EXPECT_NE(child->DumpInfo().find(" Disk type                : Dynamic\n"), std::string::npos);

    std::string buffer(2 * kBlock, 'x');
    CVhdSectorMap map(16);
    EXPECT_EQ(child->Read(0, buffer.data(), 2 * kBlock, &map), 1024u);  // block 1 absent: the parent's
    EXPECT_FALSE(map.IsSet(0));
    EXPECT_TRUE(map.IsSet(2) && map.IsSet(3));
    EXPECT_FALSE(map.IsSet(8));
    EXPECT_EQ(base->Read(0, buffer.data(), 2 * kBlock, &map), 2 * kBlock - 1024u);
    EXPECT_TRUE(map.AllSet());
    std::string expected = parentData + std::string(kBlock, '\0');
    expected.replace(1024, 1024, childData);
    EXPECT_EQ(buffer, expected);

    CVhdSectorMap empty(8);
    EXPECT_EQ(child->Read(2 * kBlock, buffer.data(), kBlock, &empty), 0u);
    EXPECT_FALSE(empty.IsSet(0));
}

TEST(DynVhdUnit, BatEntriesOutsideTheFileAreRefused) {
    std::string image = DynImage(4 * kBlock, kBlock, 4);
    for (uint32_t entry : {0u, 3u, 0x00FFFFFFu}) {  // over the header, inside the BAT, past the file
        std::string bad = image;
        util::WriteBigEndian32(reinterpret_cast<uint8_t*>(bad.data()) + 1536, entry);
        dyn_fixture_t f(bad);
        const auto unit = f.Open();
        std::string buffer(512, '\0');
        EXPECT_NE(FailureOf([&] {
                      unit->Read(0, buffer.data(), 512, nullptr);
                  }).find("extent didn't found (block 0"),
                  std::string::npos)
            << entry;
        EXPECT_NE(FailureOf([&] { unit->Write(0, "x", 1); }).find("extent didn't found"), std::string::npos);
    }
}

TEST(DynVhdUnit, CacheIsDroppedWholeAtItsLimit) {
    const uint32_t entries = 2000;
    dyn_fixture_t f(DynImage(uint64_t{entries} * kBlock, kBlock, entries));
    const auto unit = f.Open();
    const std::string data(512, 'k');
    const uint64_t perBlock = CDynVhdUnit::kCachedBlockOverhead + 512;
    const uint64_t fits = (CDynVhdUnit::kCacheLimit + perBlock - 1) / perBlock;  // reaching the limit
    for (uint64_t b = 0; b < fits; ++b)
        unit->Write(b * kBlock, data.data(), 512);
    EXPECT_EQ(unit->GetCachedBlockCount(), fits);
    EXPECT_GE(unit->GetCacheBytes(), CDynVhdUnit::kCacheLimit);
    unit->Write(fits * kBlock, data.data(), 512);
    EXPECT_EQ(unit->GetCachedBlockCount(), 1u);
    // The dropped bitmaps went to the file.
    const auto again = f.Open();
    std::string back(512, '\0');
    EXPECT_EQ(again->Read(0, back.data(), 512, nullptr), 512u);
    EXPECT_EQ(back, data);
}

TEST(DynVhdUnit, DumpRows) {
    dyn_fixture_t f(DynImage(3 * kBlock, kBlock, 3, 1536));
    const auto unit = f.Open();
    EXPECT_NE(unit->DumpInfo().find(" Disk data block count    : 3\n"), std::string::npos);
    const std::string writes = Fill(kBlock, 'd');
    unit->Write(kBlock, writes.data(), kBlock);
    const uint64_t at = unit->GetBlockOffset(1);
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(at));
    const std::string rows = unit->DumpInfo();
    EXPECT_NE(rows.find(" Data blocks:\n"
                        "          0  0000000000000000  (not present)\n"
                        "          1  " +
                        std::string(hex) +
                        "  (fully present)\n"
                        "          2  0000000000000000  (not present)\n"),
              std::string::npos)
        << rows;
    EXPECT_NE(
        rows.find("\n- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n"),
        std::string::npos);
}

// A flush whose fsync fails (the data's, or the descriptions' after it): Linux reports the lost
// writeback once, so the unit refuses every later write and flush, and calls no fsync again, until
// the image is opened anew.
TEST(DynVhdUnit, AFailedFsyncFailsEveryLaterFlushAndWrite) {
    struct failing_t : posix::CRealSysCalls {
        std::atomic<int> fsyncs{0};
        int failAt = 0;  // the fsync, counted from 1, that fails with EIO
        int fsync(int fd) override {
            if (++fsyncs == failAt) {
                errno = EIO;
                return -1;
            }
            return posix::CRealSysCalls::fsync(fd);
        }
    };
    const std::string refused = "an earlier flush failed";
    for (const int failAt : {1, 2}) {
        SCOPED_TRACE(failAt == 1 ? "the first fsync" : "the second fsync");
        testsupport::TempDir dir;
        const std::string path = dir / "d.vhd";
        CreateDynamicVhd(path, vhd_creation_spec_t::MakeDynamic(vhdtest::kTestId, 128 * kBlock, 3,
                                                                detail::CalcGeometry(128 * kBlock), kBlock));
        const std::string data(kBlock, 'w');
        failing_t calls;
        {
            const posix::CScopedSysCalls installed(calls);
            auto browser = boost::make_shared<filesys::host_file_browser_t>(dir.Path().wstring(), false);
            const vhd_unit_ptr_t unit = OpenVhdUnit(browser, util::str_t(path).GetUtf16String());
            ASSERT_EQ(unit->Write(0, data.data(), kBlock), kBlock);  // a new block: two fsyncs to flush
            calls.fsyncs = 0;
            calls.failAt = failAt;
            const std::string first = FailureOf([&] { unit->Flush(); });
            EXPECT_NE(first.find("Failed to flush file buffers"), std::string::npos) << first;
            EXPECT_EQ(calls.fsyncs, failAt);
            for (int again = 0; again < 2; ++again) {
                const std::string flush = FailureOf([&] { unit->Flush(); });
                EXPECT_NE(flush.find(refused), std::string::npos) << flush;
                const std::string write = FailureOf([&] { unit->Write(kBlock, data.data(), kBlock); });
                EXPECT_NE(write.find(refused), std::string::npos) << write;
            }
            EXPECT_EQ(calls.fsyncs, failAt) << "an fsync after the failed one";
        }
        // Opened again, the image is sound and takes writes and flushes.
        const vhd_unit_ptr_t unit = OpenVhdUnitByPath(path, false);
        EXPECT_EQ(unit->Write(kBlock, data.data(), kBlock), kBlock);
        EXPECT_EQ(FailureOf([&] { unit->Flush(); }), kNoFailure);
    }
}

}  // namespace
}  // namespace disklib::vhd::dyn
