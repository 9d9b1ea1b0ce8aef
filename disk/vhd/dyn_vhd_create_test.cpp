/*
 * Checks new dynamic images by exact sizes and offsets, by opening them with the library's own
 * unit and, where it is installed, by letting qemu read and write them. NewSpec gives the settings
 * with 2 MiB blocks, NewScheme adds a layout of {first block, count} runs, and OpenHost opens the
 * finished file. The expected numbers follow from the format: the table at 1536 with four bytes
 * for each block, padded to a sector, then blocks of one bitmap sector and 4096 data sectors, then
 * the 512-byte footer.
 */
#include "disk/vhd/dyn_vhd_create.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "fs/filesys/filesys_browser.h"
#include "fs/filesys/host_file_object.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhd::dyn {
namespace {

vhd_creation_spec_t NewSpec(uint64_t capacity) {
    return vhd_creation_spec_t::MakeDynamic(vhdtest::kTestId, capacity, 3, detail::CalcGeometry(capacity),
                                            2097152);
}

TEST(DynVhdCreate, SizesOfNewImages) {
    struct {
        uint64_t capacity;
        // 10 GiB needs 5120 entries, or 20480 bytes: 1536 + 20480 + 512 = 22528. One byte over 1
        // GiB needs a 513th block, so the table's 2052 bytes are padded to 2560: 1536 + 2560 + 512
        // = 4608.
        uint64_t imageSize;
    } cases[] = {{uint64_t{10} << 30, 22528}, {(uint64_t{1} << 30) + 1, 4608}};
    for (const auto& c : cases) {
        const auto file = CreateDynamicVhdInMemory(util::str_t("mem.vhd"), NewSpec(c.capacity));
        ASSERT_EQ(file->GetSize(), c.imageSize);
        // The footer in the last sector and its copy at offset 0 must match byte for byte.
        std::string tail(512, '\0');
        file->ReadAt(c.imageSize - 512, tail.data(), 512);
        std::string head(512, '\0');
        file->ReadAt(0, head.data(), 512);
        EXPECT_EQ(tail, head);
        auto browser = boost::make_shared<vhdtest::mem_browser_t>();
        CDynVhdUnit unit(browser, file, L"mem.vhd");
        // A capacity off a sector boundary is seen rounded up: 1 GiB + 1 byte opens as 1 GiB +
        // 512.
        EXPECT_EQ(unit.GetSize(), detail::AlignUpToSector(c.capacity));
    }
}

TEST(DynVhdCreate, QemuReadsAndWritesANewFile) {
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "qemu-img and qemu-io are not installed";
    testsupport::TempDir dir("dyncreate");
    const std::string path = dir / "new.vhd";
    // Three full blocks and a partial fourth, so qemu has to report the exact capacity and not a
    // multiple of the block size.
    const uint64_t capacity = (uint64_t{6} << 20) + 4096;
    vhdtest::WriteAll(path, std::string(1 << 20, 'o'));  // an older, longer file is replaced whole
    CreateDynamicVhd(util::str_t(path), NewSpec(capacity));
    const auto info = vhdtest::Qemu({"info", "-f", "vpc", "--output=json", path});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(vhdtest::JsonNumber(info.out, "virtual-size"), static_cast<long long>(capacity));
    const auto written =
        testsupport::RunCommand({"qemu-io", "-f", "vpc", "-c", "write -P 0x61 2097152 4096", path});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    auto browser = boost::make_shared<filesys::host_file_browser_t>(dir.Path().wstring(), true);
    const vhd_unit_ptr_t unit = OpenVhdUnit(browser, util::str_t(path).GetUtf16String());
    std::string back(8192, 'x');
    // The read straddles two blocks: the last 4096 bytes of block 0, which was never allocated,
    // must come back as zeros over the 'x' filling, followed by the 0x61 bytes qemu put at the
    // start of block 1.
    EXPECT_EQ(unit->Read(2097152 - 4096, back.data(), 8192, nullptr), 8192u);
    EXPECT_EQ(back, std::string(4096, '\0') + std::string(4096, 'a'));
}

detail::vhd_scheme_ptr_t NewScheme(uint64_t capacity, detail::vhd_scheme_t::layout_t layout) {
    auto scheme = boost::make_shared<detail::vhd_scheme_t>(NewSpec(capacity));
    // The runs are not checked here, so tests can also build layouts that the creation has to
    // refuse.
    scheme->GetLayout() = std::move(layout);
    return scheme;
}

vhd_unit_ptr_t OpenHost(const testsupport::TempDir& dir, const std::string& path) {
    auto browser = boost::make_shared<filesys::host_file_browser_t>(dir.Path().wstring(), false);
    return OpenVhdUnit(browser, util::str_t(path).GetUtf16String());
}

TEST(DynVhdCreate, LayoutBlocksFollowTheTableInLayoutOrder) {
    testsupport::TempDir dir("dynlayout");
    const std::string path = dir / "layout.vhd";
    vhdtest::WriteAll(path, std::string(5 << 20, 'o'));  // an older, longer file is replaced whole
    CreateDynamicVhdWithLayout(util::str_t(path), NewScheme(uint64_t{10} << 30, {{0, 1}, {2, 1}}));
    // The table ends at 22016, which is sector 43. Block 0 takes sectors 43 to 4139, block 2
    // starts at 43 + 4097 = 4140, and the footer follows at sector 8237, byte 4217344; its 512
    // bytes complete the size. Block 1 is not in the layout and takes no space.
    EXPECT_EQ(std::filesystem::file_size(path), 4217856u);
    const std::string bytes = vhdtest::ReadAll(path);
    EXPECT_EQ(bytes.substr(4217344), bytes.substr(0, 512));  // the footer after the last block
    // Bitmaps and data of the preallocated blocks are zero.
    EXPECT_EQ(bytes.substr(22016, 4217344 - 22016), std::string(4217344 - 22016, '\0'));
    const auto unit = OpenHost(dir, path);
    EXPECT_EQ(unit->GetSectorBitmapSize(), 512u);
    // A block's offset is that of its bitmap; the data starts one bitmap size later.
    EXPECT_EQ(unit->GetBlockOffset(0), 43u * 512);
    EXPECT_EQ(unit->GetBlockOffset(2), 4140u * 512);
    EXPECT_FALSE(boost::static_pointer_cast<CDynVhdUnit>(unit)->GetExtents().empty());
    std::string data(4096, 'x');
    // Block 2 has a place in the file but no sector marked present, and must still overwrite the
    // 'x' filling with zeros.
    EXPECT_EQ(unit->Read(2 * 2097152, data.data(), 4096, nullptr), 4096u);
    EXPECT_EQ(data, std::string(4096, '\0'));
}

TEST(DynVhdCreate, LayoutsThatAllocateNothingOrTooMuch) {
    testsupport::TempDir dir("dynlayoutbad");
    // An empty layout and empty runs give the plain image.
    for (const detail::vhd_scheme_t::layout_t& layout :
         {detail::vhd_scheme_t::layout_t{}, detail::vhd_scheme_t::layout_t{{7, 0}}}) {
        const std::string path = dir / "empty.vhd";
        CreateDynamicVhdWithLayout(util::str_t(path), NewScheme(uint64_t{10} << 30, layout));
        EXPECT_EQ(std::filesystem::file_size(path), 22528u);
    }
    // Indexes from backup metadata past the table fail with the table's text, before a file exists;
    // a count that wraps around is refused the same way.
    struct {
        // With 5120 blocks the valid indexes are 0 to 5119. The first case has a run that starts
        // past the end, the second crosses it with its second block. In the third, 1 + (2^64 - 1)
        // wraps to 0, so a loop bounded by that sum would allocate nothing and report no error.
        detail::vhd_scheme_t::layout_t layout;
        const char* text;
    } cases[] = {
        {{{0, 1}, {5120, 1}}, "Block ID '5120' exceeds the number of records in BAT table '5120'."},
        {{{5119, 2}}, "Block ID '5120' exceeds the number of records in BAT table '5120'."},
        {{{1, ~uint64_t{0}}}, "Block ID '5120' exceeds the number of records in BAT table '5120'."},
    };
    for (const auto& c : cases) {
        const std::string path = dir / "bad.vhd";
        try {
            CreateDynamicVhdWithLayout(util::str_t(path), NewScheme(uint64_t{10} << 30, c.layout));
            ADD_FAILURE() << c.text;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_THROW(CreateDynamicVhdWithLayout(util::str_t(dir / "none.vhd"), nullptr), std::exception);
}

TEST(DynVhdCreate, LayoutAllocationPlacesAndCounts) {
    // The shared allocator: an allocated entry is kept, and new places are sector-aligned.
    CBatTab bat(8);
    bat.Clear();
    bat.Set(1, 100);
    auto scheme = NewScheme(8 * 4096, {{0, 3}, {6, 1}});
    uint64_t end = 0;
    // A block takes 9 sectors here: one for the bitmap and 8 for 4096 bytes of data. Block 1 keeps
    // its entry and uses no new space, so blocks 0, 2 and 6 go to sectors 2, 11 and 20, and the
    // end is sector 29.
    ASSERT_TRUE(CDynVhdUnit::AllocateLayoutBlocks(512, 4096, scheme, 1000, end, bat));
    EXPECT_EQ(bat.Get(0), 2u);  // ceil(1000 / 512)
    EXPECT_EQ(bat.Get(1), 100u);
    EXPECT_EQ(bat.Get(2), 2u + 9);
    EXPECT_EQ(bat.Get(6), 2u + 18);
    EXPECT_EQ(end, (2u + 27) * 512);
    // Now that all listed blocks have a place, the same layout adds nothing: the result is false
    // and the end does not move. MakeNewImage relies on this result to keep the plain image.
    EXPECT_FALSE(CDynVhdUnit::AllocateLayoutBlocks(512, 4096, scheme, end, end, bat));
    EXPECT_EQ(end, (2u + 27) * 512);
    // A place the 32-bit table cannot hold is refused.
    CBatTab far(2);
    far.Clear();
    EXPECT_THROW(CDynVhdUnit::AllocateLayoutBlocks(512, 4096, scheme, uint64_t{0xFFFFFFFF} * 512, end, far),
                 std::exception);
}

TEST(DynVhdCreate, LayoutOfAUnitInItsOwnAndALargerBlockSize) {
    testsupport::TempDir dir("dynlayoutget");
    const std::string path = dir / "runs.vhd";
    CreateDynamicVhdWithLayout(util::str_t(path), NewScheme(uint64_t{16} << 20, {{3, 1}, {0, 2}}));
    const auto unit = boost::static_pointer_cast<CDynVhdUnit>(OpenHost(dir, path));
    struct {
        // Runs come back in block order, not in layout order. The allocated ranges are 0 to 4 MiB
        // and 6 to 8 MiB. In 4 MiB blocks they give blocks 0 and 1, the latter only half covered,
        // and the two runs stay separate although they touch. In 1 MiB blocks they give 0 to 3 and
        // 6 to 7.
        uint64_t blockSize;
        std::vector<CBatTab::run_t> runs;
    } cases[] = {
        {2097152, {{0, 2}, {3, 1}}},
        {2 * 2097152, {{0, 1}, {1, 1}}},
        {1048576, {{0, 4}, {6, 2}}},
    };
    for (const auto& c : cases) {
        std::vector<CBatTab::run_t> runs;
        unit->GetLayout(runs, c.blockSize);
        EXPECT_EQ(runs, c.runs) << c.blockSize;
    }
    // Layout order decides the places: block 3 comes first.
    EXPECT_LT(unit->GetBlockOffset(3), unit->GetBlockOffset(0));
}

TEST(DynVhdCreate, QemuAgreesOnAFileWithLayout) {
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "qemu-img and qemu-io are not installed";
    testsupport::TempDir dir("dynlayoutqemu");
    const std::string path = dir / "layout.vhd";
    // Five blocks, the last with only 4096 bytes of disk; the layout leaves blocks 0 and 2
    // unallocated.
    const uint64_t capacity = (uint64_t{8} << 20) + 4096;
    CreateDynamicVhdWithLayout(util::str_t(path), NewScheme(capacity, {{1, 1}, {3, 2}}));
    const auto info = vhdtest::Qemu({"info", "-f", "vpc", "--output=json", path});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(vhdtest::JsonNumber(info.out, "virtual-size"), static_cast<long long>(capacity));
    {
        // This unit lives only in the inner scope, so it is gone before qemu changes the file.
        const auto unit = OpenHost(dir, path);
        const auto map = vhdtest::Qemu({"map", "-f", "vpc", "--output=json", path});
        ASSERT_EQ(map.exitCode, 0) << map.err;
        for (uint64_t block : {1, 3, 4}) {
            // The last block is listed only up to the end of the disk.
            const std::string expected = "{ \"start\": " + std::to_string(block * 2097152) + ", ";
            const size_t at = map.out.find(expected);
            ASSERT_NE(at, std::string::npos) << map.out;
            const std::string line = map.out.substr(at, map.out.find('}', at) - at);
            // Both readers must place the block's data at the same file offset, behind the bitmap.
            EXPECT_NE(
                line.find("\"data\": true, \"offset\": " + std::to_string(unit->GetBlockDataOffset(block))),
                std::string::npos)
                << map.out;
        }
        // Blocks 0 and 2 must not appear as data, and blocks 3 and 4 count separately because a
        // bitmap lies between their data in the file.
        EXPECT_EQ(filesystest::Count(map.out, "\"data\": true"), 3u) << map.out;
    }
    // qemu writes into a preallocated block and one it allocates; our reader sees both.
    for (const char* command : {"write -P 0x61 2097152 4096", "write -P 0x62 4194304 4096"}) {
        const auto written = testsupport::RunCommand({"qemu-io", "-f", "vpc", "-c", command, path});
        ASSERT_EQ(written.exitCode, 0) << written.err;
    }
    // Opened anew, so that the table and bitmaps are read as qemu left them.
    const auto unit = OpenHost(dir, path);
    std::string back(8192, 'x');
    EXPECT_EQ(unit->Read(2097152, back.data(), 8192, nullptr), 8192u);
    EXPECT_EQ(back, std::string(4096, 'a') + std::string(4096, '\0'));
    // Byte 4194304 is the start of block 2, which had no place until qemu wrote to it.
    EXPECT_EQ(unit->Read(4194304, back.data(), 4096, nullptr), 4096u);
    EXPECT_EQ(back.substr(0, 4096), std::string(4096, 'b'));
}

}  // namespace
}  // namespace disklib::vhd::dyn
