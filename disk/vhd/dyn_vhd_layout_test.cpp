// Layout change, compaction and the terminal footer of a dynamic unit, on plain files; qemu checks
// the files afterwards where it is installed.

#include <gtest/gtest.h>

#include <filesystem>

#include "disk/vhd/dyn_vhd_create.h"
#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/fixed_vhd_unit.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "logging/log_capture.h"
#include "tests/support/temp_dir.h"
#include "threads/events/shutdown_event.h"

namespace disklib::vhd::dyn {
namespace {

// Two mebibytes is 4096 sectors, so a block's presence bitmap of one bit per sector takes exactly
// one 512-byte sector. Each allocated block therefore occupies 2097664 bytes in the file, the
// stride behind the offsets the tests expect.
constexpr uint64_t kLayoutBlock = 2097152;
constexpr uint64_t kLayoutCapacity = 4 * kLayoutBlock;  // four entries: one table sector, ending at 2048
constexpr uint64_t kLayoutBlocksEnd = 2048 + 512 + kLayoutBlock;  // block 0 placed first: the blocks area end

// Each layout entry is a first block and a count, so {2, 2} stands for blocks 2 and 3. Blocks the
// layout leaves out have no place requested for them.
detail::vhd_scheme_ptr_t LayoutScheme(uint64_t capacity, detail::vhd_scheme_t::layout_t layout,
                                      bool fixed = false) {
    auto scheme = boost::make_shared<detail::vhd_scheme_t>(vhd_creation_spec_t::MakeDynamic(
        vhdtest::kTestId, capacity, 3, detail::CalcGeometry(capacity), kLayoutBlock));
    // The flag is set on a spec that is otherwise dynamic, so a scheme with fixed set differs from
    // an acceptable one in this flag alone.
    scheme->GetSpec().fixed = fixed;
    scheme->GetLayout() = std::move(layout);
    return scheme;
}

// Without both programs the qemu half of a check is left out and the test still passes on our own
// reader's results.
bool HaveQemuTools() {
    return testsupport::HaveProgram("qemu-img") && testsupport::HaveProgram("qemu-io");
}

class DynVhdLayout : public testing::Test {
protected:
    // A file with block 0 allocated and written through qemu's reader's eyes: 'a' at 4096.
    void SetUp() override {
        CreateDynamicVhdWithLayout(util::str_t(m_path), LayoutScheme(kLayoutCapacity, {{0, 1}}));
        // This unit closes when SetUp returns, so each test starts from the file on disk and opens
        // its own unit.
        const auto unit = Open();
        const std::string data(4096, 'a');
        ASSERT_EQ(unit->Write(4096, data.data(), 4096), 4096u);
    }
    // Every call builds a new browser and a new unit over the same path, so what it reports comes
    // from the file and not from an earlier unit. The cast gives null when the file opens as some
    // other kind of unit, which ExpectReadable checks.
    boost::shared_ptr<CDynVhdUnit> Open() {
        auto browser = boost::make_shared<filesys::host_file_browser_t>(m_dir.Path().wstring(), false);
        return boost::dynamic_pointer_cast<CDynVhdUnit>(
            OpenVhdUnit(browser, util::str_t(m_path).GetUtf16String()));
    }
    // Takes the footer copy at the start of the file. The tests damage only the end, so this copy
    // stays a valid reference for what the terminal footer must be.
    std::string Footer() { return vhdtest::ReadAll(m_path).substr(0, 512); }
    // Puts zeros between the last block and the footer, keeping the footer as the last 512 bytes.
    // With 4096 bytes the footer moves from 2099712 to 2103808; with 0 the file is rewritten
    // unchanged. The file must hold at least 512 bytes, or the subtraction wraps.
    void AppendSlack(uint64_t bytes) {
        const std::string whole = vhdtest::ReadAll(m_path);
        const std::string footer = whole.substr(whole.size() - 512);
        vhdtest::WriteAll(m_path, whole.substr(0, whole.size() - 512) + std::string(bytes, '\0') + footer);
    }
    // Our reader and qemu's see the same disk, and qemu opens the file.
    void ExpectReadable(uint64_t capacity) {
        const auto unit = Open();
        ASSERT_TRUE(unit);
        // The buffer starts as 'x', so bytes the reader fails to fill show up instead of passing
        // for zeros. The range takes in the never written first 4096 bytes and the written 4096
        // after them.
        std::string back(8192, 'x');
        ASSERT_EQ(unit->Read(0, back.data(), 8192, nullptr), 8192u);
        EXPECT_EQ(back, std::string(4096, '\0') + std::string(4096, 'a'));
        if (!HaveQemuTools()) return;
        const auto info = vhdtest::Qemu({"info", "-f", "vpc", "--output=json", m_path});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_EQ(vhdtest::JsonNumber(info.out, "virtual-size"), static_cast<long long>(capacity));
        const std::string raw = m_dir / "now.raw";
        const auto converted = vhdtest::Qemu({"convert", "-f", "vpc", "-O", "raw", m_path, raw});
        ASSERT_EQ(converted.exitCode, 0) << converted.err;
        // The whole disk must be zeros apart from the 'a' range, so a test that writes elsewhere
        // has to put zeros back before it calls this helper.
        std::string expected(capacity, '\0');
        expected.replace(4096, 4096, std::string(4096, 'a'));
        // Compared as a bool so that a mismatch does not print two multi-megabyte strings.
        EXPECT_TRUE(vhdtest::ReadAll(raw) == expected);
    }

