/*
 * Follows a VHD path from its text form to an opened disk. Parsing and token serialization run in
 * memory, the opening tests build small images in a temporary folder, and one test exchanges data
 * with qemu through a shared file. Failure cases go through FailureOf, which turns an exception
 * into text to search. The unbuffered option and the registry of disk kinds belong to the whole
 * process, so the tests that change them restore or reset them before they end.
 */
#include "disk/vhd/vhd_provider.h"

#include <gtest/gtest.h>

#include "disk/core/disk_kinds.h"
#include "disk/core/disk_opener.h"
#include "disk/vhd/consolidated_vhd_path.h"
#include "disk/vhd/testing/vhd_chain_files.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "disk/vhd/vmdk_monolithic_flat_disk.h"
#include "io/devices/binary_stream.h"
#include "io/devices/mem_dev.h"
#include "options/agent/agent_options.h"
#include "posix/files/posix_file.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

// Sets the option that only the loader of the configuration file writes.
struct CAgentOptionsTestAccess {
    static bool& VhdDiskUnbufferedMode(CAgentOptions& options) { return options.VhdDiskUnbufferedMode; }
};

namespace disklib::vhd {
namespace {

using consolidation::CConsolidatedVhdToken;
using consolidation::consolidated_vhd_path_t;
using testsupport::FailureOf;
using vhdtest::DynImage;

using vhdtest::Contains;

TEST(VhdProvider, PathFormsAndTypeNames) {
    // The folder is what precedes the last slash. A file in the root keeps "/" as its folder, so
    // "/disk.vhd" gives "/" and "disk.vhd", while a bare "b.vhd" gives an empty folder.
    const struct {
        std::wstring path;
        bool parsed;
        std::wstring folder;
        std::wstring name;
    } cases[] = {
        {L"CONSOLIDATEDVHD://a/b.vhd", true, L"a", L"b.vhd"},
        {L"consolidatedVhd://b.vhd", true, L"", L"b.vhd"},
        {L"consolidatedvhd:///backups/vm1/disk.vhd", true, L"/backups/vm1", L"disk.vhd"},
        {L"consolidatedVhd:///disk.vhd", true, L"/", L"disk.vhd"},
        {L"vhdx://a/b.vhd", false, L"", L""},
        {L"/a/b.vhd", false, L"", L""},
    };
    for (const auto& c : cases) {
        const auto parsed = consolidated_vhd_path_t::Parse(c.path);
        ASSERT_EQ(static_cast<bool>(parsed), c.parsed);
        EXPECT_EQ(IsVhdPath(std::string(c.path.begin(), c.path.end())), c.parsed);
        if (!parsed) continue;
        EXPECT_EQ(parsed->GetFolder(), c.folder);
        EXPECT_EQ(parsed->GetFileName(), c.name);
    }
    EXPECT_TRUE(IsVhdPath("consolidatedVhd://<shadowSpec><extent path='a' shadow='b'/></shadowSpec>"));
    EXPECT_FALSE(IsVhdPath("vhdx://<shadowSpec><extent path='a' shadow='b'/></shadowSpec>"));
    // Only the prefix decides: bytes that are not valid UTF-8 neither hide a matching prefix nor
    // make the check throw.
    EXPECT_TRUE(IsVhdPath("consolidatedVhd:///\xff\xfe.vhd"));
    EXPECT_FALSE(IsVhdPath("\xff"));
    EXPECT_TRUE(IsVhdType("CONSOLIDATEDVHD"));
    EXPECT_TRUE(IsVhdType("consolidatedVhd"));
    EXPECT_FALSE(IsVhdType("vhdx"));
}

TEST(VhdProvider, TokenWritesItsLengthAndMonikerAndRefusesShortOrHugeStreams) {
    const auto device = boost::make_shared<io::mem_dev_tt<std::string>>();
    io::binary_stream_tt stream(device);
    CConsolidatedVhdToken("/v/d.vhd").Serialize(stream);
    // The length is four bytes, lowest first, and counts the moniker alone: 8 for "/v/d.vhd". The
    // explicit 12 keeps the literal's zero bytes, at which the string would otherwise end.
    EXPECT_EQ(*device->GetBuffer(), std::string("\x08\x00\x00\x00/v/d.vhd", 12));
    // Writing moved the shared device to its end, so reading starts only after going back.
    device->Seek(0);
    const auto token = CConsolidatedVhdToken::Deserialize(stream);
    EXPECT_EQ(token->GetMoniker(), "/v/d.vhd");
    EXPECT_EQ(token->GetType(), "consolidatedVhd");

    // In turn: a length of 8 with no characters behind it, a length field cut to two bytes, and a
    // length of 0x00010001 = 65537, which is refused as too large.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {std::string("\x08\x00\x00\x00", 4), "Failed to retrieve string from the IO device"},
        {std::string("\x08\x00", 2), "Failed to retrieve value from the binary stream"},
        {std::string("\x01\x00\x01\x00", 4), "over the limit"},
    };
    for (const auto& c : cases) {
        const auto input =
            boost::make_shared<io::mem_dev_tt<std::string>>(boost::make_shared<std::string>(c.bytes));
        io::binary_stream_tt in(input);
        const std::string failure = FailureOf([&] { CConsolidatedVhdToken::Deserialize(in); });
        EXPECT_TRUE(Contains(failure, c.text)) << failure;
        EXPECT_TRUE(Contains(failure, "Failed to de-serialize moniker of VHD reader/writer.")) << failure;
    }
}

TEST(VhdProvider, OpensShadowSpecificationsConsolidatedAndPlainPaths) {
    vhdtest::no_sleep_clock_t clock;
    synch::CScopedTickClock scoped(clock);
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    // base.vhd and a child naming it by Windows locators only: the shadow specification finds both.
    vhdtest::WriteAll(dir / "b.vhd", DynImage(16384, 4096, 4));
    vhdtest::WriteAll(dir / "c.vhd",
                      DynImage(16384, 4096, 4, 1536, vhdtest::vhd_footer_t::kDiskTypeDifferencing, L"",
                               {{"W2ru", L".\\base.vhd"}, {"W2ku", L"C:\\vm\\base.vhd"}}));
    // Each extent pairs the name an image had with the file that now holds its bytes; the base
    // comes first and the child last.
    const std::string spec = "consolidatedVhd://<shadowSpec><extent path='C:\\vm\\base.vhd' shadow='" +
                             folder +
                             "/b.vhd' isAutoRecovery='false'/><extent path='C:\\vm\\child.vhd' shadow='" +
                             folder + "/c.vhd' isAutoRecovery='true'/></shadowSpec>";
    for (const auto& disk :
         {CVhdProvider::OpenDisk(spec, true), CVhdProvider::OpenMappedDisk(spec, true, false)}) {
        ASSERT_EQ(disk->GetUnitCount(), 2u);
        // The disk answers with the name from the specification, not with the shadow file it
        // reads.
        EXPECT_EQ(disk->GetPath(), L"C:\\vm\\child.vhd");
        EXPECT_EQ(disk->GetAutoRecoveryNames(), std::vector<std::wstring>{L"C:\\vm\\child.vhd"});
        EXPECT_EQ(disk->GetDiskSize(), 16384u);
        EXPECT_TRUE(disk->IsAutoRecoveryUnit(disk->GetFirstUnit()));
        EXPECT_FALSE(disk->IsAutoRecoveryUnit(disk->GetBaseUnit()));
    }
    EXPECT_TRUE(Contains(FailureOf([&] { CVhdProvider::OpenMappedDisk(folder + "/b.vhd", true, false); }),
                         "Invalid mapping browser specification."));

    for (const std::string& path :
         std::vector<std::string>{"CONSOLIDATEDVHD://" + folder + "/b.vhd", folder + "/b.vhd"}) {
        const auto disk = CVhdProvider::OpenDisk(path, true);
        // The prefix is stripped in whatever case it came, so both forms report the same path.
        EXPECT_EQ(disk->GetPath(), util::str_t(folder + "/b.vhd").GetUtf16String()) << path;
        EXPECT_EQ(disk->GetUnitCount(), 1u);
    }
    const auto created = CVhdProvider().CreateDisk(
        boost::make_shared<filesys::host_file_browser_t>(util::str_t(folder).GetUtf16String(), true),
        util::str_t(folder + "/b.vhd").GetUtf16String());
    EXPECT_EQ(created->GetDiskSize(), 16384u);
}

// In unbuffered mode the image files are read and written with direct I/O, while the VHD structures
// lie at offsets and sizes of their own; a dynamic image that qemu wrote reads as qemu converts it,
// and our writes are what qemu then reads.
TEST(VhdProvider, UnbufferedModeReadsAndWritesWhatQemuSees) {
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "qemu-img and qemu-io are not installed";
    testsupport::TempDir dir("vhdunbuf");
    const std::string path = dir / "d.vhd";
    constexpr uint64_t kSize = uint64_t{8} << 20;
    // With force_size qemu keeps exactly 8 MiB instead of rounding the size to whole cylinders, so
    // the offsets below and the raw image's length are known.
    const auto made = vhdtest::Qemu(
        {"create", "-q", "-f", "vpc", "-o", "subformat=dynamic,force_size=on", path, std::to_string(kSize)});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Probes first: where direct I/O is refused, the test would pass without exercising it.
    if (!posix::posix_file_t::OpenFile4ReadDirect(util::str_t(path))->IsDirectIo())
        GTEST_SKIP() << "the temporary folder's file system refuses direct I/O";
    // The second write starts 512 bytes past 3 MiB and spans three sectors; the third fills the
    // disk's last sector, 8388608 - 512 = 8388096.
    for (const char* command :
         {"write -P 90 4096 65536", "write -P 51 3146240 1536", "write -P 119 8388096 512"}) {
        const auto written = testsupport::RunCommand({"qemu-io", "-f", "vpc", "-c", command, path});
        ASSERT_EQ(written.exitCode, 0) << written.err;
    }
    const auto converted = [&] {
        const std::string raw = dir / "d.raw";
        const auto result = vhdtest::Qemu({"convert", "-f", "vpc", "-O", "raw", path, raw});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return vhdtest::ReadAll(raw);
    };
    // Qemu's own view, taken before our disk opens the file, is the model on which our writes are
    // repeated below.
    std::string expected = converted();
    ASSERT_EQ(expected.size(), kSize);

    {
        // The members initialize in order: the reference is bound, then exchange turns the option
        // on and keeps the old value. The destructor restores it even when an exception leaves the
        // scope.
        struct scoped_unbuffered_t {
            bool& option = CAgentOptionsTestAccess::VhdDiskUnbufferedMode(CAgentOptions::Instance());
            const bool saved = std::exchange(option, true);
            ~scoped_unbuffered_t() { option = saved; }
        } unbuffered;
        // The disk lives wholly inside the scope: locals are destroyed in reverse order, so the
        // option is on from its opening to its closing.
        const auto disk = CVhdProvider::OpenDisk(path, false);
        // Filled with a byte other than zero, so a range that Read leaves untouched differs from
        // qemu's zeros.
        std::string actual(kSize, 'x');
        disk->Read(0, kSize, actual.data());
        EXPECT_TRUE(actual == expected);
        // A new block (table entry, bitmap and footer move) and a sector inside qemu's block.
        const std::string block(4096, 'o');
        disk->Write(6 << 20, block.size(), block.data());
        disk->Write(8192, 512, block.data());
        disk->Flush();
        expected.replace(6 << 20, block.size(), block);
        expected.replace(8192, 512, block, 0, 512);
    }
    // Qemu reads the file only after the scope has closed our disk. Comparing inside EXPECT_TRUE
    // keeps a mismatch from printing 8 MiB.
    EXPECT_TRUE(converted() == expected);
}

TEST(VhdProvider, TheDiskOpenerReachesBothKindsOnceRegistered) {
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    vhdtest::WriteAll(dir / "b.vhd", DynImage(16384, 4096, 4));
    vmdk::CVmdkMonolithicFlatDisk::Create(util::str_t(dir / "m.vmdk").GetUtf16String(), 8192);
    const std::string vhdPath = "CONSOLIDATEDVHD://" + folder + "/b.vhd";
    const std::string vmdkPath = "MonolithicVmdk://" + folder + "/m.vmdk";
    // The registry outlives a test, so the kinds are taken out first; otherwise an earlier
    // registration could make the next check fail.
    ResetDiskKind(EDiskKind::Vhd);
    ResetDiskKind(EDiskKind::MonolithicVmdk);
    EXPECT_FALSE(IsDiskPath(vhdPath));
    RegisterVhdDiskKind();
    vmdk::RegisterMonolithicVmdkDiskKind();
    EXPECT_TRUE(IsDiskPath(vhdPath));
    EXPECT_TRUE(IsDiskPath(vmdkPath));
    const auto vhd = OpenDisk(vhdPath, true, {}, false);
    EXPECT_TRUE(boost::dynamic_pointer_cast<CVhdDisk>(vhd));
    EXPECT_EQ(vhd->GetDiskSize(), 16384u);
    const auto vmdkDisk = OpenDisk(vmdkPath, true, {}, false);
    EXPECT_TRUE(boost::dynamic_pointer_cast<vmdk::CVmdkMonolithicFlatDisk>(vmdkDisk));
    EXPECT_EQ(vmdkDisk->GetDiskSize(), 8192u);
    EXPECT_TRUE(GetDiskKind(EDiskKind::Vhd).isType("CONSOLIDATEDVHD"));
    ResetDiskKind(EDiskKind::Vhd);
    ResetDiskKind(EDiskKind::MonolithicVmdk);
}

}  // namespace
}  // namespace disklib::vhd
