/*
 * Checks the flat VMDK disk against real files in temporary folders and against the qemu tools, in
 * both directions: a disk made by qemu is read through the class, and a disk made by the class is
 * inspected and compared by qemu. The remaining tests cover the path prefix and a table of
 * descriptors with the failure text expected for each. Failures are compared by message, so
 * rewording an exception in the class breaks these tests.
 */
#include "disk/vhd/vmdk_monolithic_flat_disk.h"

#include <gtest/gtest.h>

#include "disk/vhd/testing/vhd_chain_files.h"
#include "disk/vhd/testing/vhd_test_files.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace disklib::vmdk {
namespace {

using testsupport::FailureOf;
using testsupport::kNoFailure;
using vhdtest::Contains;
using vhdtest::ReadAll;
using vhdtest::WriteAll;

// Each sector is shifted by one from the sector before it, so data landing one sector off shows
// up: byte 0 is 0, byte 1 is 7 and byte 512 is 1.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
    return bytes;
}

TEST(VmdkMonolithicFlatDisk, PathsWithAndWithoutThePrefix) {
    EXPECT_TRUE(IsMonolithicVmdkPath("monolithicvmdk:///a/b.vmdk"));
    EXPECT_TRUE(IsMonolithicVmdkPath(L"MONOLITHICVMDK:///a/b.vmdk"));
    EXPECT_FALSE(IsMonolithicVmdkPath("/a/b.vmdk"));
    // The third slash belongs to the path and must survive the stripping.
    EXPECT_EQ(StripMonolithicVmdkPrefix("MonolithicVmdk:///a/b.vmdk"), "/a/b.vmdk");
    EXPECT_EQ(StripMonolithicVmdkPrefix(L"/a/b.vmdk"), L"/a/b.vmdk");
}

