#include "disk/vhd/dyn_vhd_create.h"

#include <gtest/gtest.h>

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
        uint64_t imageSize;
    } cases[] = {{uint64_t{10} << 30, 22528}, {(uint64_t{1} << 30) + 1, 4608}};
    for (const auto& c : cases) {
        const auto file = CreateDynamicVhdInMemory(util::str_t("mem.vhd"), NewSpec(c.capacity));
        ASSERT_EQ(file->GetSize(), c.imageSize);
        std::string tail(512, '\0');
        file->ReadAt(c.imageSize - 512, tail.data(), 512);
        std::string head(512, '\0');
        file->ReadAt(0, head.data(), 512);
        EXPECT_EQ(tail, head);
        auto browser = boost::make_shared<vhdtest::mem_browser_t>();
        CDynVhdUnit unit(browser, file, L"mem.vhd");
        EXPECT_EQ(unit.GetSize(), detail::AlignUpToSector(c.capacity));
    }
}

TEST(DynVhdCreate, QemuReadsAndWritesANewFile) {
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "qemu-img and qemu-io are not installed";
    testsupport::TempDir dir("dyncreate");
    const std::string path = dir / "new.vhd";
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
    EXPECT_EQ(unit->Read(2097152 - 4096, back.data(), 8192, nullptr), 8192u);
    EXPECT_EQ(back, std::string(4096, '\0') + std::string(4096, 'a'));
}

}  // namespace
}  // namespace disklib::vhd::dyn
