/*
 * Checks the blkid probe against independent tools. Image files are made in a temporary directory,
 * formatted by mkfs.ext4 or partitioned by sfdisk, and what the probe finds is compared with what
 * blkid or sfdisk says about the same file. The order matters: the image is complete before the
 * probe opens it, the kind of search is chosen before FullProbe, and values or partitions are read
 * after it. The last test needs no device and builds CBlkidValues straight from a map.
 */
#include "os/mount/blkid_probe.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/failure_lines.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using mountutils::CBlkidProbe;
using mountutils::CBlkidValues;
using testsupport::FailureLines;

// truncate only sets the length, so the image takes almost no disk space and reads as zeros. A
// failure is recorded by EXPECT without ending the test, and the path is returned all the same.
std::string MakeImage(const testsupport::TempDir& dir, const std::string& name, const std::string& size) {
    const std::string path = dir / name;
    const auto result = testsupport::RunCommand({"truncate", "-s", size, path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return path;
}

// KEY=value lines of `blkid -p -o export`.
std::map<std::string, std::string> BlkidExport(const std::string& path) {
    // With -p blkid reads the file itself and bypasses its cache, so a freshly made image is seen
    // as it is now.
    const auto result = testsupport::RunCommand({"blkid", "-p", "-o", "export", path});
    std::map<std::string, std::string> values;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first '=' so that a value may contain more of them: "LABEL=a=b" gives
        // LABEL with "a=b". Lines without one are dropped.
        const size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

TEST(BlkidProbeTest, Ext4ImageAgreesWithBlkid) {
    if (!testsupport::HaveProgram("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
    testsupport::TempDir dir;
    const std::string image = MakeImage(dir, "ext4.img", "64M");
    ASSERT_EQ(testsupport::RunCommand({"mkfs.ext4", "-F", "-q", "-L", "zulabel", image}).exitCode, 0);
    const auto oracle = BlkidExport(image);
    CBlkidProbe probe(image);
    probe.SetSuperblocksFlags();
    ASSERT_TRUE(probe.FullProbe());
    const CBlkidValues values = probe.GetValues();
    EXPECT_EQ(values.GetValue(mountutils::Type), "ext4");
    // mkfs.ext4 picks a new random UUID on each run, so only blkid can supply the expected one.
    // at() throws when blkid reported none, which fails the test instead of comparing with an
    // empty string.
    EXPECT_EQ(values.GetValue(mountutils::Uuid), oracle.at("UUID"));
    EXPECT_EQ(values.GetValue(mountutils::Label), "zulabel");
    EXPECT_EQ(values.GetPath(), image);
    // 64 << 20 is 67108864 bytes, the 64M given to truncate.
    EXPECT_EQ(probe.GetSize(), 64 << 20);
    EXPECT_EQ(values.ToMap().at("TYPE"), "ext4");
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(values.ToString().rfind(image + ":", 0), 0u);
    EXPECT_NE(values.ToString().find(" TYPE=\"ext4\""), std::string::npos);
}

TEST(BlkidProbeTest, GptPartitionsAgreeWithSfdisk) {
    if (!testsupport::HaveProgram("sfdisk")) GTEST_SKIP() << "sfdisk (fdisk) is not installed";
    testsupport::TempDir dir;
    const std::string image = MakeImage(dir, "gpt.img", "32M");
    const auto made = testsupport::RunCommand(
        {"sfdisk", "--quiet", image},
        "label: gpt\nstart=2048, size=4096, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name=\"first\"\n"
        "size=8192, type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F\n");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // sfdisk's own view: number, start, size, type, uuid and name of each partition.
    const auto oracle = testsupport::RunPython(R"(
import json, subprocess, sys
table = json.loads(subprocess.run(['sfdisk', '-J', sys.argv[1]], capture_output=True, check=True).stdout)
for number, p in enumerate(table['partitiontable']['partitions'], 1):
    print(number, p['start'], p['size'], p['type'].lower(), p['uuid'].lower(), p.get('name', ''))
)",
                                               {image});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;

    CBlkidProbe probe(image);
    probe.EnablePartitions();
    ASSERT_TRUE(probe.FullProbe());
    EXPECT_EQ(probe.GetValues().GetValue(mountutils::PtType), "gpt");
    const mountutils::CBlkidPartList list = probe.GetPartitions();
    ASSERT_EQ(list.GetPartitionsCount(), 2);
    // Builds the same text as the script's print. A partition without a name ends in a space
    // there, because print also separates the empty last field, and the concatenation below leaves
    // the same space.
    std::string ours;
    for (int index = 0; index < list.GetPartitionsCount(); ++index) {
        const mountutils::CBlkidPartition partition = list.GetPartition(static_cast<uint64_t>(index));
        // Start and size count sectors of 512 bytes: the first partition starts at 2048, which is
        // byte 1048576.
        EXPECT_EQ(partition.GetStartBytes(), partition.GetStart() * 512);
        EXPECT_EQ(partition.GetSizeBytes(), partition.GetSize() * 512);
        ours += std::to_string(partition.GetPartNo()) + " " + std::to_string(partition.GetStart()) + " " +
                std::to_string(partition.GetSize()) + " " + partition.GetTypeString() + " " +
                partition.GetUuid() + " " + partition.GetName() + "\n";
    }
    EXPECT_EQ(ours, oracle.out);
    // 1 << 31 is one more than a signed 32-bit integer holds. The index must be refused with this
    // message, not wrapped to a negative one.
    EXPECT_EQ(FailureLines([&] { list.GetPartition(uint64_t{1} << 31); }, "Unable"),
              "Unable to cast value from [m] to [i]. Value: [2147483648]");
}

TEST(BlkidProbeTest, EmptyImageHoldsNothing) {
    testsupport::TempDir dir;
    const std::string image = MakeImage(dir, "empty.img", "8M");
    CBlkidProbe probe(image);
    probe.SetSuperblocksFlags();
    // Finding nothing is a result, not an error: FullProbe returns false without throwing, and the
    // values can still be read afterwards.
    EXPECT_FALSE(probe.FullProbe());
    EXPECT_FALSE(probe.GetValues().HasValue(mountutils::Type));
    EXPECT_NE(probe.SafeProbe(), 0);
    const std::string missing = dir / "missing.img";
    // A path that does not exist already fails in the constructor.
    EXPECT_NE(FailureLines([&] { CBlkidProbe gone(missing); }, "")
                  .find("Failed to probe device [" + missing + "]."),
              std::string::npos);
}

TEST(BlkidValuesTest, NamesFindTheirTags) {
    // "type" and "SEC_TYPE" resemble a known name but must not be taken for TYPE, since names are
    // compared whole and with their case.
    const std::map<std::string, std::string> library = {{"TYPE", "ext4"},
                                                        {"type", "lower"},
                                                        {"SEC_TYPE", "ext2"},
                                                        {"PART_ENTRY_NAME", "boot"},
                                                        {"__PATH", "/other"}};
    const CBlkidValues values(library, "/dev/x");
    EXPECT_EQ(values.GetValue(mountutils::Type), "ext4");
    EXPECT_EQ(values.GetValue(mountutils::PartEntryName), "boot");
    EXPECT_EQ(values.GetPath(), "/other") << "a library value under the path's name replaces it";
    std::string text = "untouched";
    EXPECT_FALSE(values.TryGetValue(mountutils::Label, text));
    EXPECT_EQ(text, "untouched");
    // "__PATH" is absent although the input map held it, because ToMap leaves the path out
    // wherever it came from.
    const std::map<std::string, std::string> expected = {
        {"TYPE", "ext4"}, {"type", "lower"}, {"SEC_TYPE", "ext2"}, {"PART_ENTRY_NAME", "boot"}};
    EXPECT_EQ(values.ToMap(), expected);

    const CBlkidValues bare({}, "/dev/y");
    EXPECT_TRUE(bare.HasValue(mountutils::Path));
    EXPECT_EQ(FailureLines([&] { bare.GetValue(mountutils::Type); }, ""),
              "Device [/dev/y] does not have attribute [TYPE].");
    EXPECT_EQ(bare.ToString(), "/dev/y:");
    EXPECT_EQ(FailureLines([&] { CBlkidValues(library, ""); }, ""),
              "Unable to set attributes without block device path");
}

}  // namespace
