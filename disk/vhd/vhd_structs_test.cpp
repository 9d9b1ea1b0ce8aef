/*
 * Checks the footer, dynamic header and block table readers and writers on images held in memory,
 * comparing exact bytes or failure texts. Most damaged images start from a good one: a field is
 * patched and its checksum renewed, so that the loader gets past the checksum to the check under
 * test. Loading a header also loads a footer, from the end of the file or else from offset 0, so
 * header tests need a complete image. The last test feeds randomly changed qemu images through the
 * same path of footer, header and table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/util/big_endian.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "disk/vhd/vhd_bat.h"
#include "disk/vhd/vhd_dyn_header.h"
#include "disk/vhd/vhd_footer.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhd::detail {
namespace {

using dyn::CBatTab;
using dyn::CDynVhdHdr;
using testsupport::FailureOf;
using testsupport::kNoFailure;
using vhdtest::FooterBytes;
using vhdtest::HeaderBytes;
using vhdtest::MemFile;

// All sixteen bytes differ, so a swap of byte order anywhere in the identifier would show.
const guid::guid_t kId = guid::guid_t::Parse("{00112233-4455-6677-8899-aabbccddeeff}");

// A fixed image of `capacity` zero bytes and its footer.
std::string FixedImage(uint64_t capacity) {
    const auto footer = vhd_footer_t::CreateFixed(capacity, CalcGeometry(capacity), kId, 7);
    return std::string(capacity, '\0') + FooterBytes(*footer);
}

using vhdtest::DynImage;

// Changes the image's bytes at `at` and stores a fresh checksum at `sumAt` over [base, base + size).
void Patch(std::string& image, size_t at, const std::string& bytes, size_t base, size_t size, size_t sumAt) {
    image.replace(at, bytes.size(), bytes);
    auto* p = reinterpret_cast<uint8_t*>(image.data());
    // The checksum covers its own field as zero, so the old sum has to go before the new one is
    // computed; with it left in, the loader would refuse the patched image.
    util::WriteBigEndian32(p + sumAt, 0);
    util::WriteBigEndian32(p + sumAt, CalcChecksum(p + base, size));
}
// Numbers lie on disk with the highest byte first: Be32(2) is 00 00 00 02.
std::string Be32(uint32_t v) {
    std::string s(4, '\0');
    util::WriteBigEndian32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}
std::string Be16(uint16_t v) {
    std::string s(2, '\0');
    util::WriteBigEndian16(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}
std::string Be64(uint64_t v) {
    std::string s(8, '\0');
    util::WriteBigEndian64(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}

std::string LoadMainFooter(const std::string& bytes) {
    return FailureOf([&] {
        uint32_t size = 0;
        vs_vhd_image_footer_t::Load(MemFile(bytes), size, false);
    });
}

TEST(VhdChecksum, IsTheComplementOfTheByteSum) {
    EXPECT_EQ(CalcChecksum(nullptr, 0), 0xFFFFFFFFu);
    const uint8_t bytes[] = {1, 2, 0xFF};
    // 1 + 2 + 255 = 258, so the complement is 0xFFFFFEFD.
    EXPECT_EQ(CalcChecksum(bytes, 3), ~uint32_t{258});
}

TEST(VhdGeometry, FollowsTheVhdTable) {
    // Whole tracks are divided among the heads and remainders are dropped: 1 MiB is 2048 sectors,
    // 2048 / 17 = 120 tracks, 120 / 4 = 30 cylinders. At 65535 * 16 * 63 sectors a track has 255
    // sectors, giving 65535 * 63 / 255 = 16191 cylinders. Past 65535 cylinders the geometry stays
    // at its cap, so 2 TiB gives the same as 136899993600 bytes.
    struct {
        uint64_t size;
        vhd_geometry_t expected;
    } cases[] = {
        {0, {0, 4, 17}},
        {512, {0, 4, 17}},
        {1048576, {30, 4, 17}},
        {1073741824, {2080, 16, 63}},
        {65535ull * 16 * 63 * 512, {16191, 16, 255}},
        {136899993600ull, {65535, 16, 255}},
        {2ull << 40, {65535, 16, 255}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CalcGeometry(c.size), c.expected) << c.size;
}

TEST(VhdFooter, CreateFixedWritesTheDocumentedFieldsAndKeepsTheId) {
    const auto footer = vhd_footer_t::CreateFixed(1048576, {30, 4, 17}, kId, 99);
    const std::string bytes = FooterBytes(*footer);
    EXPECT_EQ(bytes.substr(0, 8), "conectix");
    EXPECT_EQ(bytes.substr(8, 4), Be32(2));
    // A fixed disk has no further structure, which the offset field says with all bits set.
    EXPECT_EQ(bytes.substr(16, 8), Be64(~uint64_t{0}));
    EXPECT_EQ(bytes.substr(28, 4), "win ");
    EXPECT_EQ(bytes.substr(36, 4), "Wi2k");
    EXPECT_EQ(bytes.substr(48, 8), Be64(1048576));
    EXPECT_EQ(bytes.substr(60, 4), Be32(2));
    EXPECT_EQ(footer->GetUniqueId(), kId);  // one byte order both ways
    EXPECT_EQ(footer->GetTimeStamp(), 99u);
    uint32_t size = 0;
    const auto loaded = vs_vhd_image_footer_t::Load(MemFile(bytes), size, true);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(loaded->GetUniqueId(), kId);
    EXPECT_EQ(loaded->GetGeometry(), (vhd_geometry_t{30, 4, 17}));
}

TEST(VhdFooter, SetSizeRoundsAndRecomputesTheGeometryButNotTheOriginalSize) {
    auto footer = vhd_footer_t::CreateFixed(512, {1, 2, 3}, kId, 0);
    // One byte short of a whole number of sectors, so the size rounds up to 1048576 and the
    // geometry follows from that; the geometry passed at creation is replaced.
    footer->SetSize(1048575);
    EXPECT_EQ(footer->GetCurrentSize(), 1048576u);
    EXPECT_EQ(footer->GetOriginalSize(), 512u);
    EXPECT_EQ(footer->GetGeometry(), (vhd_geometry_t{30, 4, 17}));
}

TEST(VhdFooter, LoaderChecksInOrder) {
    const std::string good = FixedImage(1024);
    const size_t f = 1024;  // the footer's offset in the image
    // Offsets are relative to the footer, whose checksum field is at 64. Without a new sum these
    // cases would stop at the checksum and not reach their own field.
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string image = good;
        Patch(image, f + at, bytes, f, 512, f + 64);
        return image;
    };
    std::string badSum = good;
    badSum[f + 67] = static_cast<char>(badSum[f + 67] + 1);
    const std::string mainContext = "Failed to load main footer copy from VHD 'mem.vhd'.";
    // Bit 1 of the features has to be set: 2 and 3 pass, 0 and 1 do not. Version 1.1 is made by
    // changing the low half alone, at 14. A failure text has the cause first, then the context
    // behind "--tr:".
    struct {
        const char* name;
        std::string image;
        std::string expected;
    } cases[] = {
        {"good", good, kNoFailure},
        {"511 bytes", std::string(511, '\0'), "Invalid length of the VHD file: '511'.\n--tr:" + mainContext},
        {"features 3", patched(8, Be32(3)), kNoFailure},
        {"features 0", patched(8, Be32(0)), "Unexpected VHD features mask: '0'.\n--tr:" + mainContext},
        {"features 1", patched(8, Be32(1)), "Unexpected VHD features mask: '1'.\n--tr:" + mainContext},
        {"version 1.1", patched(14, Be16(1)), "Unsupported VHD version: '1.1'\n--tr:" + mainContext},
        {"cookie", patched(0, "conectiz"), "Invalid cookie: 'conectiz'.\n--tr:" + mainContext},
        {"checksum off by one", badSum, "Declared and actual CRC are different.\n--tr:" + mainContext},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadMainFooter(c.image), c.expected) << c.name;
}

TEST(VhdFooter, ChecksumIsCheckedBeforeTheFields) {
    std::string image = FixedImage(512);
    image.replace(512 + 8, 4, Be32(0));  // a bad features mask, the checksum left stale
    // Two faults at once: the one reported shows which check runs first.
    EXPECT_NE(LoadMainFooter(image).find("Declared and actual CRC are different."), std::string::npos);
}

TEST(VhdFooter, DumpHasSevenLabelledLines) {
    const auto footer = vhd_footer_t::CreateFixed(1048576, {30, 4, 17}, kId, 0);
    const std::string dump = FooterToString(*footer);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 7);
    EXPECT_NE(dump.find(" Disk ID                  : {00112233-4455-6677-8899-aabbccddeeff}\n"),
              std::string::npos);
    EXPECT_NE(dump.find(" Disk geometry            : 30 cylinders, 4 heads, 17 sectors per track.\n"),
              std::string::npos);
    EXPECT_NE(dump.find(" Disk creator application : win \n"), std::string::npos);
}

TEST(VhdFooter, WritersFailOnShortWrites) {
    struct short_file_t : vhdtest::named_string_object_t {
        // Takes one byte fewer than asked without throwing, so the writers see the failure only by
        // comparing counts.
        uint32_t DoWrite(uint64_t, const void*, uint32_t length) override { return length - 1; }
    };
    const auto file = boost::make_shared<short_file_t>();
    const auto footer = vhd_footer_t::CreateFixed(512, {}, kId, 0);
    EXPECT_NE(
        FailureOf([&] { SaveFooter(*footer, file, 5); }).find("Failed to serial VHD footer. Offset: '5'."),
        std::string::npos);
    EXPECT_NE(FailureOf([&] {
                  ClearFooterArea(file, 6);
              }).find("Failed to cleanup disk space allocated for footer. Offset: '6'."),
              std::string::npos);
}

TEST(VhdFooter, MoveGuardPutsTheFooterBackUnlessDismissed) {
    const auto footer = vhd_footer_t::CreateFixed(512, {}, kId, 0);
    const auto file = MemFile(std::string(2048, '\0'));
    { CFooterMoveGuard guard(true, 1024, footer, file); }
    // Leaving the inner scope ran the guard's destructor, which wrote the footer at the given
    // offset; after Dismiss, below, it writes nothing.
    EXPECT_EQ(file->bytes.substr(1024, 512), FooterBytes(*footer));
    const auto other = MemFile(std::string(2048, '\0'));
    {
        CFooterMoveGuard guard(true, 1024, footer, other);
        guard.Dismiss();
    }
    EXPECT_EQ(other->bytes, std::string(2048, '\0'));
}

std::string LoadHeader(const std::string& image) {
    return FailureOf([&] {
        uint32_t size = 0;
        vs_vhd_image_dyn_header_t::Load(MemFile(image), size);
    });
}

TEST(VhdDynHeader, LoaderChecksInOrder) {
    const std::string context = "\n--tr:Failed to load VHD dynamic header";
    // The file has 2560 bytes: footer copy 512, header 1024, table one sector, end footer 512. Two
    // blocks of 2 MiB cover the 4 MiB exactly.
    const std::string good = DynImage(4194304, 2097152, 2);
    auto withHeader = [&](size_t at, const std::string& bytes) {
        std::string image = good;
        Patch(image, 512 + at, bytes, 512, 1024, 512 + 36);
        return image;
    };
    // Numbers behind the texts: one entry covers 2097152 of 4194304 bytes; offset 1024 lies inside
    // the header, which ends at 1536; 1536 + 1000 * 4 = 5536 is past 2560. At offset 2^64 - 512
    // the two entries end 8 bytes later, still without wrapping round. Block size 1536 shows that
    // a whole number of sectors is not enough.
    struct {
        const char* name;
        std::string image;
        std::string expected;
    } cases[] = {
        {"good", good, kNoFailure},
        {"block size 0", withHeader(32, Be32(0)),
         "Invalid block size: '0'. Block size is not power of 2." + context},
        {"block size 1000", withHeader(32, Be32(1000)),
         "Invalid block size: '1000'. Block size is not power of 2." + context},
        {"block size 1536", withHeader(32, Be32(1536)),
         "Invalid block size: '1536'. Block size is not power of 2." + context},
        {"signature", withHeader(0, "cxsparsf"), "Invalid signature." + context},
        {"version", withHeader(26, Be16(1)), "Unsupported version: '1.1'." + context},
        {"too few entries", withHeader(28, Be32(1)),
         "Current disk size '4194304' exceeds the capacity of BAT table '2097152'." + context},
        {"unaligned table", withHeader(16, Be64(1537)),
         "Offset to the BAT table is not sector aligned: '1537'." + context},
        {"table offset 1024", withHeader(16, Be64(1024)),
         "BAT table intersects footer and header. Offset to BAT table: '1024'." + context},
        {"table past the end", withHeader(28, Be32(1000)),
         "BAT table EOF ('5536') exceeds the size of the file ('2560')." + context},
        {"table offset near 2^64", withHeader(16, Be64(~uint64_t{511})),
         "BAT table EOF ('18446744073709551112') exceeds the size of the file ('2560')." + context},
        {"header checksum",
         [&] {
             std::string image = good;
             image[512 + 100] = 1;
             return image;
         }(),
         "VHD dynamic header: dynamic header in inconsistent state." + context},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadHeader(c.image), c.expected) << c.name;
}

TEST(VhdDynHeader, DamagedEndFooterFallsBackToTheCopyAtZero) {
    std::string image = DynImage(4194304, 2097152, 2);
    image[image.size() - 1] = 'x';  // the end copy's reserved area: its checksum no longer matches
    EXPECT_EQ(LoadHeader(image), kNoFailure);
    image[5] = 'x';  // and now the copy at 0 too
    EXPECT_NE(LoadHeader(image).find("Failed to load reserve footer copy from VHD 'mem.vhd'."),
              std::string::npos);
}

TEST(VhdDynHeader, FixedFooterIsNotADynamicDisk) {
    // The type stops the load before a header is looked for, which a fixed image does not have.
    EXPECT_EQ(LoadHeader(FixedImage(1024)),
              "VHD dynamic header: unsupported type of the dynamic disk: '2'.\n--tr:Failed to load VHD "
              "dynamic header");
}

TEST(VhdBat, SavesPaddedToWholeSectorsAndLoadsBack) {
    // 1000 entries take 4000 bytes and are padded to 4096; 128 take exactly 512, so nothing is
    // added and the tail compared below is empty.
    for (uint32_t entries : {1000u, 128u}) {
        CBatTab bat(entries);
        bat.Clear();
        bat.Set(3, 0x01020304);
        const auto file = MemFile("");
        bat.Save(file, 0);
        const size_t expected = entries == 1000 ? 4096 : 512;
        ASSERT_EQ(file->bytes.size(), expected);
        EXPECT_EQ(bat.GetSizeOnDisk(), expected);
        EXPECT_EQ(file->bytes.substr(12, 4), Be32(0x01020304));
        EXPECT_EQ(file->bytes.substr(entries * 4), std::string(expected - entries * 4, '\0'));
        const auto loaded = CBatTab::Load(file, 0, entries);
        EXPECT_EQ(loaded->Get(3), 0x01020304u);
        EXPECT_FALSE(loaded->IsAllocated(4));
    }
}

TEST(VhdBat, RefusesATableThatDoesNotFitTheFile) {
    const auto file = MemFile(std::string(1024, '\0'));
    // 512 + 200 * 4 = 1312 is past the 1024 bytes of the file; 128 entries end exactly at 1024,
    // which is allowed.
    EXPECT_NE(
        FailureOf([&] { CBatTab::Load(file, 512, 200); }).find("Failed to load BAT table for vhd 'mem.vhd'."),
        std::string::npos);
    EXPECT_EQ(FailureOf([&] { CBatTab::Load(file, 512, 128); }), kNoFailure);
}

TEST(VhdBat, QueriesAndBounds) {
    auto table = [](std::vector<uint32_t> entries) {
        CBatTab bat(static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
            bat.Set(i, entries[i]);
        return bat;
    };
    // Entries are sector numbers. 7 and 15 each lie one sector before a multiple of eight and give
    // 2; with 8 in the table the answer is 3. A table with nothing allocated gives 1, one without
    // entries 0.
    EXPECT_EQ(table({7, 15}).GetAlignmentKind(), 2);
    EXPECT_EQ(table({7, 8}).GetAlignmentKind(), 3);
    EXPECT_EQ(table({0xFFFFFFFF}).GetAlignmentKind(), 1);
    EXPECT_EQ(table({}).GetAlignmentKind(), 0);
    EXPECT_EQ(FailureOf([&] {
                  table({1, 2}).Get(2);
              }),
              "Block ID '2' exceeds the number of records in BAT table '2'.");

    CBatTab bat = table({0xFFFFFFFF, 3, 20, 0xFFFFFFFF, 9});
    std::vector<CBatTab::run_t> runs;
    bat.GetAllocatedRuns(runs);
    // A run is the index of its first entry and a length: entries 1 and 2, then 4. Their sector
    // numbers, 3 and 20, need not be adjacent.
    EXPECT_EQ(runs, (std::vector<CBatTab::run_t>{{1, 2}, {4, 1}}));
    uint64_t top = 0;
    ASSERT_TRUE(bat.GetMaxOffset(top));
    // The highest entry, not the last: 20 * 512 = 10240 is where that block starts.
    EXPECT_EQ(top, 20u * 512);
    const SBatStats stats = bat.GetStats(1024, 20 * 512);
    EXPECT_EQ(stats.highestBlockOffset, 20u * 512);
    EXPECT_EQ(stats.allocatedCount, 3u);
    EXPECT_EQ(stats.countBelowLimit, 2u);  // entries 3 and 9 end below 10240
    bat.Resize(7);
    EXPECT_FALSE(bat.IsAllocated(6));
    uint8_t sectors[8] = {};
    util::CBitmap bitmap(sectors);
    table({2}).MarkAllocatedSectors(bitmap, 2048, 1);
    // One bitmap sector and 2048 / 512 = 4 data sectors, counted from the lowest bit: 0x04 to 0x40
    // add up to 0x7C.
    EXPECT_EQ(sectors[0], 0x7C);  // sectors 2 to 6
}

// Mutated qemu-made images: loading either succeeds or fails with an exception; nothing is read
// outside the file and nothing is allocated from an unchecked size (asan / ubsan runs show it).
TEST(VhdFuzz, MutatedQemuImagesLoadOrFailCleanly) {
    if (!testsupport::HaveProgram("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
    testsupport::TempDir dir("vhdfuzz");
    const std::string path = dir / "d.vhd";
    ASSERT_EQ(vhdtest::Qemu({"create", "-q", "-f", "vpc", "-o", "subformat=dynamic", path, "8M"}).exitCode,
              0);
    const std::string original = vhdtest::ReadAll(path);
    // The fixed seed gives the same random numbers in each run, so a failing round can be
    // repeated.
    std::mt19937 random(1234);
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string image = original;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            // Aim at the structures: footer copy, header, BAT and the end footer.
            const size_t regions[] = {0, 512, 1536, image.size() - 512};
            // Each region is 512 bytes wide, so of the header only the first half is hit.
            const size_t at = regions[random() % 4] + random() % 512;
            image[at] = static_cast<char>(random());
        }
        // About one image in eight is cut, possibly down to nothing; the remainder keeps it from
        // growing.
        if (random() % 8 == 0) image.resize(random() % image.size());
        // Fix the checksums now and then so the checks behind them are reached.
        if (image.size() >= 2048 && random() % 2 == 0) {
            // The size check above makes sure that both sums stay inside a cut image. A changed
            // end footer keeps its stale sum, and the loader can then turn to the copy at 0.
            auto* p = reinterpret_cast<uint8_t*>(image.data());
            util::WriteBigEndian32(p + 64, 0);
            util::WriteBigEndian32(p + 64, CalcChecksum(p, 512));
            util::WriteBigEndian32(p + 512 + 36, 0);
            util::WriteBigEndian32(p + 512 + 36, CalcChecksum(p + 512, 1024));
        }
        const auto file = MemFile(image);
        // Refusing an image with an exception counts as success; a crash or another kind of throw
        // fails the test.
        try {
            uint32_t size = 0;
            const auto header = vs_vhd_image_dyn_header_t::Load(file, size);
            CBatTab::Load(file, header->GetTableOffset(), header->GetMaxTableEntries());
            ++loaded;
        } catch (const std::exception&) {
        }
    }
    // Without one good load, the loop might have tested nothing but the first checks.
    EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace disklib::vhd::detail
