// Growing and shrinking a dynamic unit in place, on plain files; qemu reads the files afterwards
// where it is installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "disk/vhd/dyn_vhd_create.h"
#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "logging/log_capture.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhd::dyn {
namespace {

constexpr uint32_t kSmallBlock = 4096;  // 8 sectors and a one-sector bitmap: 9 sectors a block

struct placed_block_t {
    uint32_t index;
    uint32_t sector;
    char fill;
};

// A dynamic image of entries 4 KiB blocks, table at sector 3, with blocks at the given sectors:
// every sector present, data filled with the block's character; the footer after the last.
std::string ImageWithBlocks(uint32_t entries, const std::vector<placed_block_t>& blocks) {
    std::string image = vhdtest::DynImage(uint64_t{entries} * kSmallBlock, kSmallBlock, entries);
    const std::string footer = image.substr(image.size() - 512);
    image.resize(image.size() - 512);
    for (const placed_block_t& block : blocks) {
        const uint64_t at = uint64_t{block.sector} * 512;
        if (image.size() < at + 512 + kSmallBlock) image.resize(at + 512 + kSmallBlock, '\0');
        image.replace(at, 512, std::string(512, '\0'));
        image[at] = static_cast<char>(0xFF);  // the eight sectors of the block are present
        image.replace(at + 512, kSmallBlock, std::string(kSmallBlock, block.fill));
        uint8_t entry[4];
        util::WriteBigEndian32(entry, block.sector);
        image.replace(1536 + 4 * block.index, 4, reinterpret_cast<const char*>(entry), 4);
    }
    return image + footer;
}

class DynVhdResize : public testing::Test {
protected:
    boost::shared_ptr<CDynVhdUnit> Open() {
        auto browser = boost::make_shared<filesys::host_file_browser_t>(m_dir.Path().wstring(), false);
        return boost::dynamic_pointer_cast<CDynVhdUnit>(
            OpenVhdUnit(browser, util::str_t(m_path).GetUtf16String()));
    }
    std::string QemuRaw() {
        const std::string raw = m_dir / "raw.img";
        const auto converted = vhdtest::Qemu({"convert", "-f", "vpc", "-O", "raw", m_path, raw});
        EXPECT_EQ(converted.exitCode, 0) << converted.err;
        return vhdtest::ReadAll(raw);
    }
    // The unit opens again, its blocks read back, and qemu sees the new size and the same data in
    // the range both sizes keep.
    void ExpectIntact(uint64_t newSize, const std::vector<placed_block_t>& kept,
                      const std::string& rawBefore) {
        const auto unit = Open();
        EXPECT_EQ(unit->GetSize(), newSize);
        for (const placed_block_t& block : kept) {
            std::string back(kSmallBlock, 'x');
            ASSERT_EQ(unit->Read(uint64_t{block.index} * kSmallBlock, back.data(), kSmallBlock, nullptr),
                      kSmallBlock);
            EXPECT_EQ(back, std::string(kSmallBlock, block.fill)) << block.index;
        }
        const std::string bytes = vhdtest::ReadAll(m_path);
        EXPECT_EQ(bytes.substr(bytes.size() - 512).substr(0, 64), bytes.substr(0, 64));
        if (rawBefore.empty()) return;
        const auto info = vhdtest::Qemu({"info", "-f", "vpc", "--output=json", m_path});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_EQ(vhdtest::JsonNumber(info.out, "virtual-size"), static_cast<long long>(newSize));
        const std::string after = QemuRaw();
        const size_t kept = std::min(after.size(), rawBefore.size());
        EXPECT_TRUE(after.substr(0, kept) == rawBefore.substr(0, kept));
        EXPECT_EQ(after.substr(kept), std::string(after.size() - kept, '\0'));
    }