TEST(VmdkMonolithicFlatDisk, QemuMadeDescriptorsReadAsTheirFlatFile) {
    testsupport::TempDir dir;
    const std::string path = dir / "q.vmdk";
    const auto made =
        vhdtest::Qemu({"create", "-q", "-f", "vmdk", "-o", "subformat=monolithicFlat", path, "2M"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Puts 0x33 into bytes 4096 to 12287, the range checked below; a disk of zeros alone would not
    // reveal a shifted read.
    ASSERT_EQ(testsupport::RunCommand({"qemu-io", "-f", "vmdk", "-c", "write -P 0x33 4k 8k", path}).exitCode,
              0);
    const CVmdkMonolithicFlatDisk disk("MonolithicVmdk://" + path, true);
    EXPECT_EQ(disk.GetFlatPath(), util::str_t(dir / "q-flat.vmdk").GetUtf16String());
    // Read, Write and Resize are not const members, hence the cast.
    auto& reader = const_cast<CVmdkMonolithicFlatDisk&>(disk);
    ASSERT_EQ(reader.GetDiskSize(), 2097152u);
    // Filled with 'x' so that bytes the read left untouched would differ from the flat file.
    std::string bytes(2097152, 'x');
    reader.Read(0, bytes.size(), bytes.data());
    EXPECT_EQ(bytes, ReadAll(dir / "q-flat.vmdk"));
    EXPECT_EQ(bytes.substr(4096, 8192), std::string(8192, '\x33'));
    // The range is valid, so the call gets past the bounds check and the message is the system's
    // own for a file opened for reading. Resize, by contrast, tests the mode itself.
    EXPECT_TRUE(Contains(FailureOf([&] { reader.Write(0, 512, bytes.data()); }), "Bad file descriptor"));
    EXPECT_TRUE(Contains(FailureOf([&] { reader.Resize(4096); }),
                         "Failed to resize Monolithic Flat VMDK file opened in read only mode"));
}

TEST(VmdkMonolithicFlatDisk, CreatedDisksPassQemuAndResizeRewritesTheDescriptor) {
    testsupport::TempDir dir;
    const std::wstring descriptor = util::str_t(dir / "disk.vmdk").GetUtf16String();
    // Stale files are cut, not written over.
    WriteAll(dir / "disk.vmdk", std::string(4096, '#'));
    // Four times the new disk's length: if the old tail stayed, opening would fail because the
    // flat file's size differs from the descriptor's capacity.
    WriteAll(dir / "disk-flat.vmdk", std::string(4 * 1048576, 'z'));
    // 1048476 bytes are not a whole number of sectors and round up to 2048, the count expected in
    // the descriptor.
    EXPECT_EQ(CVmdkMonolithicFlatDisk::Create(descriptor, 1048576 - 100),
              util::str_t(dir / "disk-flat.vmdk").GetUtf16String());
    EXPECT_EQ(ReadAll(dir / "disk.vmdk"), CVmdkMonolithicFlatDisk::BuildDescriptor("disk-flat.vmdk", 2048));

    const std::string data = Pattern(1048576);
    {
        CVmdkMonolithicFlatDisk disk(descriptor, false);
        ASSERT_EQ(disk.GetDiskSize(), 1048576u);
        disk.Write(0, data.size(), data.data());
        std::string last(1, 'x');
        // Offset 1048575 is the last byte of the disk; the next check asks for one byte past it.
        EXPECT_EQ(FailureOf([&] { disk.Read(1048575, 1, last.data()); }), kNoFailure);
        EXPECT_EQ(last[0], data.back());
        EXPECT_TRUE(
            Contains(FailureOf([&] { disk.Read(1048576, 1, last.data()); }),
                     "Failed to read from Monolithic Flat VMDK disk: Requested data is out of bounds"));
        // Here offset plus size would wrap around to 1, so a bounds check made on the sum would
        // let the write through.
        EXPECT_TRUE(
            Contains(FailureOf([&] { disk.Write(~uint64_t{0}, 2, last.data()); }),
                     "Failed to write into Monolithic Flat VMDK disk: Buffer is out of capacity bounds"));
        disk.Flush();
    }
    const std::string path = dir / "disk.vmdk";
    // The same bytes as a raw image give qemu something to compare the disk with; exit code 0
    // means equal content.
    WriteAll(dir / "raw.img", data);
    const auto info = vhdtest::Qemu({"info", "-f", "vmdk", "--output=json", path});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(vhdtest::JsonNumber(info.out, "virtual-size"), 1048576);
    const auto compare = vhdtest::Qemu({"compare", "-f", "vmdk", "-F", "raw", path, dir / "raw.img"});
    EXPECT_EQ(compare.exitCode, 0) << compare.out << compare.err;

    CVmdkMonolithicFlatDisk disk(descriptor, false);
    // 1000 bytes round up to 2 sectors. Both the flat file's length and the descriptor must
    // follow, and the shorter text must leave no remains of the old one.
    disk.Resize(1000);
    EXPECT_EQ(disk.GetDiskSize(), 1024u);
    EXPECT_EQ(ReadAll(dir / "disk-flat.vmdk").size(), 1024u);
    EXPECT_EQ(ReadAll(path), CVmdkMonolithicFlatDisk::BuildDescriptor("disk-flat.vmdk", 2));
    // Grows the disk again from 1024 bytes; qemu then has to see the new size through the
    // rewritten descriptor.
    disk.Resize(3 * 1048576);
    EXPECT_EQ(disk.GetDiskSize(), 3u * 1048576);
    const auto grown = vhdtest::Qemu({"info", "-f", "vmdk", "--output=json", path});
    EXPECT_EQ(vhdtest::JsonNumber(grown.out, "virtual-size"), 3 * 1048576);

    const struct {
        std::wstring path;
        std::string text;
    } bad[] = {
        {L"disk.vmdk",
         "Failed to parse VMDK disk path 'disk.vmdk': No folder separator has been found, path "
         "should be absolute"},
        {L"/tmp/disk", "Failed to parse VMDK disk path '/tmp/disk': No extension has been found"},
        {L"/tmp/a.b/disk",
         "Failed to parse VMDK disk path '/tmp/a.b/disk': No extension has been found in VMDK file name"},
    };
    // These paths fail while being split, before any file is opened, so nothing is created in
    // /tmp.
    for (const auto& c : bad)
        EXPECT_TRUE(Contains(FailureOf([&] { CVmdkMonolithicFlatDisk::Create(c.path, 512); }), c.text))
            << c.text;
}

TEST(VmdkMonolithicFlatDisk, DescriptorsAreCheckedLineByLine) {
    testsupport::TempDir dir;
    // 1048576 bytes are 2048 sectors, the count in the extent line below; the cases share this one
    // flat file.
    WriteAll(dir / "d-flat.vmdk", std::string(1048576, '\0'));
    const std::string extent = "RW 2048 FLAT \"d-flat.vmdk\" 0";
    // createType stands bare here, while the second case quotes it: the parser takes both.
    const std::string head = "# Disk DescriptorFile\nversion=1\ncreateType=monolithicFlat\n";
    const std::string p = "Failed to parse VMDK descriptor: ";
    // The second case mixes an upper-case key, blanks around '=', a CRLF line end and a leading
    // tab, and must still open. The count 36028797018963968 equals kSectorCountLimit, the first
    // value refused. The last case only adds a long comment line to a valid descriptor, so nothing
    // but the size limit can reject it.
    const struct {
        std::string text;
        std::string failure;  // empty: opens with 1 MiB
    } cases[] = {
        {head + extent, ""},
        {"VERSION = 1\ncreateType=\"monolithicFlat\"\r\n\t" + extent + "\n", ""},
        {"version=2\ncreateType=monolithicFlat\n" + extent, p + "Only [version] = 1 is supported"},
        {"version=x\ncreateType=monolithicFlat\n" + extent, "Cannot convert string value to signed integer"},
        {"# c\nversion 1\n" + extent, p + "Line 2: Character '=' is missing"},
        {"version=1\ncreateType=\"vmfs\"\n" + extent,
         p + "Only [createType] = \"monolithicFlat\" is supported"},
        {head + extent + "\n" + extent, p + "Only disks with one extent is supported"},
        {head + "RDONLY 2048 FLAT \"d-flat.vmdk\" 0", p + "Mandatory key 'RW' has not been found"},
        {"createType=monolithicFlat\n" + extent, p + "Mandatory key 'version' has not been found"},
        {"version=1\n" + extent, p + "Mandatory key 'createType' has not been found"},
        {head + "RW 2048 FLAT d-flat.vmdk 0",
         p + "Disk layout doesn't contain \"quoted\" flat-data file name"},
        {head + "RW\t\"d-flat.vmdk\"", p + "Disk layout doesn't contain capacity"},
        {head + "RW 4096 FLAT \"d-flat.vmdk\" 0",
         "Incorrect capacity [descriptor capacity: 2097152, flat file size: 1048576]"},
        {head + "RW 0 FLAT \"d-flat.vmdk\" 0", p + "Invalid sector count [0]"},
        {head + "RW 36028797018963968 FLAT \"d-flat.vmdk\" 0",
         p + "Invalid sector count [36028797018963968]"},
        {head + "RW -2048 FLAT \"d-flat.vmdk\" 0", p + "Invalid sector count [-2048]"},
        {head + extent + "\n#" + std::string(1048576, ' '), "Too big size of descriptor file"},
    };
    for (const auto& c : cases) {
        WriteAll(dir / "d.vmdk", c.text);
        const std::string failure = FailureOf([&] {
            CVmdkMonolithicFlatDisk disk(dir / "d.vmdk", true);
            // Reached only when the constructor did not throw, so it checks the capacity of the
            // cases that open.
            EXPECT_EQ(disk.GetDiskSize(), 1048576u);
        });
        if (c.failure.empty())
            EXPECT_EQ(failure, kNoFailure) << c.text;
        else
            EXPECT_TRUE(Contains(failure, c.failure)) << failure << " / " << c.failure;
    }
}

}  // namespace
}  // namespace disklib::vmdk
