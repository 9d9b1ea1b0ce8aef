/*
 * Checks the converter that presents a raw image as a fixed VHD, first by itself, then through the
 * provider, a disk object and qemu. The size test uses a stub with a size and no data. The next
 * test shares an in-memory image with the converter, so it can see which bytes a write reaches.
 * The last test starts from a real file and uses the presented bytes twice: copied out for qemu,
 * and read in place by a disk.
 */
#include "disk/vhd/vhd_cnvt_raw_2_fixed.h"

#include <gtest/gtest.h>

#include "disk/vhd/testing/vhd_chain_files.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "disk/vhd/vhd_disk.h"
#include "disk/vhd/vhd_footer.h"
#include "disk/vhd/vhd_geometry.h"
#include "disk/vhd/vhd_provider.h"
#include "fs/filesys/host_file_object.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace disklib::vhd::consolidation {
namespace {

using testsupport::FailureOf;
using testsupport::kNoFailure;

using vhdtest::Contains;

// A raw image of any claimed size whose bytes are never asked for.
struct sized_file_t : filesys::filesys_object_t {
    uint64_t size;
    explicit sized_file_t(uint64_t size) : size(size) {}
    uint64_t DoGetSize() override { return size; }
    std::string ToString() const override { return "sized"; }
};

TEST(VhdCnvtRaw2Fixed, RawSizesFromOneSectorToTwoTebibytes) {
    // Both ends of the range are accepted: 2199023255552 is kMaxRawSize itself, and one sector
    // more fails. 1000 lies inside the range but fails because 488 bytes are left after one whole
    // sector.
    const struct {
        uint64_t size;
        bool accepted;
    } cases[] = {{512, true}, {2199023255552, true}, {2199023255552 + 512, false}, {0, false}, {1000, false}};
    for (const auto& c : cases) {
        const std::string failure =
            FailureOf([&] { vhd_cnvt_raw_2_fixed_t converter(boost::make_shared<sized_file_t>(c.size)); });
        if (c.accepted) {
            EXPECT_EQ(failure, kNoFailure) << c.size;
        } else {
            EXPECT_TRUE(Contains(failure, "invalid VHD size = " + std::to_string(c.size))) << failure;
            EXPECT_TRUE(Contains(failure, "call [vhd_cnvt_raw_2_fixed_t::vhd_cnvt_raw_2_fixed_t]: error:"))
                << failure;
        }
    }
}

TEST(VhdCnvtRaw2Fixed, PresentsTheImageThenAFooterKeptInMemory) {
    auto raw = vhdtest::MemFile(std::string(1048576, 'r'), "raw.img");
    // The last sector gets its own byte, so the read across the end below shows that it started at
    // the right offset.
    raw->bytes.replace(1048576 - 512, 512, std::string(512, 'e'));
    vhd_cnvt_raw_2_fixed_t converter(raw);
    EXPECT_EQ(converter.GetSize(), 1049088u);

    detail::vhd_footer_t footer;
    std::memcpy(footer.Image().data(), converter.GetFooter().data(), 512);
    EXPECT_EQ(footer.GetCookie(), "conectix");
    EXPECT_EQ(footer.GetDiskType(), detail::vhd_footer_t::kDiskTypeFixed);
    EXPECT_EQ(footer.GetTimeStamp(), 0u);
    EXPECT_EQ(footer.GetCurrentSize(), 1048576u);
    // 1048576 bytes are 2048 sectors, while 30 * 4 * 17 is 2040: the geometry rounds down, so only
    // the current size carries the exact length.
    EXPECT_EQ(footer.GetGeometry(), (detail::vhd_geometry_t{30, 4, 17}));
    uint8_t check[512];
    footer.Serialize(check);  // recomputes the checksum: the stored one was right
    EXPECT_EQ(std::memcmp(check, converter.GetFooter().data(), 512), 0);

    std::string buffer(1024, 'x');
    EXPECT_EQ(converter.DoRead(1048576 - 512, buffer.data(), 1024), 1024u);
    EXPECT_EQ(buffer.substr(0, 512), std::string(512, 'e'));
    EXPECT_EQ(std::memcmp(buffer.data() + 512, converter.GetFooter().data(), 512), 0);
    // Only 12 bytes lie between this offset and the presented end at 1049088, so the read is
    // shortened. A read that starts at the end itself fails instead of returning 0.
    EXPECT_EQ(converter.DoRead(1048576 + 500, buffer.data(), 100), 12u);
    EXPECT_TRUE(
        Contains(FailureOf([&] { converter.DoRead(1049088, buffer.data(), 1); }), "invalid offset: 1049088"));
    EXPECT_TRUE(Contains(FailureOf([&] { converter.DoRead(1049088, buffer.data(), 1); }),
                         "call [vhd_cnvt_raw_2_fixed_t::read]: error:"));

    // Writes across the end: the image part reaches the file, the footer part stays in memory.
    const std::string rawBefore = raw->bytes;
    const std::string data(1024, 'w');
    EXPECT_EQ(converter.DoWrite(1048576 - 512, data.data(), 1024), 1024u);
    EXPECT_EQ(raw->bytes.size(), rawBefore.size());
    EXPECT_EQ(raw->bytes.substr(1048576 - 512), std::string(512, 'w'));
    // The footer area now returns the written bytes, so the footer checks above have to come
    // before this write.
    EXPECT_EQ(converter.DoRead(1048576, buffer.data(), 512), 512u);
    EXPECT_EQ(buffer.substr(0, 512), std::string(512, 'w'));
    EXPECT_TRUE(Contains(FailureOf([&] { converter.ngiResize(2097152); }),
                         "call [vhd_cnvt_raw_2_fixed_t::resize] is not implemented."));
    EXPECT_TRUE(
        Contains(FailureOf([&] { CVhdProvider::convert_raw_2_fixed_vhd_fobj({}, L"raw.img"); }),
                 "runtime error: routine \"CVhdProvider::convert_raw_2_fixed_vhd_fobj\": invalid data"));
}

TEST(VhdCnvtRaw2Fixed, QemuReadsThePresentedBytesAsTheRawImage) {
    testsupport::TempDir dir;
    const std::string rawPath = dir / "raw.img";
    std::string bytes(3 * 1048576, '\0');
    // Each 4096-byte page starts with its index plus one, cut to a byte: page 0 holds 1, page 255
    // holds 0 and page 256 holds 1 again. Neighbouring pages differ, so data shifted by one page
    // would not compare equal.
    for (size_t i = 0; i < bytes.size(); i += 4096)
        bytes[i] = static_cast<char>(i / 4096 + 1);
    vhdtest::WriteAll(rawPath, bytes);

    // Through the provider's browser form, then as a disk: the fixed unit reads the footer from memory.
    const auto browser = boost::make_shared<filesys::host_file_browser_t>(
        util::str_t(dir.Path().string()).GetUtf16String(), false);
    const auto presented = CVhdProvider::convert_raw_2_fixed_vhd_fobj(browser, L"raw.img");
    std::string image(presented->GetSize(), '\0');
    ASSERT_EQ(presented->DoRead(0, image.data(), static_cast<uint32_t>(image.size())), image.size());
    const std::string vhdPath = dir / "presented.vhd";
    // The footer exists only in memory, so qemu needs the presented bytes in a file of their own.
    vhdtest::WriteAll(vhdPath, image);

    const auto info = vhdtest::Qemu({"info", "-f", "vpc", "--output=json", vhdPath});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(vhdtest::JsonNumber(info.out, "virtual-size"), static_cast<long long>(bytes.size()));
    // qemu-img compare exits with 0 only when the contents match, so the exit code is the whole
    // check.
    const auto compare = vhdtest::Qemu({"compare", "-f", "vpc", "-F", "raw", vhdPath, rawPath});
    EXPECT_EQ(compare.exitCode, 0) << compare.out << compare.err;

    auto objects = boost::make_shared<vhdtest::object_browser_t>();
    (*objects->files)[L"/raw.vhd"] = presented;
    const auto disk = boost::make_shared<CVhdDisk>(objects, L"/raw.vhd");
    EXPECT_EQ(disk->GetDiskProps().type, "Fixed");
    std::string read(bytes.size(), 'x');
    // The read spans the 3 MiB of image data and stops before the footer.
    disk->Read(0, read.size(), read.data());
    EXPECT_EQ(read, bytes);
}

}  // namespace
}  // namespace disklib::vhd::consolidation
