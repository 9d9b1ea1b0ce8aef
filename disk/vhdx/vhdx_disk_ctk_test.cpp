// Change tracking of a VHDX disk: the source and mode the specification picks, the unmapped and
// partially unmapped blocks of an incremental tracker, and the file ranges changed outside the format.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/text/encoding.h"
#include "disk/ctk/ctk_area.h"
#include "disk/ctk/params/ctk_description.h"
#include "disk/ctk/params/file_params.h"
#include "disk/ctk/params/hv_params.h"
#include "disk/ctk/testing/ctp_fixture.h"
#include "disk/vhdx/utils/vhdx_ctk_tracker.h"
#include "disk/vhdx/vhdx_disk.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhdx {
namespace {

constexpr uint64_t kCtkMiB = 1024 * 1024;

// One letter per block of the walk: C changed, S sparse, U unchanged.
std::string CtkWalk(io::ctk::ctk_tracker_cursor_t& cursor) {
    // Steps from area to area by moving to each area's exclusive end. An area from block 2 to
    // endBlock 5 of the sparse type adds "SSS", so the string has one letter per block however the
    // cursor groups them.
    std::string text;
    while (!cursor.IsEof()) {
        io::ctk::SCtkArea area;
        cursor.GetCurrentArea(area);
        const char letter = area.type == io::ctk::kAreaChanged  ? 'C'
                            : area.type == io::ctk::kAreaSparse ? 'S'
                                                                : 'U';
        text.append(area.endBlock - area.block, letter);
        io::ctk::SCtkMoveResult moved;
        cursor.MoveTo(area.endBlock, moved);
    }
    return text;
}

std::string CtkBits(const cnt::CBlocksBitMask& mask) {
    std::string bits;
    for (uint64_t i = 0; i < mask.GetBlocksCount(); ++i)
        bits += mask.TestBit(i) ? '1' : '0';
    return bits;
}

// A block is unmapped only when the range covers it whole; one touched in part goes to the partial
// mask. In the first case the range is [2048, 12288): block 0 is covered by half, blocks 1 and 2
// whole. The second ends at 14336, inside block 3, which makes that block partial too. In the last
// case offset + length would wrap to 4095, yet the blocks from 1 on must be marked.
TEST(VhdxCtkTracker, UnmappedRangesSplitIntoWholeAndPartialBlocks) {
    constexpr uint64_t B = 4096;
    const struct {
        uint64_t offset, length;
        std::string unmapped, partial;
    } cases[] = {
        {B / 2, 3 * B - B / 2, "01100000", "10000000"},
        {B / 2, 3 * B, "01100000", "10010000"},
        {0, B, "10000000", "00000000"},
        {B + 1, 10, "00000000", "01000000"},
        {7 * B, 100 * B, "00000001", "00000000"},  // clipped to the disk
        {8 * B, B, "00000000", "00000000"},        // beyond the disk: nothing
        {B, ~0ull, "01111111", "00000000"},        // no wrap-around
    };
    for (const auto& c : cases) {
        utils::CVhdxUnmappedCtkTrackerBuilder builder(8 * B, B);
        builder.MarkUnmapped(c.offset, c.length);
        EXPECT_EQ(c.unmapped, CtkBits(*builder.GetUnmappedMask())) << c.offset << "+" << c.length;
        EXPECT_EQ(c.partial, CtkBits(*builder.GetPartialMask())) << c.offset << "+" << c.length;
    }
    // A later disk's block clears both marks of every block it touches.
    utils::CVhdxUnmappedCtkTrackerBuilder builder(8 * B, B);
    // Leaves blocks 1 and 2 unmapped and blocks 0 and 3 partial. Mapping [2B, 4B) then clears
    // block 2 from the first mask and block 3 from the second, which is how a child's present
    // block overrides its parent.
    builder.MarkUnmapped(B / 2, 3 * B);
    builder.MarkMapped(2 * B, 2 * B);
    EXPECT_EQ("01000000", CtkBits(*builder.GetUnmappedMask()));
    EXPECT_EQ("10000000", CtkBits(*builder.GetPartialMask()));
}

TEST(VhdxCtkTracker, TheUnmappedCursorWalksRunsOfTheMask) {
    // Bits 2, 3, 4 and 7 form the runs [2, 5) and [7, 8), with unchanged blocks around them.
    auto mask = boost::make_shared<cnt::CBlocksBitMask>(8 * 512, 512, false);
    for (uint64_t b : {2, 3, 4, 7})
        mask->SetBit(b, true);
    utils::CVhdxUnmappedCtkTracker cursor(mask);
    EXPECT_EQ("VHDX unmapped CTK tracker", cursor.ToString());
    EXPECT_EQ("UUSSSUUS", CtkWalk(cursor));
    io::ctk::SCtkArea area;
    // The walk left the cursor at its end, where there is no current area to return.
    EXPECT_THROW(cursor.GetCurrentArea(area), std::exception);
    // Moving inside a run keeps its end.
    utils::CVhdxUnmappedCtkTracker inside(mask);
    io::ctk::SCtkMoveResult moved;
    // The area then starts at the block moved to, 3, and not at the run's first block, 2. The
    // cursor goes forward only, so the later move back to block 1 must throw.
    inside.MoveTo(3, moved);
    inside.GetCurrentArea(area);
    EXPECT_EQ((io::ctk::SCtkArea{3, io::ctk::kAreaSparse, 5}), area);
    EXPECT_THROW(inside.MoveTo(1, moved), std::exception);
}

// An 8 MiB dynamic disk of 1 MiB blocks holding blocks 0 and 2, and block 5 unmapped; the others
// are not present (qemu would otherwise mark them zero, which reads as unmapped too).
struct vhdx_ctk_disk_t {
    // The declaration order matters: path is built from dir, and members are destroyed in reverse,
    // so the fixture lets go of the disk before the directory.
    testsupport::TempDir dir{"vhdx"};
    std::string path = dir / "ctk.vhdx";
    boost::shared_ptr<CVhdxDisk> disk = boost::make_shared<CVhdxDisk>();
    // Uses EXPECT and not ASSERT because a fatal assertion returns from its function, which a
    // constructor does not allow.
    vhdx_ctk_disk_t() {
        const auto made = testsupport::RunCommand({"qemu-img", "create", "-q", "-f", "vhdx", "-o",
                                                   "block_size=1M,block_state_zero=off", path, "8M"});
        EXPECT_EQ(0, made.exitCode) << made.err;
        const auto written = testsupport::RunCommand(
            {"qemu-io", "-f", "vhdx", "-c", "write -P 1 0 1M", "-c", "write -P 2 2M 1M", path});
        EXPECT_EQ(0, written.exitCode) << written.err;
        disk->OpenByPath(Utf8ToWide(path), false);
        // GetBat hands out the BAT object that the disk itself reads, so the change is seen by the
        // trackers built afterwards. It supplies an unmapped state next to the not-present blocks.
        disk->GetBat()->GetDataEntry(5).Set(region::VhdxBatUnmapped, 0);
    }
};

// A missing specification and an unset RCT id both give a full tracker, where blocks without data
// are sparse: "CSCSSSSS". With an id set the tracker is incremental: blocks 0 and 2 are changed,
// only the explicitly unmapped block 5 is sparse, and the not-present ones are unchanged.
TEST(VhdxDiskCtk, TheSpecificationChoosesTheModeAndTheBlocks) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    vhdx_ctk_disk_t fixture;
    using ctk::spec::CHvRctParams;
    const auto rct = [](const std::wstring& id) {
        return boost::make_shared<ctk::spec::ctk_spec_t>(
            false, boost::make_shared<CHvRctParams>(L"/d/ctk.vhdx", id));
    };
    const struct {
        const char* name;
        io::ctk::ICtkSpec::ptr_t spec;
        uint64_t blockSize;
        std::string walk;
        std::string logLine;
    } cases[] = {
        {"no specification", nullptr, kCtkMiB, "CSCSSSSS",
         "There is no change tracking specification for VHDX units."},
        {"rct unset", rct(CHvRctParams::kUnsetRctId), kCtkMiB, "CSCSSSSS", "using VHDX disk BAT."},
        {"rct set", rct(L"id-1"), kCtkMiB, "CUCUUSUU",
         "Updating CTK matrix for VHDX 'ctk.vhdx' using VHDX disk BAT."},
        // Block 2 of 2 MiB is half unmapped: it must be read.
        {"rct set, larger blocks", rct(L"id-1"), 2 * kCtkMiB, "CCCU", "CTK tracker is initialized for VHDX"},
    };
    for (const auto& c : cases) {
        // A fresh capture per case, so the count of exactly one line cannot include messages of an
        // earlier case.
        logging::log_capture_t log;
        const auto cursor = fixture.disk->TryCreateTracker(8 * kCtkMiB, c.blockSize, c.spec, {});
        ASSERT_TRUE(cursor) << c.name;
        EXPECT_EQ(c.walk, CtkWalk(*cursor)) << c.name;
        EXPECT_EQ(1u, log.CountLinesWith(c.logLine)) << c.name << "\n" << log.GetText();
    }
    // A zero block size is the failure that reaches the caller instead of ending in the fallback
    // tracker.
    EXPECT_THROW(fixture.disk->TryCreateTracker(8 * kCtkMiB, 0, nullptr, {}), std::exception);
}

