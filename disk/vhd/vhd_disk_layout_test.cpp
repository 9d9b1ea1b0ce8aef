/*
 * Builds small VHD images in an in-memory browser and checks what a disk reports about the blocks
 * its files hold: the regions an auto-recovery file claims, the merged layout and the properties
 * exported for a backup item. LayoutChain fills both files before it opens the chain from the
 * child, and Runs turns a layout into text that one comparison can check. The dump and comparison
 * tests also work on host files in a temporary folder, and the comparison test makes its images
 * with the qemu tools and holds the result against theirs.
 */
#include <gtest/gtest.h>

#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/fixed_vhd_unit.h"
#include "disk/vhd/testing/vhd_chain_files.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "disk/vhd/vhd_backup_meta.h"
#include "disk/vhd/vhd_disk.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhd {
namespace {

using detail::vhd_footer_t;
using testsupport::FailureOf;
using vhdtest::Contains;
using vhdtest::DynImage;
using vhdtest::object_browser_t;

constexpr uint32_t kLayoutTestBlock = 4096;

// base.vhd holds blocks 0 and 1, child.vhd (naming it) blocks 1 and 3; four blocks of 4 KiB.
CVhdDisk::ptr_t LayoutChain(
    const std::vector<std::wstring>& autoRecovery,
    const boost::shared_ptr<object_browser_t>& browser = boost::make_shared<object_browser_t>()) {
    auto add = [&](const std::wstring& path, const std::string& bytes) {
        auto file = boost::make_shared<vhdtest::recording_file_t>();
        file->bytes = bytes;
        (*browser->files)[path] = file;
    };
    add(L"/d/base.vhd", DynImage(4 * kLayoutTestBlock, kLayoutTestBlock, 4));
    add(L"/d/child.vhd", DynImage(4 * kLayoutTestBlock, kLayoutTestBlock, 4, 1536,
                                  vhd_footer_t::kDiskTypeDifferencing, L"", {{"W2ku", L"/d/base.vhd"}}));
    const std::string data(kLayoutTestBlock, 'a');
    // Each write goes through the unit of the file it is meant for, since a write through the
    // opened disk would land in the child and leave the base empty. One write covers one whole
    // block: block 3 starts at 3 * 4096 = 12288. Block 1 is written to both files on purpose, as
    // the overlap that the remapping and merging checks rely on.
    for (const auto& [path, block] : {std::pair<std::wstring, uint64_t>{L"/d/base.vhd", 0},
                                      {L"/d/base.vhd", 1},
                                      {L"/d/child.vhd", 1},
                                      {L"/d/child.vhd", 3}})
        OpenVhdUnit(browser, path)->Write(block * kLayoutTestBlock, data.data(), kLayoutTestBlock);
    return boost::make_shared<CVhdDisk>(browser, L"/d/child.vhd", autoRecovery);
}

// Gives the layout as {first block,count} pairs in the order GetLayout yields them; {0,2} means
// blocks 0 and 1. A layout with no runs gives an empty string.
std::string Runs(const detail::vhd_scheme_t& scheme) {
    std::string text;
    for (const auto& [first, count] : scheme.GetLayout())
        text += "{" + std::to_string(first) + "," + std::to_string(count) + "}";
    return text;
}

TEST(VhdDiskLayout, AutoRecoveryRegionsAreRemappedOntoTheOtherFiles) {
    {
        // child.vhd is the auto-recovery file (named in any case): its blocks 1 and 3 land on base.vhd,
        // which holds only block 1 of them.
        const auto disk = LayoutChain({L"CHILD.VHD"});
        EXPECT_TRUE(disk->IsAutoRecoveryUnit(disk->GetFirstUnit()));
        EXPECT_FALSE(disk->IsAutoRecoveryUnit(disk->GetBaseUnit()));
        const util::CRangeSet regions = disk->EnumerateAutoRecoveryRegions();
        // Blocks 1 and 3 are not neighbours, so they stay two regions.
        ASSERT_EQ(regions.Count(), 2u);
        auto_recovery_extent_map_t map;
        const util::CRangeSet earlier(util::rangeset_t(1, 2));
        // An entry for a file outside the chain shows that filling adds to the map: the two
        // entries expected below are this one and base.vhd, while the auto-recovery file itself
        // gets none.
        map[L"/d/other.vhd"] = earlier;
        disk->FillAutoRecoveryChangesExtentMap(map);
        ASSERT_EQ(map.size(), 2u);
        EXPECT_EQ(map.count(L"/d/child.vhd"), 0u);
        const util::CRangeSet expected = disk->GetBaseUnit()->RemapRegions(regions);
        // Two regions go in and one range comes out, because the base has no data for block 3. The
        // range is exactly 4096 bytes long, so the block's bitmap is not part of it.
        ASSERT_EQ(map[L"/d/base.vhd"].Count(), 1u);
        EXPECT_EQ(map[L"/d/base.vhd"].begin()->Size(), kLayoutTestBlock);
        EXPECT_EQ(map[L"/d/base.vhd"].begin()->Begin(), expected.begin()->Begin());
        // The base file's block 1 data: after the table, block 0 and block 1's bitmap.
        EXPECT_EQ(expected.begin()->Begin(), disk->GetBaseUnit()->GetBlockDataOffset(1));

        // A path already in the map keeps its ranges: the child side wins.
        map.clear();
        map[L"/d/base.vhd"] = earlier;
        disk->RemapAutoRecoveryRegionsToBaseExtents(regions, map);
        EXPECT_EQ(map[L"/d/base.vhd"].begin()->Begin(), 1u);

        const auto delta = disk->CollectAutoRecoveryDeltaLayout();
        // The delta lists the blocks of the auto-recovery child alone. The full layout merges both
        // files, {0,1} with {1,3}, so the shared block 1 counts once and joins block 0 in one run.
        EXPECT_EQ(Runs(*delta), "{1,1}{3,1}");
        EXPECT_EQ(Runs(*disk->CollectLayout()), "{0,2}{3,1}");
    }
    {
        // No auto-recovery names: nothing to remap, every file present with no ranges.
        const auto disk = LayoutChain({});
        EXPECT_TRUE(disk->EnumerateAutoRecoveryRegions().IsEmpty());
        auto_recovery_extent_map_t map;
        disk->FillAutoRecoveryChangesExtentMap(map);
        ASSERT_EQ(map.size(), 2u);
        for (const auto& [path, ranges] : map)
            EXPECT_TRUE(ranges.IsEmpty()) << std::string(path.begin(), path.end());
        EXPECT_EQ(Runs(*disk->CollectAutoRecoveryDeltaLayout()), "");
    }
}

TEST(VhdDiskLayout, BackupMetadataRoundTripsForFixedAndDynamicChains) {
    const auto fixedSpec =
        vhd_creation_spec_t::MakeFixed(vhdtest::kTestId, 1048576, 0, detail::CalcGeometry(1048576));
    auto browser = boost::make_shared<object_browser_t>();
    (*browser->files)[L"/d/fixed.vhd"] =
        fixed::CreateFixedVhdInMemory(util::str_t("/d/fixed.vhd"), fixedSpec);
    const auto fixedDisk = boost::make_shared<CVhdDisk>(browser, L"/d/fixed.vhd");
    const auto chain = LayoutChain({L"child.vhd"});
    for (const auto& disk : {fixedDisk, chain}) {
        const auto meta = disk->ExportBackupMeta();
        EXPECT_EQ(meta->GetMbsValue("itemType"), "consolidatedVhd");
        EXPECT_TRUE(IsConsolidatedVhdItemType(meta->GetMbsValue("ITEMTYPE")));
        // The exported spec describes the base unit, while the auto-recovery scheme checked below
        // carries the spec of the first unit. For the single fixed file these are the same unit;
        // for the chain they are base.vhd and child.vhd.
        EXPECT_EQ(GetVhdSpecFromBackupMeta(*meta), disk->GetBaseUnit()->GetScheme());
        const auto scheme = GetAutoRecoverySchemeFromBackupMeta(*meta);
        // The fixed disk has no auto-recovery file and still exports a scheme, one without runs.
        // An empty result is what metadata lacking the property gives.
        ASSERT_TRUE(scheme);
        EXPECT_EQ(scheme->GetSpec(), disk->GetFirstUnit()->GetScheme());
        EXPECT_EQ(Runs(*scheme), disk == fixedDisk ? "" : "{1,1}{3,1}");
    }
    EXPECT_TRUE(IsConsolidatedVhdItemType("CONSOLIDATEDVHD"));
    EXPECT_FALSE(IsConsolidatedVhdItemType("vhdx"));

    cnt::CPropsDictionary empty;
    // The two readers treat absence differently: a missing auto-recovery scheme is a normal
    // answer, a missing VHD spec throws.
    EXPECT_FALSE(GetAutoRecoverySchemeFromBackupMeta(empty));
    const std::string missing = FailureOf([&] { GetVhdSpecFromBackupMeta(empty); });
    EXPECT_TRUE(Contains(missing, "\"vhdSpec\"")) << missing;
    EXPECT_TRUE(Contains(missing, "Failed to obtain VHD spec. from item backup metadata.")) << missing;
    // A VHDX item's scheme text is never read as a VHD one, whatever its tag.
    cnt::CPropsDictionary vhdx;
    vhdx.SetMbs("itemType", "vhdx");
    // The text is a well-formed VHD scheme, so the item type is the one thing that can cause the
    // refusal.
    vhdx.SetMbs("AutoRecoveryScheme", fixedDisk->CollectAutoRecoveryDeltaLayout()->ToString());
    EXPECT_TRUE(Contains(FailureOf([&] { GetAutoRecoverySchemeFromBackupMeta(vhdx); }), "'vhdx'"));
    cnt::CPropsDictionary garbage;
    // With no item type set the property is still read, and text that does not parse throws
    // instead of passing for an absent scheme.
    garbage.SetMbs("AutoRecoveryScheme", "{v7.0}:nonsense");
    EXPECT_TRUE(Contains(FailureOf([&] { GetAutoRecoverySchemeFromBackupMeta(garbage); }),
                         "Failed to obtain auto-recovery VHD layout from item backup metadata."));
}

TEST(VhdDiskLayout, DumpPrintsWritesOrOnlyReturnsTheText) {
    const auto disk = LayoutChain({});
    // The argument picks the destination: empty only returns the text, "!" also prints it to
    // standard output, and anything else used here is the path of a file to write.
    const std::string text = disk->Dump(L"");
    EXPECT_TRUE(Contains(text, "Dumping extent: "));
    EXPECT_TRUE(Contains(text, " Disk scheme\n"));
    EXPECT_TRUE(Contains(text, disk->CollectLayout()->ToString()));
    testing::internal::CaptureStdout();
    EXPECT_EQ(disk->Dump(L"!"), text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), text);