    // Must stay declared before m_path, whose initializer uses it: members are initialized in
    // declaration order.
    testsupport::TempDir m_dir{"dynlayout"};
    std::string m_path = m_dir / "unit.vhd";
};

TEST_F(DynVhdLayout, CompactionMovesOnlyTheFooter) {
    struct {
        uint64_t slack;
        const char* line;
    } cases[] = {
        {0, "VHD already compacted. Current footer pos: '2099712'."},
        {4096, "VHD file should be compacted. Current footer pos: '2103808', new footer pos: '2099712'."}};
    // Both cases work on the same file in turn: the first leaves it compact, and the second then
    // adds its own slack to that.
    for (const auto& c : cases) {
        AppendSlack(c.slack);
        {
            // The log is created before the unit, so it also outlives it. The scope closes both
            // before the file is measured below.
            logging::log_capture_t log;
            const auto unit = Open();
            uint64_t position = 0;
            unit->Compact(position);
            // The position handed back is the end of the blocks, where the footer belongs, and it
            // is the same whether or not anything had to move.
            EXPECT_EQ(position, kLayoutBlocksEnd);
            EXPECT_EQ(log.CountLinesWith(c.line), 1u) << log.GetText();
            EXPECT_EQ(log.CountLinesWith("VHD is compacted."), c.slack != 0 ? 1u : 0u);
        }
        EXPECT_EQ(std::filesystem::file_size(m_path), kLayoutBlocksEnd + 512);
        EXPECT_EQ(vhdtest::ReadAll(m_path).substr(kLayoutBlocksEnd), Footer());
        ExpectReadable(kLayoutCapacity);
    }
}

TEST_F(DynVhdLayout, ChangeLayoutPreallocatesTheSchemesBlocks) {
    const std::string before = vhdtest::ReadAll(m_path);
    {
        const auto unit = Open();
        logging::log_capture_t log;
        // The scheme names three blocks, but block 0 already has its place, so two are new. Block
        // 2 takes the spot where the footer was, at 2099712, and block 3 follows at 4197376. Block
        // 1 is not named and stays unallocated.
        unit->ChangeLayout(LayoutScheme(kLayoutCapacity, {{0, 1}, {2, 2}}));
        EXPECT_EQ(log.CountLinesWith("It is required to allocate '2' new blocks"), 1u) << log.GetText();
        // GetBlockOffset gives the start of the block, where its bitmap lies; the data begins one
        // sector later.
        EXPECT_EQ(unit->GetBlockOffset(2), kLayoutBlocksEnd);
        EXPECT_EQ(unit->GetBlockOffset(3), kLayoutBlocksEnd + 512 + kLayoutBlock);
        // The extent knows the new end: a write into a preallocated block goes to its place.
        const std::string data(512, 'q');
        EXPECT_EQ(unit->Write(3 * kLayoutBlock, data.data(), 512), 512u);
        // Zeros go back over the 'q' bytes because ExpectReadable expects nothing but the 'a'
        // range. The block remains allocated.
        const std::string zero(512, '\0');
        EXPECT_EQ(unit->Write(3 * kLayoutBlock, zero.data(), 512), 512u);
    }
    const uint64_t end = kLayoutBlocksEnd + 2 * (512 + kLayoutBlock);
    EXPECT_EQ(std::filesystem::file_size(m_path), end + 512);
    const std::string after = vhdtest::ReadAll(m_path);
    EXPECT_EQ(after.substr(end), Footer());
    // Only the footer copy and the dynamic header are compared. The block table starts at 1536 and
    // must differ, since entries 2 and 3 now hold places.
    EXPECT_EQ(after.substr(0, 1536), before.substr(0, 1536));
    ExpectReadable(kLayoutCapacity);
    if (HaveQemuTools()) {
        const auto unit = Open();
        const auto map = vhdtest::Qemu({"map", "-f", "vpc", "--output=json", m_path});
        ASSERT_EQ(map.exitCode, 0) << map.err;
        // The preallocated blocks must be listed as data although they read as zeros. Blocks 2 and
        // 3 stay separate entries because the bitmap between them breaks the run of file offsets.
        for (uint64_t block : {0, 2, 3})
            EXPECT_NE(map.out.find("{ \"start\": " + std::to_string(block * kLayoutBlock) +
                                   ", \"length\": 2097152, \"depth\": 0, \"present\": true, \"zero\": false, "
                                   "\"data\": true, \"offset\": " +
                                   std::to_string(unit->GetBlockDataOffset(block)) + "}"),
                      std::string::npos)
                << map.out;
        // Exactly three data entries also shows that block 1 is not among them.
        EXPECT_EQ(filesystest::Count(map.out, "\"data\": true"), 3u) << map.out;
    }
}

TEST_F(DynVhdLayout, ChangeLayoutThatAddsNothingOrCannotApply) {
    const std::string before = vhdtest::ReadAll(m_path);
    struct {
        detail::vhd_scheme_ptr_t scheme;
        const char* line;   // logged, when the change goes through
        const char* error;  // the failure's text, when it does not
    } cases[] = {
        {LayoutScheme(kLayoutCapacity, {{0, 1}}), "All blocks for the specified extent already allocated.",
         nullptr},
        {LayoutScheme(kLayoutBlock, {{0, 1}}),
         "VHD: Disk truncation was not performed to prevent data loss (bug work-around)", nullptr},
        {LayoutScheme(kLayoutCapacity, {{0, 1}}, true), nullptr,
         "Failed to change layout of the fixed disk to dynamic."},
        {LayoutScheme(kLayoutCapacity, {{1, 1}, {4, 1}}), nullptr,
         "Block ID '4' exceeds the number of records in BAT table '4'."},
    };
    // No case may alter the file. In the last one block 1 is valid and free, but block 4 is past
    // the table's entries 0 to 3, so the refusal must leave no trace of block 1 either.
    for (const auto& c : cases) {
        logging::log_capture_t log;
        const auto unit = Open();
        try {
            unit->ChangeLayout(c.scheme);
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(log.CountLinesWith(c.line), 1u) << log.GetText();
        } catch (const std::exception& e) {
            // Stops here on an unexpected exception, because the search below cannot take a null
            // text.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // The message must carry both the specific cause and the operation that failed.
            EXPECT_NE(std::string(e.what()).find("Failed to change layout of the dynamic disk"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(vhdtest::ReadAll(m_path), before);
    }
}

TEST_F(DynVhdLayout, TerminalFooterIsWrittenAtTheBlocksEnd) {
    const std::string footer = Footer();
    struct {
        uint64_t fileSize;  // the file cut or grown to this while the unit is open
        const char* error;
    } cases[] = {
        {kLayoutBlocksEnd + 512, nullptr},   // a damaged end footer is rewritten in place
        {kLayoutBlocksEnd + 8192, nullptr},  // slack is cut off after the footer
        {kLayoutBlocksEnd + 256, nullptr},   // a cut footer is completed
        {kLayoutBlocksEnd - 512,
         "Dynamic VHD is corrupted: size of the file '2099200' is less than the size of area "
         "required to store data blocks ('2099712')."},
    };
    for (const auto& c : cases) {
        // Opened while the file is still whole; the damage comes afterwards, under an open unit.
        const auto unit = Open();
        // Cutting at the blocks' end first drops the old footer, and growing again fills with
        // zeros. So the 512-byte case ends in a zeroed footer, not the original one, and a save
        // that did nothing would be noticed.
        std::filesystem::resize_file(m_path, kLayoutBlocksEnd);
        std::filesystem::resize_file(m_path, c.fileSize);
        try {
            unit->SaveTerminalFooter();
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(std::filesystem::file_size(m_path), kLayoutBlocksEnd + 512);
            EXPECT_EQ(vhdtest::ReadAll(m_path).substr(kLayoutBlocksEnd), footer);
        } catch (const std::exception& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Failed to save terminal footer. Unit: 'unit.vhd'."),
                      std::string::npos)
                << e.what();
            // Undoes the failing case: the sector cut from block 0 comes back as zeros, which it
            // held before, and the footer is appended, so the final ExpectReadable sees a whole
            // file.
            std::filesystem::resize_file(m_path, kLayoutBlocksEnd);
            vhdtest::WriteAll(m_path, vhdtest::ReadAll(m_path) + footer);
        }
    }
    ExpectReadable(kLayoutCapacity);
}

TEST_F(DynVhdLayout, FooterRepairOnClose) {
    const std::string footer = Footer();
    // Set: the closing unit writes the footer; disabled: it leaves the file as it is.
    for (bool disable : {false, true}) {
        {
            const auto unit = Open();
            unit->EnableFooterRepair();
            // The end footer is replaced by zeros while the unit is open. Whether it comes back is
            // decided when the unit goes out of scope, before the comparison below.
            std::filesystem::resize_file(m_path, kLayoutBlocksEnd);
            std::filesystem::resize_file(m_path, kLayoutBlocksEnd + 512);
            if (disable) {
                logging::log_capture_t log;
                unit->DisableFooterRepair();
                EXPECT_EQ(log.CountLinesWith("Disabling repair of the fin. footer ('unit.vhd')."), 1u);
                EXPECT_FALSE(unit->IsFooterRepairOnClose());
            }
        }
        EXPECT_EQ(vhdtest::ReadAll(m_path).substr(kLayoutBlocksEnd) == footer, !disable);
    }
    // While the application shuts down the footer is left alone.
    vhdtest::WriteAll(m_path, vhdtest::ReadAll(m_path).substr(0, kLayoutBlocksEnd) + footer);
    const auto unit = Open();
    // The event is shared by the whole process, so it must be reset at the end or later tests
    // would run as if shutting down. The checks in between record failures without leaving the
    // test, so the reset is reached.
    posix::GetApplicationShutdownEvent().Signal("test");
    try {
        unit->SaveTerminalFooter();
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Application shutdown flag is switched on."), std::string::npos);
    }
    posix::GetApplicationShutdownEvent().Reset();
}

// Which 1 MiB matrix blocks a unit's change-tracking slots mark.
std::string Marked(const ctk::CBlocksBitMaskRangeMarker& marker) {
    // The first character stands for block 0, so the string reads in disk order.
    std::string bits;
    for (uint64_t i = 0; i < marker.GetMask()->GetBlocksCount(); ++i)
        bits.push_back(marker.GetMask()->TestBit(i) ? '1' : '0');
    return bits;
}

TEST_F(DynVhdLayout, ChangeTrackingMarksWhatMayHoldData) {
    using params_t = ctk::spec::CVhdFileCtkParams;
    const auto unchanged = boost::make_shared<params_t>(false, "unit.vhd", m_path, params_t::ctp_files_t{});
    // Changed, but with no change-tracking file to tell what: all that may hold data is marked.
    const auto noFiles =
        boost::make_shared<params_t>(true, "unit.vhd", m_path, params_t::ctp_files_t{nullptr});
    {
        const auto unit = Open();
        // Block 2 is allocated but never written. It still has to be marked, since the marking
        // goes by allocation and not by content.
        unit->ChangeLayout(LayoutScheme(kLayoutCapacity, {{0, 1}, {2, 1}}));
    }
    auto fixedSpec = vhd_creation_spec_t::MakeFixed(vhdtest::kTestId, kLayoutCapacity, 0,
                                                    detail::CalcGeometry(kLayoutCapacity));
    auto fixedFile = fixed::CreateFixedVhdInMemory(util::str_t("fixed.vhd"), fixedSpec);
    const std::vector<vhd_unit_ptr_t> units = {
        Open(), boost::make_shared<fixed::CFixedVhdUnit>(boost::make_shared<vhdtest::mem_browser_t>(),
                                                         fixedFile, L"fixed.vhd")};
    // Rows follow the units, dynamic then fixed, and columns follow form. Each character is 1 MiB,
    // so a 2 MiB block covers two: blocks 0 and 2 allocated give 11001100. The fixed unit has no
    // unallocated blocks and marks all eight.
    const char* expected[][4] = {
        // MarkAllocatedBlocks, no params, unchanged, changed without files
        {"11001100", "11001100", "00000000", "11001100"},
        {"11111111", "11111111", "00000000", "11111111"},
    };
    for (size_t u = 0; u < units.size(); ++u) {
        for (int form = 0; form < 4; ++form) {
            // A new marker for every form keeps marks of one form from showing in the next.
            auto marker = boost::make_shared<ctk::CBlocksBitMaskRangeMarker>(false, kLayoutCapacity, 1 << 20);
            if (form == 0)
                units[u]->MarkAllocatedBlocks(marker);
            else
                units[u]->UpdateCtkMatrix(marker,
                                          form == 1   ? nullptr
                                          : form == 2 ? unchanged
                                                      : noFiles,
                                          nullptr);
            EXPECT_EQ(Marked(*marker), expected[u][form]) << u << " " << form;
        }
    }
}

}  // namespace
}  // namespace disklib::vhd::dyn
