#include <gtest/gtest.h>

#include "core/util/big_endian.h"
#include "disk/core/change_matrix_cache.h"
#include "disk/ctk/ctk_area.h"
#include "disk/ctk/params/ctk_description.h"
#include "disk/ctk/params/file_params.h"
#include "disk/ctk/testing/ctp_fixture.h"
#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/testing/vhd_chain_files.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "disk/vhd/vhd_disk.h"
#include "io/output/cout_multiplexor.h"
#include "logging/log_capture.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhd {
namespace {

using ctk::spec::CFileCtkParams;
using ctk::spec::CHvCtkCacheParams;
using ctk::spec::CHvDiskCtkParams;
using ctk::spec::CHvRctParams;
using ctk::spec::ctk_spec_t;
using ctk::spec::CVhdFileCtkParams;
using detail::vhd_footer_t;
using vhdtest::DynImage;
using vhdtest::object_browser_t;

constexpr uint32_t kCtkBlock = 4096;
constexpr uint64_t kEndOfAnyFile = 0x7FFFFFFFFFFFFFFF;

struct collecting_redirector_t : io::IStdInOutRedirector {
    std::vector<std::string> messages;
    void WriteMessage(const std::string& message) override { messages.push_back(message); }
};

// "1" per block the cursor reports changed, "0" otherwise.
std::string ChangedBlocks(io::ctk::ctk_tracker_cursor_t& cursor, uint64_t blocks) {
    std::string bits(blocks, '0');
    while (!cursor.IsEof()) {
        io::ctk::SCtkArea area;
        cursor.GetCurrentArea(area);
        if (area.type == io::ctk::kAreaChanged)
            for (uint64_t b = area.block; b < area.endBlock && b < blocks; ++b)
                bits[b] = '1';
        io::ctk::SCtkMoveResult moved;
        cursor.MoveTo(area.endBlock, moved);
    }
    return bits;
}

template <class Set>
std::string RangeText(const Set& set) {
    std::string text;
    for (const auto& r : set)
        text += "[" + std::to_string(r.Begin()) + "," + std::to_string(r.End()) + ")";
    return text;
}

// base.vhd holds block 0, child.vhd (naming it) block 2; four blocks of 4 KiB.
struct ctk_chain_t {
    boost::shared_ptr<object_browser_t> browser = boost::make_shared<object_browser_t>();
    CVhdDisk::ptr_t disk;
    explicit ctk_chain_t(const std::vector<std::wstring>& autoRecovery = {}) {
        Add(L"/d/base.vhd", DynImage(4 * kCtkBlock, kCtkBlock, 4));
        Add(L"/d/child.vhd", DynImage(4 * kCtkBlock, kCtkBlock, 4, 1536, vhd_footer_t::kDiskTypeDifferencing,
                                      L"", {{"W2ku", L"/d/base.vhd"}}));
        Write(L"/d/base.vhd", 0);
        Write(L"/d/child.vhd", 2 * kCtkBlock);
        disk = boost::make_shared<CVhdDisk>(browser, L"/d/child.vhd", autoRecovery);
    }
    void Add(const std::wstring& path, const std::string& bytes) {
        auto file = boost::make_shared<vhdtest::recording_file_t>();
        file->bytes = bytes;
        file->name = std::string(path.begin(), path.end());
        (*browser->files)[path] = file;
    }
    void Write(const std::wstring& path, uint64_t offset) {
        const std::string data(kCtkBlock, 'd');
        OpenVhdUnit(browser, path)->Write(offset, data.data(), kCtkBlock);
    }
};

boost::shared_ptr<CVhdFileCtkParams> FileParams(bool changed, const std::string& name,
                                                const CVhdFileCtkParams::ctp_files_t& files = {}) {
    return boost::make_shared<CVhdFileCtkParams>(changed, name, "", files);
}

TEST(VhdDiskCtk, TheSpecificationChoosesTheSourceAndTheSparseFlag) {
    const auto ctp = boost::make_shared<CFileCtkParams>("/nowhere.ctp", "", "", 4096, "not a guid", 1, false);
    const struct {
        const char* name;
        io::ctk::ICtkSpec::ptr_t spec;
        bool sparse;
        std::string blocks;
        std::vector<std::string> notes;  // the "--ct:" lines, after "--asyncNtf:--ct:"
        std::string logLine;
    } cases[] = {
        {"no specification",
         nullptr,
         true,
         "1010",
         {"Change tracking files are not specified for VHD child.vhd",
          "Change tracking files are not specified for VHD base.vhd"},
         "There is no change tracking specification for VHDX units."},
        {"rct set",
         boost::make_shared<ctk_spec_t>(false, boost::make_shared<CHvRctParams>(L"/d/child.vhd", L"id-1")),
         false,
         "1010",
         {},
         "Updating CTK matrix for VHD 'child.vhd' using VHDX disk BAT."},
        {"rct unset",
         boost::make_shared<ctk_spec_t>(
             false, boost::make_shared<CHvRctParams>(L"/d/child.vhd", CHvRctParams::kUnsetRctId)),
         true,
         "1010",
         {},
         "using VHDX disk BAT."},
        {"cache incremental, matrix missing",
         boost::make_shared<ctk_spec_t>(false, boost::make_shared<CHvCtkCacheParams>(true, "missing")),
         false,
         "1010",
         {},
         "Updating CTK matrix for VHD 'child.vhd' using VHDX disk BAT."},
        {"cache incremental, matrix cached",
         boost::make_shared<ctk_spec_t>(false, boost::make_shared<CHvCtkCacheParams>(true, "vhd-ctk-test")),
         false,
         "0100",
         {},
         "Updating CTK matrix for VHD 'child.vhd' using cached CT matrix."},
        {"cache full",
         boost::make_shared<ctk_spec_t>(false, boost::make_shared<CHvCtkCacheParams>(false, "m")),
         true,
         "1010",
         {},
         "using VHDX disk BAT."},
        {"disabled unit",
         boost::make_shared<ctk_spec_t>(false,
                                        boost::make_shared<CHvDiskCtkParams>(
                                            CHvDiskCtkParams::vhd_files_t{FileParams(false, "child.vhd")},
                                            std::vector<std::string>{"BASE.VHD"})),
         false,
         "1000",
         {},
         "CTK for unit 'base.vhd' is disabled."},
        {"empty hv list",
         boost::make_shared<ctk_spec_t>(false,
                                        boost::make_shared<CHvDiskCtkParams>(CHvDiskCtkParams::vhd_files_t{},
                                                                             std::vector<std::string>{})),
         true,
         "1010",
         {"Change tracking files are not specified for VHD child.vhd",
          "Change tracking files are not specified for VHD base.vhd"},
         "using Orsel FCT driver."},
        {"failing source",
         boost::make_shared<ctk_spec_t>(
             false, boost::make_shared<CHvDiskCtkParams>(
                        CHvDiskCtkParams::vhd_files_t{FileParams(true, "child.vhd", {ctp})},
                        std::vector<std::string>{})),
         true,
         "1111",
         {"Failed to convert [not a guid] to UUID."},
         "Failed to initialize change tracker for VHD '/d/child.vhd'."},
    };
    // The cached matrix reaches past the disk: what lies beyond is clipped.
    StoreChangeTrackingMatrixInCache(
        "vhd-ctk-test", boost::make_shared<std::vector<util::rangeset_t>>(
                            std::vector<util::rangeset_t>{{4096, 8000}, {1ull << 40, (1ull << 40) + 4096}}));
    for (const auto& c : cases) {
        ctk_chain_t chain;
        auto multiplexor = boost::make_shared<io::CCoutMultiplexor>();
        auto redirector = boost::make_shared<collecting_redirector_t>();
        multiplexor->Register(redirector);
        logging::log_capture_t log;
        const auto cursor = chain.disk->TryCreateTracker(4 * kCtkBlock, kCtkBlock, c.spec, multiplexor);
        ASSERT_TRUE(cursor) << c.name;
        EXPECT_EQ(cursor->IsSparse(), c.sparse) << c.name;
        EXPECT_EQ(ChangedBlocks(*cursor, 4), c.blocks) << c.name;
        ASSERT_EQ(redirector->messages.size(), c.notes.size()) << c.name;
        for (size_t i = 0; i < c.notes.size(); ++i)
            EXPECT_EQ(redirector->messages[i].rfind("--asyncNtf:--ct:" + c.notes[i], 0), 0u)
                << c.name << ": " << redirector->messages[i];
        EXPECT_GE(log.CountLinesWith(c.logLine), 1u) << c.name << "\n" << log.GetText();
    }
    RemoveChangeTrackingMatrixFromCache("vhd-ctk-test");
}

// A dynamic image with one 4 KiB block whose bitmap sector is at the BAT entry given, past a gap.
std::string ImageWithBlockAt(uint32_t entry) {
    std::string image = DynImage(4 * kCtkBlock, kCtkBlock, 4);
    const std::string footer = image.substr(image.size() - 512);
    image.resize(static_cast<size_t>(entry) * 512, '\0');
    image += std::string(512, '\xff') + std::string(kCtkBlock, 'b') + footer;
    util::WriteBigEndian32(reinterpret_cast<uint8_t*>(image.data()) + 1536, entry);
    return image;
}

TEST(VhdDiskCtk, CoverageKeepsTheStructuresAndMergesCloseBlocks) {
    const auto open = [](const std::string& bytes) {
        auto browser = boost::make_shared<object_browser_t>();
        auto file = vhdtest::MemFile(bytes, "unit.vhd");
        (*browser->files)[L"/d/unit.vhd"] = file;
        return boost::dynamic_pointer_cast<dyn::CDynVhdUnit>(OpenVhdUnit(browser, L"/d/unit.vhd"));
    };
    // Nothing allocated: the table area and the footer, one range since the gap is under a block.
    const std::string empty = DynImage(4 * kCtkBlock, kCtkBlock, 4);
    EXPECT_EQ(RangeText(open(empty)->GetEffectiveCoverage()), "[0," + std::to_string(empty.size()) + ")");
    EXPECT_EQ(RangeText(open(empty)->GetAllocatedRanges()), "");
    // Entry 31 (31 % 8 == 7): every block 4 KiB aligned, so the range starts 3584 bytes before the
    // bitmap and the last 4 KiB of the file count.
    EXPECT_EQ(RangeText(open(ImageWithBlockAt(31))->GetEffectiveCoverage()), "[0,2048)[12288,20992)");
    EXPECT_EQ(RangeText(open(ImageWithBlockAt(30))->GetEffectiveCoverage()), "[0,2048)[15360,20480)");
    // Two blocks one after the other in the file: one range with the table.
    ctk_chain_t chain;
    const auto base = boost::dynamic_pointer_cast<dyn::CDynVhdUnit>(chain.disk->GetBaseUnit());
    EXPECT_EQ(RangeText(base->GetAllocatedRanges()), "[0,4096)");
    chain.Write(L"/d/base.vhd", 3 * kCtkBlock);
    const auto reopened =
        boost::dynamic_pointer_cast<dyn::CDynVhdUnit>(OpenVhdUnit(chain.browser, L"/d/base.vhd"));
    EXPECT_EQ(RangeText(reopened->GetAllocatedRanges()), "[0,4096)[12288,16384)");
    EXPECT_EQ(RangeText(reopened->GetEffectiveCoverage()),
              "[0," + std::to_string(reopened->GetBlockOffset(3) + 512 + kCtkBlock + 512) + ")");
}

TEST(VhdDiskCtk, CtpRangesEndWithEverythingPastTheTrackedSize) {
    testsupport::TempDir dir;
    ctktest::CtpFixture fixture;
    fixture.trackedSize = 1073741824;
    const std::string ctpPath = ctktest::WriteCtp(dir / "a.ctp", fixture);
    const auto ctp = boost::make_shared<CFileCtkParams>(ctpPath, "", "", 4096, fixture.generation, 0, false);
    ctk_chain_t chain;
    const auto child = chain.disk->GetFirstUnit();
    auto params = [](const CHvDiskCtkParams::vhd_files_t& files) {
        return boost::make_shared<CHvDiskCtkParams>(files, std::vector<std::string>{});
    };
    const std::string all = "[0," + std::to_string(kEndOfAnyFile) + ")";
    EXPECT_EQ(RangeText(child->GetCtpChangedRanges(nullptr)), "");
    EXPECT_EQ(RangeText(child->GetCtpChangedRanges(params({FileParams(false, "child.vhd")}))), "");
    EXPECT_EQ(RangeText(child->GetCtpChangedRanges(params({FileParams(true, "other.vhd")}))), "");
    EXPECT_EQ(RangeText(child->GetCtpChangedRanges(params({FileParams(true, "child.vhd")}))), all);
    const util::CRangeSet tracked =
        child->GetCtpChangedRanges(params({FileParams(true, "CHILD.vhd", {ctp})}));
    ASSERT_FALSE(tracked.IsEmpty());
    EXPECT_EQ(RangeText(util::CRangeSet(*std::prev(tracked.end()))),
              "[1073741824," + std::to_string(kEndOfAnyFile) + ")");

    // Unaccounted: what changed minus what the child's structures cover.
    const auto spec = boost::make_shared<ctk_spec_t>(false, params({FileParams(true, "child.vhd")}));
    const auto unaccounted = chain.disk->TryCreateUnaccountedChangesMatrix(spec);
    util::CRangeSet expected(util::rangeset_t(0, kEndOfAnyFile));
    expected.Subtract(child->GetEffectiveCoverage());
    ASSERT_TRUE(unaccounted);
    EXPECT_EQ(RangeText(*unaccounted), RangeText(expected));
    EXPECT_FALSE(unaccounted->empty());
}

TEST(VhdDiskCtk, RemappedRangesStartWhereQemuMapsTheData) {
    testsupport::TempDir dir;
    const std::string path = dir / "q.vhd";
    ASSERT_EQ(
        vhdtest::Qemu({"create", "-q", "-f", "vpc", "-o", "subformat=dynamic,force_size=on", path, "8M"})
            .exitCode,
        0);
    ASSERT_EQ(testsupport::RunCommand(
                  {"qemu-io", "-f", "vpc", "-c", "write -P 1 4M 4k", "-c", "write -P 2 512 4k", path})
                  .exitCode,
              0);
    const auto disk = OpenVhdDisk(path, true);
    const util::CRangeSet remapped =
        disk->GetFirstUnit()->RemapRegions(util::CRangeSet(util::rangeset_t(0, 8388608)));
    const auto map = vhdtest::Qemu({"map", "-f", "vpc", "--output=json", path});
    ASSERT_EQ(map.exitCode, 0) << map.err;
    // Each data entry of qemu's map: {"start": s, "length": l, ..., "data": true, ..., "offset": o}.
    size_t checked = 0;
    for (size_t at = map.out.find('{'); at != std::string::npos; at = map.out.find('{', at + 1)) {
        const std::string entry = map.out.substr(at, map.out.find('}', at) - at);
        if (entry.find("\"data\": true") == std::string::npos) continue;
        const long long offset = vhdtest::JsonNumber(entry, "offset");
        const long long length = vhdtest::JsonNumber(entry, "length");
        ASSERT_GE(offset, 0) << entry;
        bool inside = false;
        for (const auto& r : remapped)
            inside = inside || (r.Begin() <= static_cast<uint64_t>(offset) &&
                                static_cast<uint64_t>(offset + length) <= r.End());
        EXPECT_TRUE(inside) << entry << " / " << RangeText(remapped);
        bool starts = false;
        for (const auto& r : remapped)
            starts = starts || r.Begin() == static_cast<uint64_t>(offset);
        EXPECT_TRUE(starts) << entry << " / " << RangeText(remapped);
        ++checked;
    }
    EXPECT_EQ(checked, 2u) << map.out;
    EXPECT_EQ(remapped.TotalSize(), 2u * 2097152);
    // Regions at or past the end are ignored.
    EXPECT_TRUE(
        disk->GetFirstUnit()->RemapRegions(util::CRangeSet(util::rangeset_t(8388608, 9000000))).IsEmpty());
}

}  // namespace
}  // namespace disklib::vhd