    testsupport::TempDir dir;
    const std::string target = dir / "dump.txt";
    // The file starts 100 bytes longer than the dump, so a write that did not truncate it would
    // leave a tail of '#' and fail the comparison.
    vhdtest::WriteAll(target, std::string(text.size() + 100, '#'));
    EXPECT_EQ(disk->Dump(util::str_t(target).GetUtf16String()), text);
    EXPECT_EQ(vhdtest::ReadAll(target), text);

    vhdtest::no_sleep_clock_t clock;
    synch::CScopedTickClock scoped(clock);
    logging::log_capture_t log;
    // A disk that cannot be opened gives an empty string and a log line with its path; nothing is
    // thrown to the caller.
    EXPECT_EQ(DumpVhdInfo(util::str_t(dir / "none.vhd").GetUtf16String(), L""), "");
    EXPECT_GE(log.CountLinesWith("none.vhd"), 1u);
}

TEST(VhdDiskLayout, CompareDisksContentNamesTheFirstDifferenceAsQemuDoes) {
    vhdtest::no_sleep_clock_t clock;
    synch::CScopedTickClock scoped(clock);
    testsupport::TempDir dir;
    const std::string a = dir / "a.vhd";
    const std::string b = dir / "b.vhd";
    for (const auto& path : {a, b}) {
        // force_size=on keeps the requested 4M exactly, where qemu would otherwise round the size
        // to a disk geometry; the sizes expected in the last message depend on it.
        ASSERT_EQ(
            vhdtest::Qemu({"create", "-q", "-f", "vpc", "-o", "subformat=dynamic,force_size=on", path, "4M"})
                .exitCode,
            0);
        ASSERT_EQ(testsupport::RunCommand({"qemu-io", "-f", "vpc", "-c", "write -P 5 0 2M", path}).exitCode,
                  0);
    }
    EXPECT_TRUE(CompareDisksContent(a, b));
    // One byte is changed, one past the 1 MiB mark and inside the 2 MiB already filled. The block
    // offset is therefore 1048576 and the exact one 1048577, and the log must tell them apart.
    ASSERT_EQ(testsupport::RunCommand({"qemu-io", "-f", "vpc", "-c", "write -P 6 1048577 1", b}).exitCode, 0);
    logging::log_capture_t log;
    EXPECT_FALSE(CompareDisksContent(a, b));
    EXPECT_EQ(log.CountLinesWith("Disks have different data: Block offset: 1048576"), 1u) << log.GetText();
    EXPECT_EQ(log.CountLinesWith("Exactly offset: 1048577"), 1u) << log.GetText();
    const auto qemu = vhdtest::Qemu({"compare", "-f", "vpc", "-F", "vpc", a, b});
    // qemu-img compare exits with 1 when the images differ and with a higher code on an error, so
    // the exact value matters.
    EXPECT_EQ(qemu.exitCode, 1);
    EXPECT_TRUE(Contains(qemu.out, "offset 1048576")) << qemu.out;

    const std::string small = dir / "small.vhd";
    ASSERT_EQ(
        vhdtest::Qemu({"create", "-q", "-f", "vpc", "-o", "subformat=dynamic,force_size=on", small, "2M"})
            .exitCode,
        0);
    // The sizes, 4 * 1048576 and 2 * 1048576 bytes, already settle this comparison, and the log
    // names both.
    EXPECT_FALSE(CompareDisksContent(a, small));
    EXPECT_GE(
        log.CountLinesWith("Size of disks are not agree: Disk[1] size: 4194304. Disk[2] size: 2097152."), 1u);
}

}  // namespace
}  // namespace disklib::vhd
