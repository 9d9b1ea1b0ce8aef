#include "disk/vhd/fixed_vhd_unit.h"

#include <gtest/gtest.h>

#include <map>

#include "disk/vhd/testing/vhd_test_files.h"
#include "tests/support/failure_of.h"

namespace disklib::vhd::fixed {
namespace {

using detail::vhd_footer_t;
using testsupport::FailureOf;
using testsupport::kNoFailure;
using vhdtest::FooterBytes;
using vhdtest::named_string_object_t;

const guid::guid_t kFixedId = guid::guid_t::Parse("{10112233-4455-6677-8899-aabbccddeeff}");

using vhdtest::mem_browser_t;
using vhdtest::recording_file_t;

// Bytes 0..n-1 of a repeating pattern that differs per position.
std::string Pattern(uint64_t n, uint64_t from = 0) {
    std::string bytes(n, '\0');
    for (uint64_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((from + i) * 7 + (from + i) / 251);
    return bytes;
}

std::string Footer(uint64_t size) {
    return FooterBytes(*vhd_footer_t::CreateFixed(size, detail::CalcGeometry(size), kFixedId, 5));
}

struct fixed_fixture_t {
    boost::shared_ptr<mem_browser_t> browser = boost::make_shared<mem_browser_t>();
    // A disk of `size` bytes whose first `baseData` bytes are in disk.vhd and the rest in extents of
    // `extentData` bytes, the last ending with the footer.
    void Build(uint64_t size, uint64_t baseData, uint64_t extentData) {
        const std::string data = Pattern(size);
        browser->Add(L"/d/disk.vhd", data.substr(0, baseData) + Footer(size));
        uint64_t at = baseData;
        for (int n = 1; at < size; ++n) {
            const uint64_t part = std::min(extentData, size - at);
            std::string bytes = data.substr(at, part);
            at += part;
            if (at == size) bytes += Footer(size);
            browser->Add(GetExtentFileName(L"/d/disk.", n), bytes);
        }
    }
    boost::shared_ptr<CFixedVhdUnit> Open(const std::wstring& path = L"/d/disk.vhd") {
        return boost::make_shared<CFixedVhdUnit>(browser, browser->Open(path), path);
    }
    // The first line of the opening failure, after checking that the context line wraps it.
    std::string OpenFailure(const std::wstring& path = L"/d/disk.vhd") {
        const std::string text = FailureOf([&] { Open(path); });
        if (text == kNoFailure) return text;
        const std::string first = text.substr(0, text.find('\n'));
        EXPECT_NE(text.find("\n--tr:Fixed disk unit: init: " + first), std::string::npos) << text;
        return first;
    }
};

TEST(FixedVhdUnit, OneFileUnit) {
    fixed_fixture_t f;
    const uint64_t size = 8192;
    f.Build(size, size, 0);
    const auto unit = f.Open();
    ASSERT_EQ(unit->GetExtents().size(), 1u);
    EXPECT_EQ(unit->GetExtents()[0]->end, size);
    EXPECT_EQ(unit->GetSize(), size);
    EXPECT_EQ(unit->GetFileName(), L"disk.vhd");
    EXPECT_EQ(unit->GetUnitInfo()->diskType, 2);

    std::string buffer(1024, 'x');
    CVhdSectorMap map(2);
    EXPECT_EQ(unit->Read(size - 512, buffer.data(), 1024, &map), 512u);
    EXPECT_EQ(buffer.substr(0, 512), Pattern(size).substr(size - 512));
    EXPECT_EQ(unit->Read(size, buffer.data(), 512, nullptr), 0u);

    // A write that runs past the end is cut there, and the footer stays as it was.
    const std::string data(1024, 'w');
    EXPECT_EQ(unit->Write(size - 512, data.data(), 1024), 512u);
    EXPECT_EQ(f.browser->files[L"/d/disk.vhd"]->bytes.substr(size), Footer(size));
    EXPECT_EQ(unit->Write(size, data.data(), 512), 0u);

    const vhd_creation_spec_t scheme = unit->GetScheme();
    EXPECT_TRUE(scheme.fixed);
    EXPECT_EQ(scheme.uniqueId, kFixedId);
    EXPECT_EQ(scheme.capacity, size);
    EXPECT_EQ(scheme.timeStamp, 5u);
    EXPECT_EQ(unit->DumpInfo().rfind(std::string(79, '-') + "\n Info\n", 0), 0u);
    EXPECT_NE(unit->DumpInfo().find(" Disk type                : Fixed\n Disk block size          : 8192\n"),
              std::string::npos);
}

TEST(FixedVhdUnit, OpeningFailures) {
    const std::string init = "Fixed disk unit: init: ";
    {
        fixed_fixture_t f;  // a file longer than its footer's size + 512
        f.browser->Add(L"/d/disk.vhd", std::string(1024, '\0') + Footer(512));
        EXPECT_EQ(f.OpenFailure(), "Fixed disk unit: \"/d/disk.vhd\": invalid disk image footer");
    }
    {
        fixed_fixture_t f;
        f.browser->Add(L"/d/disk", std::string(512, '\0') + Footer(512));
        EXPECT_EQ(f.OpenFailure(L"/d/disk"), "Fixed disk unit: \"/d/disk\": invalid disk image filename");
    }
    {
        fixed_fixture_t f;  // a dynamic footer
        f.browser->Add(L"/d/disk.vhd", std::string(512, '\0') + FooterBytes(*vhd_footer_t::CreateDynamic(
                                                                    512, {}, kFixedId, 0, 512)));
        EXPECT_EQ(f.OpenFailure(), "Fixed disk unit: \"/d/disk.vhd\": invalid disk image footer");
    }
    struct {
        const char* name;
        std::function<void(fixed_fixture_t&)> damage;
        std::string expected;
    } cases[] = {
        {"missing disk.v01", [](fixed_fixture_t& f) { f.browser->files.erase(L"/d/disk.v01"); },
         "Fixed disk unit: \"/d/disk.vhd\": image extent file \"/d/disk.v01\" not found"},
        {"extent of 100 bytes",
         [](fixed_fixture_t& f) { f.browser->files[L"/d/disk.v01"]->bytes.resize(100); },
         "Fixed disk unit: \"/d/disk.vhd\": image extent file \"/d/disk.v01\" has invalid size"},
        {"footer mismatch",
         [](fixed_fixture_t& f) {
             std::string& bytes = f.browser->files[L"/d/disk.v02"]->bytes;
             bytes.replace(bytes.size() - 512, 512,
                           FooterBytes(*vhd_footer_t::CreateFixed(4096, {}, kFixedId, 6)));
         },
         "Fixed disk unit: \"/d/disk.vhd\": fixed disk image extent file \"/d/disk.v02\" mismatch with base "
         "footer"},
        {"a last extent longer than the disk",
         [](fixed_fixture_t& f) { f.browser->files[L"/d/disk.v02"]->bytes.insert(0, 512, 'z'); },
         "Fixed disk unit: \"/d/disk.vhd\": disk size mismatch disk size in footer"},
    };
    for (const auto& c : cases) {
        fixed_fixture_t f;
        f.Build(4096, 1024, 2048);  // disk.vhd, disk.v01, disk.v02 (with the footer)
        ASSERT_EQ(f.OpenFailure(), kNoFailure);
        c.damage(f);
        EXPECT_EQ(f.OpenFailure(), c.expected) << c.name;
    }
}

TEST(FixedVhdUnit, ExtentFilesAreReadAndWrittenAtTheirOwnOffsets) {
    fixed_fixture_t f;
    const uint64_t size = 4096;
    f.Build(size, 1024, 2048);
    const auto unit = f.Open();
    ASSERT_EQ(unit->GetExtents().size(), 3u);
    std::string all(size, '\0');
    EXPECT_EQ(unit->Read(0, all.data(), size, nullptr), size);
    EXPECT_EQ(all, Pattern(size));
    const std::string data(2048, 'q');
    EXPECT_EQ(unit->Write(512, data.data(), 2048), 2048u);
    EXPECT_EQ(f.browser->files[L"/d/disk.vhd"]->bytes.substr(512, 512), std::string(512, 'q'));
    EXPECT_EQ(f.browser->files[L"/d/disk.v01"]->bytes.substr(0, 1536), std::string(1536, 'q'));
    EXPECT_EQ(f.browser->files[L"/d/disk.v01"]->bytes.substr(1536), Pattern(512, 2560));
    EXPECT_EQ(FailureOf([&] { unit->ResizeUnit(8192); }).substr(0, 69),
              "Resize operation is not supported for fixed VHD with multiple extents");
}

TEST(FixedVhdUnit, NoMoreThanSixtyFourExtentFiles) {
    fixed_fixture_t f;
    const uint64_t size = 512 * 70;
    f.Build(size, 512, 512);  // would need 69 extent files
    EXPECT_EQ(f.OpenFailure(), "Fixed disk unit: \"/d/disk.vhd\": disk size mismatch disk size in footer");
    EXPECT_EQ(f.browser->files.count(GetExtentFileName(L"/d/disk.", 64)), 1u);
    fixed_fixture_t g;
    g.Build(512 * 65, 512, 512);  // exactly 64 extent files
    EXPECT_EQ(g.Open()->GetExtents().size(), 65u);
}

TEST(FixedVhdUnit, MaskedReadsSkipSuppliedSectors) {
    fixed_fixture_t f;
    f.Build(8 * 512, 8 * 512, 0);
    const auto unit = f.Open();
    auto& file = *f.browser->files[L"/d/disk.vhd"];
    std::string buffer(4096, 'x');
    CVhdSectorMap map(8);
    map.SetRange(2, 2);
    file.reads.clear();
    EXPECT_EQ(unit->Read(0, buffer.data(), 4096, &map), 3072u);
    EXPECT_EQ(file.reads, (std::vector<std::pair<uint64_t, uint32_t>>{{0, 1024}, {2048, 2048}}));
    EXPECT_EQ(buffer.substr(1024, 1024), std::string(1024, 'x'));
    EXPECT_FALSE(map.IsSet(0));  // the last unit of a chain leaves the map alone

    CVhdSectorMap full(8);
    full.SetRange(0, 8);
    file.reads.clear();
    EXPECT_EQ(unit->Read(0, buffer.data(), 4096, &full), 0u);
    EXPECT_TRUE(file.reads.empty());
}

TEST(FixedVhdUnit, AsynchronousReadsReportThroughTheRecord) {
    struct parent_t : io::disk::IAsyncIoTask {
        int completes = 0;
        int failures = 0;
        void Complete() override { ++completes; }
        void Failed(const std::exception&) override { ++failures; }
    };
    fixed_fixture_t f;
    f.Build(4096, 1024, 2048);
    const auto unit = f.Open();
    auto parent = boost::make_shared<parent_t>();
    std::string buffer(4096, '\0');
    {
        auto task = boost::make_shared<CVhdDiskAsyncIoTask>(0, 4096, buffer.data(), parent);
        CVhdSectorMap map(8);
        EXPECT_EQ(unit->ReadAsync(0, buffer.data(), 4096, &map, task), 4096u);
        task->Seal();
    }
    EXPECT_EQ(parent->completes, 1);
    EXPECT_EQ(buffer, Pattern(4096));

    // A dispatch that throws: the caller hears of it from the throw alone.
    f.browser->files[L"/d/disk.v01"]->failReads = true;
    auto failed = boost::make_shared<parent_t>();
    {
        auto task = boost::make_shared<CVhdDiskAsyncIoTask>(0, 4096, buffer.data(), failed);
        EXPECT_EQ(FailureOf([&] { unit->ReadAsync(0, buffer.data(), 4096, nullptr, task); }), "disk gone");
    }
    EXPECT_EQ(failed->completes + failed->failures, 0);
}

TEST(FixedVhdUnit, GrowingMovesTheFooterWithANewId) {
    fixed_fixture_t f;
    const uint64_t size = 4096;
    f.Build(size, size, 0);
    const auto unit = f.Open();
    unit->ResizeUnit(size + 500);
    const std::string& bytes = f.browser->files[L"/d/disk.vhd"]->bytes;
    ASSERT_EQ(bytes.size(), size + 1024);
    EXPECT_EQ(bytes.substr(size, 512), std::string(512, '\0'));  // the old footer is gone
    uint32_t footerSize = 0;
    const auto footer =
        detail::vs_vhd_image_footer_t::Load(f.browser->files[L"/d/disk.vhd"], footerSize, false);
    EXPECT_EQ(footer->GetCurrentSize(), size + 512);
    EXPECT_EQ(footer->GetOriginalSize(), size + 512);
    EXPECT_NE(footer->GetUniqueId(), kFixedId);
    EXPECT_EQ(unit->GetSize(), size + 512);
    EXPECT_EQ(unit->GetExtents()[0]->end, size + 512);
    EXPECT_EQ(f.Open()->GetSize(), size + 512);
}

TEST(FixedVhdUnit, ChangeLayoutAndRemap) {
    fixed_fixture_t f;
    const uint64_t size = 4096;
    f.Build(size, size, 0);
    const auto unit = f.Open();
    auto dynamic = boost::make_shared<detail::vhd_scheme_t>(
        vhd_creation_spec_t::MakeDynamic(kFixedId, size, 0, {}, 2097152));
    const std::string failure = FailureOf([&] { unit->ChangeLayout(dynamic); });
    EXPECT_NE(failure.find("Failed to change layout of the fixed disk to dynamic."), std::string::npos);
    EXPECT_NE(failure.find("Failed to change layout of the fixed disk."), std::string::npos);
    // Smaller: nothing truncated. Larger: grown.
    unit->ChangeLayout(
        boost::make_shared<detail::vhd_scheme_t>(vhd_creation_spec_t::MakeFixed(kFixedId, 512, 0, {})));
    EXPECT_EQ(unit->GetSize(), size);
    unit->ChangeLayout(
        boost::make_shared<detail::vhd_scheme_t>(vhd_creation_spec_t::MakeFixed(kFixedId, 2 * size, 0, {})));
    EXPECT_EQ(unit->GetSize(), 2 * size);

    const uint64_t s = unit->GetSize();
    util::CRangeSet regions;
    regions.Append(util::rangeset_t(0, 100));
    regions.Append(util::rangeset_t(s - 10, s + 10));
    regions.Append(util::rangeset_t(s + 5, s + 6));
    const util::CRangeSet remapped = unit->RemapRegions(regions);
    ASSERT_EQ(remapped.Count(), 2u);
    EXPECT_EQ(remapped.GetRanges()[0], util::rangeset_t(0, 100));
    EXPECT_EQ(remapped.GetRanges()[1], util::rangeset_t(s - 10, s));
}

}  // namespace
}  // namespace disklib::vhd::fixed