// With a null specification there are no parameters for the file, so the set of changed ranges is
// empty before the BAT ranges are subtracted.
TEST(VhdxDiskCtk, WithoutChangeTrackingFilesNoFileRangeIsUnaccounted) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    vhdx_ctk_disk_t fixture;
    const auto ranges = fixture.disk->TryCreateUnaccountedChangesMatrix(nullptr);
    ASSERT_TRUE(ranges);
    EXPECT_TRUE(ranges->empty());
}

// Runs the tracking file path through its four outcomes: no entry for the disk, an unchanged file,
// a usable table, and tracking disabled by name.
TEST(VhdxDiskCtk, ChangeTrackingFilesNarrowThePresentBlocks) {
    ASSERT_TRUE(testsupport::HaveProgram("qemu-img"));
    vhdx_ctk_disk_t fixture;
    using ctk::spec::CHvDiskCtkParams;
    using ctk::spec::CVhdFileCtkParams;
    // One CTP block per MiB of the file; only the one holding virtual block 2 changed since index 1.
    ctktest::CtpFixture ctp;
    ctp.blockSize = kCtkMiB;
    ctp.trackedSize = fixture.disk->GetFileSize();
    ctp.records.assign(ctp.trackedSize / kCtkMiB, 0);
    // The records are indexed by position in the file, so the block's file offset from the BAT is
    // used and not its virtual offset of 2 MiB. Finding the change at virtual block 2 below thus
    // proves the translation from file to disk offsets.
    ctp.records.at(fixture.disk->GetBat()->GetDataEntry(2).GetFileOffset() / kCtkMiB) = 1;
    const std::string ctpPath = ctktest::WriteCtp(fixture.dir / "ctk.ctp", ctp);
    const auto ctpParams =
        boost::make_shared<ctk::spec::CFileCtkParams>(ctpPath, "", "", kCtkMiB, ctp.generation, 1, false);
    const auto spec = [](const CHvDiskCtkParams::vhd_files_t& files,
                         const std::vector<std::string>& disabled) {
        return boost::make_shared<ctk::spec::ctk_spec_t>(
            false, boost::make_shared<CHvDiskCtkParams>(files, disabled));
    };
    const auto file = [&](bool changed, const std::string& name, bool withCtp) {
        return boost::make_shared<CVhdFileCtkParams>(
            changed, name, "",
            withCtp ? CVhdFileCtkParams::ctp_files_t{ctpParams} : CVhdFileCtkParams::ctp_files_t{});
    };
    // Without a matching entry, or when disabled, both present blocks are changed. An unchanged
    // file returns before the BAT walk, so even block 5 reads 'U'. With the table, block 0 is
    // present but has record 0 and drops to 'U', while block 2 stays 'C'. The name "CTK.VHDX" also
    // shows that the disabled list ignores letter case.
    const struct {
        const char* name;
        io::ctk::ICtkSpec::ptr_t spec;
        std::string walk;
        std::string logLine;
    } cases[] = {
        {"no files for this disk", spec({file(true, "other.vhdx", true)}, {}), "CUCUUSUU",
         "Change tracking files are not specified for VHDX unit 'ctk.vhdx'."},
        {"not changed", spec({file(false, "ctk.vhdx", true)}, {}), "UUUUUUUU",
         "VHDX 'ctk.vhdx' was not changed since the last backup."},
        {"changed", spec({file(true, "ctk.vhdx", true)}, {}), "UUCUUSUU", "using Orsel FCT driver."},
        {"disabled", spec({file(true, "ctk.vhdx", true)}, {"CTK.VHDX"}), "CUCUUSUU",
         "CTK for unit 'ctk.vhdx' is disabled."},
    };
    for (const auto& c : cases) {
        logging::log_capture_t log;
        // The empty context means there is no output multiplexor, so the "not specified" case must
        // get by with the log warning alone.
        const auto cursor = fixture.disk->TryCreateTracker(8 * kCtkMiB, kCtkMiB, c.spec, {});
        ASSERT_TRUE(cursor) << c.name;
        EXPECT_EQ(c.walk, CtkWalk(*cursor)) << c.name;
        EXPECT_EQ(1u, log.CountLinesWith(c.logLine)) << c.name << "\n" << log.GetText();
    }
    // The only change lies inside a data block: nothing is unaccounted.
    const auto unaccounted =
        fixture.disk->TryCreateUnaccountedChangesMatrix(spec({file(true, "ctk.vhdx", true)}, {}));
    // The changed MiB of the file is the payload of virtual block 2, which the BAT ranges cover,
    // so the subtraction leaves nothing.
    ASSERT_TRUE(unaccounted);
    EXPECT_TRUE(unaccounted->empty());
}

}  // namespace
}  // namespace disklib::vhdx
