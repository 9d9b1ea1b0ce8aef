// The VHD structures and the fixed unit against qemu-img, the outside owner of the format ("vpc").
// Always "-f vpc": a fixed VHD is otherwise probed as raw.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "disk/vhd/fixed_vhd_unit.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "disk/vhd/vhd_bat.h"
#include "disk/vhd/vhd_dyn_header.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhd {
namespace {

using detail::CalcGeometry;
using detail::vhd_footer_t;
using detail::vs_vhd_image_dyn_header_t;
using detail::vs_vhd_image_footer_t;
using vhdtest::HostFile;
using vhdtest::JsonNumber;
using vhdtest::Qemu;

// Fixed, so that footers built separately from the same settings can be compared byte for byte.
const guid::guid_t kQemuId = guid::guid_t::Parse("{20112233-4455-6677-8899-aabbccddeeff}");

class VhdQemu : public testing::Test {
protected:
    // A skip here keeps the test body from running at all, so the tests call Qemu without asking
    // again.
    void SetUp() override {
        if (!testsupport::HaveProgram("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
    }
    std::string Path(const std::string& name) const { return m_dir / name; }
    void Create(const std::string& path, const std::string& options, const std::string& size) const {
        const auto result = Qemu({"create", "-q", "-f", "vpc", "-o", options, path, size});
        // ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    long long VirtualSize(const std::string& path) const {
        const auto result = Qemu({"info", "-f", "vpc", "--output=json", path});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return JsonNumber(result.out, "virtual-size");
    }
    // qemu-img compare of the VHD with an all-zero raw image of the size.
    int CompareWithZeros(const std::string& path, uint64_t size) const {
        // The raw file is emptied and then extended by truncate, whose new bytes read as zero, so
        // one name serves for each size. An exit code of 0 means equal contents, 1 a difference.
        const std::string raw = Path("zero.raw");
        vhdtest::WriteAll(raw, "");
        EXPECT_EQ(::truncate(raw.c_str(), static_cast<off_t>(size)), 0);
        const auto result = Qemu({"compare", "-q", "-f", "vpc", path, "-F", "raw", raw});
        EXPECT_EQ(result.err, "");
        return result.exitCode;
    }

    testsupport::TempDir m_dir{"vhdqemu"};
};

TEST_F(VhdQemu, TheirHeadersAndFootersParseWithOurChecksumAndGeometry) {
    struct {
        const char* options;
        bool forceSize;
    } cases[] = {
        {"subformat=fixed", false},
        {"subformat=dynamic", false},
        {"subformat=fixed,force_size=on", true},
        {"subformat=dynamic,force_size=on", true},
    };
    for (const auto& c : cases) {
        const std::string path = Path("q.vhd");
        // The rounds share one name, so the image of the round before is removed and cannot be
        // mistaken for a new one.
        std::remove(path.c_str());
        Create(path, c.options, "10M");
        const auto file = HostFile(path);
        uint32_t size = 0;
        // The last argument picks the footer: false for the one at the end of the file, true for
        // the copy at offset 0.
        const auto footer = vs_vhd_image_footer_t::Load(file, size, false);
        const std::string bytes = vhdtest::ReadAll(path);
        // Our sum over the file's last 512 bytes must equal the one qemu stored there.
        EXPECT_EQ(footer->GetChecksum(),
                  vs_vhd_image_footer_t::ComputeChecksum(reinterpret_cast<const uint8_t*>(bytes.data()) +
                                                         bytes.size() - 512))
            << c.options;
        // With force_size qemu stores the largest geometry as a sign that the size field counts;
        // without it, the geometry is the one that our table gives for the stored size.
        const detail::vhd_geometry_t expected =
            c.forceSize ? detail::vhd_geometry_t{65535, 16, 255} : CalcGeometry(footer->GetCurrentSize());
        EXPECT_EQ(footer->GetGeometry(), expected) << c.options;
        if (footer->GetDiskType() == vhd_footer_t::kDiskTypeDynamic) {
            const auto header = vs_vhd_image_dyn_header_t::Load(file, size);
            EXPECT_EQ(header->GetBlockSize(), 2097152u);
            const auto bat = dyn::CBatTab::Load(file, header->GetTableOffset(), header->GetMaxTableEntries());
            // The table covers the size rounded up to whole blocks: exactly 10 MiB needs 5
            // entries, one sector more needs 6.
            EXPECT_EQ(bat->GetCount() * uint64_t{2097152},
                      (footer->GetCurrentSize() + 2097151) / 2097152 * 2097152);
            std::vector<dyn::CBatTab::run_t> runs;
            bat->GetAllocatedRuns(runs);
            // Nothing has been written, so no entry points to a block.
            EXPECT_TRUE(runs.empty());
            // The copy at 0 is the same footer.
            const auto copy = vs_vhd_image_footer_t::Load(file, size, true);
            EXPECT_EQ(copy->Image(), footer->Image());
        }
    }
}

TEST_F(VhdQemu, TheyReadOurFootersWithTheExactSize) {
    // Sizes without a whole CHS geometry: the "win " creator makes qemu take the stored size.
    for (uint64_t capacity : {uint64_t{3} << 20, uint64_t{10485760} + 4096}) {
        const std::string fixed = Path("fixed.vhd");
        const auto footer = vhd_footer_t::CreateFixed(capacity, CalcGeometry(capacity), kQemuId, 0);
        vhdtest::WriteAll(fixed, std::string(capacity, '\0') + vhdtest::FooterBytes(*footer));
        EXPECT_EQ(VirtualSize(fixed), static_cast<long long>(capacity));
        EXPECT_EQ(CompareWithZeros(fixed, capacity), 0);

        // A dynamic file: footer copy, header, an empty BAT, the footer.
        const std::string dynamic = Path("dynamic.vhd");
        // Rounded up, since a part of a block needs an entry too: 3 MiB gives 2 entries, 10 MiB +
        // 4096 gives 6.
        const uint32_t entries = static_cast<uint32_t>((capacity + 2097151) / 2097152);
        const auto dynFooter = vhd_footer_t::CreateDynamic(capacity, CalcGeometry(capacity), kQemuId, 0, 512);
        // The parts must meet without a gap: the footer copy fills 0 to 511 and the header the
        // next 1024 bytes, so the table starts at 1536, exactly where the image built below ends
        // before Save adds to it.
        const auto header = dyn::CDynVhdHdr::Create(2097152, 1536, entries);
        auto image = vhdtest::MemFile(vhdtest::FooterBytes(*dynFooter) + vhdtest::HeaderBytes(*header));
        dyn::CBatTab bat(entries);
        // Clear marks the entries as unallocated, and qemu reads such blocks as zeros. Save then
        // fills a whole sector, which puts the end footer at 2048.
        bat.Clear();
        bat.Save(image, 1536);
        vhdtest::WriteAll(dynamic, image->bytes + vhdtest::FooterBytes(*dynFooter));
        EXPECT_EQ(VirtualSize(dynamic), static_cast<long long>(capacity));
        EXPECT_EQ(CompareWithZeros(dynamic, capacity), 0);
    }
}

TEST_F(VhdQemu, CreatedFixedFilesAreZeroDisksToQemu) {
    struct counter_t : fixed::IVhdCreationProgress {
        uint64_t total = 0;
        int calls = 0;
        void OnBytesWritten(uint64_t bytes) override {
            total += bytes;
            ++calls;
        }
    };
    // Not a multiple of 4 MiB, so the last step is shorter: 1 MiB + 512.
    const uint64_t capacity = (uint64_t{9} << 20) + 512;
    const auto spec = vhd_creation_spec_t::MakeFixed(kQemuId, capacity, 77, CalcGeometry(capacity));
    const std::string path = Path("made.vhd");
    vhdtest::WriteAll(path, std::string(capacity + 4096, 'o'));  // an older, longer file is replaced whole
    counter_t counter;
    fixed::CreateFixedVhd(path, spec, &counter);
    // Progress counts the data only; the 512 bytes of the footer are not reported.
    EXPECT_EQ(counter.total, capacity);
    EXPECT_EQ(counter.calls, 3);  // 4 MiB, 4 MiB, the rest
    EXPECT_EQ(vhdtest::ReadAll(path).size(), capacity + 512);
    EXPECT_EQ(VirtualSize(path), static_cast<long long>(capacity));
    EXPECT_EQ(CompareWithZeros(path, capacity), 0);

    // Our unit reads it back with the creation settings it was made from.
    auto browser = boost::make_shared<filesys::host_file_browser_t>(m_dir.Path().wstring(), true);
    fixed::CFixedVhdUnit unit(browser, HostFile(path), util::str_t(path).GetUtf16String());
    // Identifier, size, time stamp 77 and geometry all come back from the footer.
    EXPECT_EQ(unit.GetScheme(), spec);

    // The void-footer form: the footer alone in path + ".footer".
    const std::string voidPath = Path("void.vhd");
    fixed::CreateFixedVhdWithVoidFooter(voidPath, spec);
    const std::string footer = vhdtest::ReadAll(voidPath + ".footer");
    EXPECT_EQ(footer.substr(0, 512),
              vhdtest::FooterBytes(*vhd_footer_t::CreateFixed(capacity, spec.geometry, kQemuId, 77)));
    // The main file keeps its full length, footer sector included, although the footer is stored
    // beside it.
    EXPECT_EQ(vhdtest::ReadAll(voidPath).size(), capacity + 512);

    // The in-memory form opens as a fixed unit.
    const auto memory = fixed::CreateFixedVhdInMemory(util::str_t("mem.vhd"), spec);
    fixed::CFixedVhdUnit memoryUnit(browser, memory, L"mem.vhd");
    EXPECT_EQ(memoryUnit.GetSize(), capacity);
}

TEST_F(VhdQemu, TheirWrittenFixedImageReadsEqualToItsRawPart) {
    if (!testsupport::HaveProgram("qemu-io")) GTEST_SKIP() << "qemu-io is not installed";
    const std::string path = Path("w.vhd");
    Create(path, "subformat=fixed,force_size=on", "4M");
    // The second pattern ends exactly at the disk's end, 4190208 + 4096 = 4 MiB, directly before
    // the footer.
    const auto written = testsupport::RunCommand(
        {"qemu-io", "-f", "vpc", "-c", "write -P 0x5a 4096 65536", "-c", "write -P 0x33 4190208 4096", path});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const std::string raw = Path("w.raw");
    ASSERT_EQ(Qemu({"convert", "-f", "vpc", "-O", "raw", path, raw}).exitCode, 0);
    const std::string expected = vhdtest::ReadAll(raw);
    ASSERT_EQ(expected.size(), uint64_t{4} << 20);

    auto browser = boost::make_shared<filesys::host_file_browser_t>(m_dir.Path().wstring(), true);
    fixed::CFixedVhdUnit unit(browser, HostFile(path), util::str_t(path).GetUtf16String());
    ASSERT_EQ(unit.GetSize(), expected.size());
    std::string actual(expected.size(), '\0');
    // One call reads the whole disk and must report the full count.
    EXPECT_EQ(unit.Read(0, actual.data(), static_cast<uint32_t>(actual.size()), nullptr), actual.size());
    EXPECT_TRUE(actual == expected);
    // Shows that the pattern is there; two images of zeros would also have compared equal.
    EXPECT_EQ(actual[4096], 0x5a);
}

TEST_F(VhdQemu, OurWritesReadBackThroughQemu) {
    const std::string path = Path("ours.vhd");
    const uint64_t capacity = uint64_t{2} << 20;
    fixed::CreateFixedVhd(path, vhd_creation_spec_t::MakeFixed(kQemuId, capacity, 0, CalcGeometry(capacity)),
                          nullptr);
    auto browser = boost::make_shared<filesys::host_file_browser_t>(m_dir.Path().wstring(), false);
    {
        // The inner scope closes the unit, and with it its hold on the file, before qemu opens the
        // path.
        fixed::CFixedVhdUnit unit(browser, HostFile(path, false), util::str_t(path).GetUtf16String());
        const std::string data(8192, 'k');
        EXPECT_EQ(unit.Write(512, data.data(), 8192), 8192u);
        // The footer has to move from 2 MiB to the new end at 3 MiB, where qemu looks for it.
        unit.ResizeUnit(capacity + 1048576);
    }
    EXPECT_EQ(VirtualSize(path), static_cast<long long>(capacity + 1048576));
    const std::string raw = Path("ours.raw");
    ASSERT_EQ(Qemu({"convert", "-f", "vpc", "-O", "raw", path, raw}).exitCode, 0);
    // Zeros are expected also at 2 MiB, where the old footer lay: bytes left there would now be
    // disk data.
    std::string expected(capacity + 1048576, '\0');
    expected.replace(512, 8192, std::string(8192, 'k'));
    EXPECT_TRUE(vhdtest::ReadAll(raw) == expected);
}

}  // namespace
}  // namespace disklib::vhd