    testsupport::TempDir m_dir{"dynresize"};
    std::string m_path = m_dir / "unit.vhd";
    bool m_qemu = testsupport::HaveProgram("qemu-img");
};

TEST_F(DynVhdResize, GrowingMovesTheBlocksTheTableNeeds) {
    struct {
        const char* name;
        std::vector<placed_block_t> blocks;
        uint32_t newEntries;
        uint64_t tableEnd;  // sectors: the new table area ends there
        std::vector<uint32_t> placesAfter;
        uint64_t footerSector;
    } cases[] = {
        // A moved block lands neither on its old place (the table on disk names it until the copy is
        // durable) nor on the footer the file ends with, which follows it instead.
        // The new table covers sectors 3 and 4: block 0 (4..12) moves past the footer at 13.
        {"one sector more", {{0, 4, 'a'}}, 129, 5, {14}, 23},
        // 4 KiB-aligned data (entry mod 8 = 7): the table ends at sector 8 and the moved block's data
        // starts at 48, past the footer at 40; the block at 31 stays.
        {"aligned", {{0, 7, 'a'}, {5, 31, 'b'}}, 129, 8, {47, 31}, 56},
        // Nothing allocated: nothing moves and the footer follows the new table.
        {"empty", {}, 300, 6, {}, 6},
        // The new table reaches past two blocks; the block after them stays. Each moved block is
        // followed by the footer (at 41, then 51).
        {"two collide", {{1, 4, 'a'}, {2, 13, 'b'}, {3, 22, 'c'}}, 1300, 14, {32, 42, 22}, 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vhdtest::WriteAll(m_path, ImageWithBlocks(128, c.blocks));
        const std::string before = m_qemu ? QemuRaw() : std::string();
        const uint64_t newSize = uint64_t{c.newEntries} * kSmallBlock;
        {
            logging::log_capture_t log;
            const auto unit = Open();
            unit->ResizeUnit(newSize - 100);  // rounded up to whole blocks
            EXPECT_EQ(unit->GetSize(), newSize);
            EXPECT_EQ(log.CountLinesWith("resize requested: oldSize = 524288, newSize = " +
                                         std::to_string(newSize)),
                      1u);
            for (size_t i = 0; i < c.blocks.size(); ++i) {
                EXPECT_EQ(unit->GetBlockOffset(c.blocks[i].index), uint64_t{c.placesAfter[i]} * 512);
                EXPECT_GE(c.placesAfter[i], c.tableEnd);
            }
            // A write after the resize goes to the block's new place.
            const std::string data(512, 'z');
            EXPECT_EQ(unit->Write(newSize - 512, data.data(), 512), 512u);
        }
        // The write added the last block where the footer was.
        EXPECT_EQ(std::filesystem::file_size(m_path), (c.footerSector + 9) * 512 + 512);
        std::string expected = before;
        if (!expected.empty()) {
            expected.resize(newSize, '\0');
            expected.replace(newSize - 512, 512, std::string(512, 'z'));
        }
        ExpectIntact(newSize, c.blocks, expected);
    }
}

TEST_F(DynVhdResize, ShrinkingDropsTheEntriesPastTheNewEnd) {
    const std::vector<placed_block_t> blocks = {{0, 4, 'a'}, {100, 13, 'b'}, {2, 22, 'c'}};
    vhdtest::WriteAll(m_path, ImageWithBlocks(128, blocks));
    const std::string before = m_qemu ? QemuRaw() : std::string();
    {
        const auto unit = Open();
        unit->ResizeUnit(50 * kSmallBlock);
        EXPECT_EQ(unit->GetBlockCount(), 50u);
    }
    // The footer follows the highest block left (block 2 at 22), block 100's place is cut with it.
    EXPECT_EQ(std::filesystem::file_size(m_path), (22 + 9) * 512 + 512);
    ExpectIntact(50 * kSmallBlock, {{0, 4, 'a'}, {2, 22, 'c'}}, before);
}

TEST_F(DynVhdResize, SizesThatChangeNothingOrCannotBe) {
    const uint64_t tenGiB = uint64_t{10} << 30;
    CreateDynamicVhd(
        util::str_t(m_path),
        vhd_creation_spec_t::MakeDynamic(vhdtest::kTestId, tenGiB, 3, detail::CalcGeometry(tenGiB), 2097152));
    const auto unit = Open();
    unit->ResizeUnit(tenGiB + 1);
    EXPECT_EQ(unit->GetSize(), tenGiB + 2097152);
    unit->Flush();
    const std::string before = vhdtest::ReadAll(m_path);
    {
        logging::log_capture_t log;
        unit->ResizeUnit(tenGiB + 5);
        EXPECT_EQ(log.GetLines().size(), 0u) << log.GetText();
    }
    EXPECT_EQ(vhdtest::ReadAll(m_path), before);
    for (uint64_t size : {uint64_t{0}, ~uint64_t{0}, uint64_t{0xFFFFFFFF} * 2097152}) {
        try {
            unit->ResizeUnit(size);
            ADD_FAILURE() << size;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("CDynVhdUnit::ResizeUnit: Failed to resize unit"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(vhdtest::ReadAll(m_path), before);
        EXPECT_EQ(unit->GetSize(), tenGiB + 2097152);
    }
    if (m_qemu) {
        const auto info = vhdtest::Qemu({"info", "-f", "vpc", "--output=json", m_path});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_EQ(vhdtest::JsonNumber(info.out, "virtual-size"), static_cast<long long>(tenGiB + 2097152));
    }
}

TEST_F(DynVhdResize, ChangeLayoutGrowsToTheSchemesCapacity) {
    vhdtest::WriteAll(m_path, ImageWithBlocks(128, {{0, 4, 'a'}}));
    const std::string before = m_qemu ? QemuRaw() : std::string();
    auto scheme = boost::make_shared<detail::vhd_scheme_t>(vhd_creation_spec_t::MakeDynamic(
        vhdtest::kTestId, 200 * kSmallBlock, 3, detail::CalcGeometry(200 * kSmallBlock), kSmallBlock));
    scheme->GetLayout() = {{150, 2}};
    {
        const auto unit = Open();
        unit->ChangeLayout(scheme);
        EXPECT_EQ(unit->GetSize(), 200u * kSmallBlock);
        EXPECT_TRUE(unit->GetBlockOffset(150) > unit->GetBlockOffset(0));
        EXPECT_EQ(unit->GetBlockOffset(151), unit->GetBlockOffset(150) + 9 * 512);
    }
    ExpectIntact(200 * kSmallBlock, {{0, 4, 'a'}}, before);
}

TEST_F(DynVhdResize, AUnitInExtentFilesIsNotCutOrMoved) {
    // Block 0 lies in the base file, block 1 in the first extent file right after the base file's end.
    std::string base = ImageWithBlocks(4, {{0, 4, 'b'}});
    const std::string footer = base.substr(base.size() - 512);
    uint8_t entry[4];
    util::WriteBigEndian32(entry, static_cast<uint32_t>(base.size() / 512));
    base.replace(1536 + 4, 4, reinterpret_cast<const char*>(entry), 4);
    vhdtest::WriteAll(m_path, base);
    std::string block(512 + kSmallBlock, 'e');
    block.replace(0, 512, std::string(512, '\xFF'));
    const std::wstring extentName =
        GetExtentFileName(GetExtentBaseName(util::str_t(m_path).GetUtf16String()), 1);
    vhdtest::WriteAll(util::str_t(extentName).GetUtf8String(), block + footer);
    const auto unit = Open();
    ASSERT_EQ(unit->GetExtents().size(), 2u);
    uint64_t position = 0;
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { unit->ResizeUnit(8 * kSmallBlock); },
             [&] { unit->Compact(position); },
             [&] { unit->SaveTerminalFooter(); },
             [&] { unit->ExpandExtent(base.size() - 512, base.size() + 4096, CBatTab(4)); },
         }) {
        try {
            operation();
            ADD_FAILURE();
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("is not supported for a unit stored in 2 files."),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(vhdtest::ReadAll(m_path), base);
    std::string back(kSmallBlock, 'x');
    EXPECT_EQ(unit->Read(kSmallBlock, back.data(), kSmallBlock, nullptr), kSmallBlock);
    EXPECT_EQ(back, std::string(kSmallBlock, 'e'));
}

}  // namespace
}  // namespace disklib::vhd::dyn
