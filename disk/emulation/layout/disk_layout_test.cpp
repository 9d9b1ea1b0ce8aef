/*
 * Tests reading a disk layout from in-memory images, its queries, and its XML form. The GPT and
 * dos images are made by sgdisk and sfdisk, so both tools must be present, and the reader is
 * checked against tables it did not write itself. Hand-made images add cases such as a misplaced
 * protective entry or overlapping partitions. The last test overwrites random bytes in the
 * tool-made images and accepts a layout or an exception, but no partition past the disk's end.
 */
#include "disk/emulation/layout/disk_layout.h"

#include <gtest/gtest.h>

#include <random>

#include "disk/emulation/layout/testing/layout_test_util.h"
#include "disk/emulation/mbr_structs.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "xml/xml_parse.h"

namespace {

using namespace disklib::layout;
using layouttest::Device;

// Only the MBR sector is filled in; no GPT stands behind the protective entry. The LBA is a
// parameter because the reader looks for a GPT only when the entry starts at LBA 1.
std::string ProtectiveImage(uint64_t sectors, uint32_t protectiveLba) {
    std::string image(sectors * 512, '\0');
    disklib::emulation::disk::mbr::SPartitionEntry entry;
    entry.type = 0xEE;
    entry.firstLba = protectiveLba;
    entry.blockCount = 0xFFFFFFFF;
    // The four MBR partition entries start at byte 446, 16 bytes each.
    entry.Store(reinterpret_cast<uint8_t*>(image.data()) + 446);
    disklib::emulation::disk::mbr::StoreBootSignature(reinterpret_cast<uint8_t*>(image.data()));
    return image;
}

// A small GPT disk made by sgdisk, and a dos disk with logical partitions made by sfdisk.
struct ToolDisks {
    // Both images are 2 MiB, 4096 sectors of 512 bytes. They are read into strings here, so the
    // tests can alter copies without touching the files.
    ToolDisks() : dir("layoutdisks") {
        const std::string gpt = layouttest::NewImage(dir, "gpt.img", 2 << 20);
        layouttest::Run({"sgdisk", "-o", "-n", "1:2048:+256K", "-c", "1:data", "-n", "2:0:+256K", "-t",
                         "2:C12A7328-F81F-11D2-BA4B-00A0C93EC93B", gpt});
        gptBytes = disktest::ReadImage(gpt);
        const std::string dos = layouttest::NewImage(dir, "dos.img", 2 << 20);
        // One primary partition, then an extended one over sectors 1024 to 3071 that holds the
        // three logical ones. Types are hexadecimal; 42 is the LDM type that HasLdmPartitions
        // looks for.
        layouttest::Run({"sfdisk", "-q", dos},
                        "label: dos\nstart=64, size=512, type=83, bootable\n"
                        "start=1024, size=2048, type=5\nstart=1088, size=256, type=7\n"
                        "start=1408, size=256, type=42\nstart=1728, size=256, type=83\n");
        dosBytes = disktest::ReadImage(dos);
    }
    testsupport::TempDir dir;
    std::string gptBytes, dosBytes;
};

TEST(DiskLayout, ReadsTheKindOfTableFound) {
    ToolDisks disks;
    const auto gpt = ReadDiskLayout(Device(disks.gptBytes));
    EXPECT_EQ(gpt->GetLayoutType(), eLayoutGpt);
    EXPECT_EQ(gpt->GetPartitionCount(), 2u);
    EXPECT_EQ(gpt->GetDiskIdText(), gpt->GetGptLayout()->GetDiskId().ToString());
    EXPECT_EQ(testsupport::FailureOf([&] { gpt->GetMbrLayout(); }), "Cannot interpret layout 2 as MBR");

    const auto dos = ReadDiskLayout(Device(disks.dosBytes));
    EXPECT_EQ(dos->GetLayoutType(), eLayoutMbr);
    // The script has five partition lines, but the extended partition is only a container and is
    // not counted.
    EXPECT_EQ(dos->GetPartitionCount(), 4u);
    EXPECT_TRUE(dos->HasLdmPartitions());
    EXPECT_EQ(testsupport::FailureOf([&] { dos->GetGptLayoutConst(); }), "Cannot interpret layout 1 as GPT");
    std::vector<SPartition> partitions;
    dos->GetPartitions(partitions);
    ASSERT_EQ(partitions.size(), 4u);
    // Index 3 follows the primary partition and two logical ones. The offset must be counted from
    // the start of the disk, not of the extended partition.
    EXPECT_EQ(partitions[3].Offset, 1728u * 512) << "the last logical partition";

    const auto raw = ReadDiskLayout(Device(std::string(8192, '\0')));
    EXPECT_EQ(raw->GetLayoutType(), eLayoutRaw);
    EXPECT_EQ(raw->GetPartitionCount(), 0u);
    EXPECT_EQ(raw->GetDiskIdText(), "");
    EXPECT_FALSE(raw->HasLdmPartitions());

    EXPECT_EQ(ReadDiskLayout(Device(ProtectiveImage(64, 2)))->GetLayoutType(), eLayoutMbr)
        << "a protective entry at LBA 2 does not announce a GPT";

    // The capture has to exist before the read whose log line is counted.
    logging::log_capture_t log;
    std::string overlapping = ProtectiveImage(64, 1);
    disklib::emulation::disk::mbr::SPartitionEntry second;
    second.type = 0x07;
    // The protective entry runs from LBA 1 far past the image, so sectors 4 to 7 lie inside it.
    // The overlap makes the MBR invalid, which must end in one log line and a raw layout rather
    // than an exception.
    second.firstLba = 4;
    second.blockCount = 4;
    second.Store(reinterpret_cast<uint8_t*>(overlapping.data()) + 446 + 16);
    EXPECT_EQ(ReadDiskLayout(Device(overlapping))->GetLayoutType(), eLayoutRaw);
    EXPECT_EQ(log.CountLinesWith("Failed to parse MBR layout"), 1u);
}

TEST(DiskLayout, RefusesDevicesOfNoWholeSectors) {
    // Each case fails a different condition: 1000 is no multiple of 512, a sector size of 0 is
    // unusable, and 256 is less than one sector.
    for (const auto& [size, sector] :
         std::vector<std::pair<size_t, uint32_t>>{{1000, 512}, {4096, 0}, {256, 512}}) {
        const std::string failure =
            testsupport::FailureOf([&] { ReadDiskLayout(Device(std::string(size, '\0'), sector)); });
        EXPECT_NE(failure.find("Invalid device size " + std::to_string(size) + " (logical sector size " +
                               std::to_string(sector) + ")"),
                  std::string::npos)
            << failure;
        // The outer context and the inner reason must both be in the one message; "memory image"
        // is the name the test device gives itself.
        EXPECT_NE(failure.find("Failed to parse disk layout. Disk information: memory image"),
                  std::string::npos);
    }
}

TEST(DiskLayout, XmlFormLoadsBackEqual) {
    ToolDisks disks;
    for (const std::string& bytes : {disks.gptBytes, disks.dosBytes, std::string(4096, '\0')}) {
        const auto layout = ReadDiskLayout(Device(bytes));
        const std::string text = layout->ToXmlString();
        // The parser returns a document, while Load expects its root element.
        const auto back = CDiskLayout::Load(xmlpp::CXmlNode(xmlpp::ParseXml(text)).GetFirstChildElement());
        EXPECT_EQ(back->GetLayoutType(), layout->GetLayoutType());
        EXPECT_EQ(back->GetDiskSize(), layout->GetDiskSize());
        EXPECT_EQ(back->GetSectorSize(), layout->GetSectorSize());
        EXPECT_EQ(back->ToXmlString(), text);
        if (layout->GetLayoutType() == eLayoutGpt) {
            // Compared directly as well, since a field that Save left out would be missing from
            // both texts and go unnoticed there.
            EXPECT_EQ(back->GetGptLayout()->GetPartitions(), layout->GetGptLayout()->GetPartitions());
        } else if (layout->GetLayoutType() == eLayoutMbr) {
            EXPECT_EQ(back->GetMbrLayout()->GetPartitions(), layout->GetMbrLayout()->GetPartitions());
        } else {
            EXPECT_EQ(text.find("<Mbr"), std::string::npos);
        }
    }
    // The element has no Mbr child either, but the type in capitals is refused before a child is
    // looked for.
    const auto doc = xmlpp::ParseXml(R"(<DiskLayout DiskSize="4096" SectorSize="512" LayoutType="MBR"/>)");
    const std::string failure =
        testsupport::FailureOf([&] { CDiskLayout::Load(xmlpp::CXmlNode(doc).GetFirstChildElement()); });
    EXPECT_NE(failure.find("Invalid disk layout type: MBR"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Failed to deserialize disk layout"), std::string::npos) << failure;
    EXPECT_EQ(LayoutTypeToString(static_cast<ELayoutType>(7)), "unknown type: 7");
}

// Mutated tool-made tables: whatever the bytes, a layout or a failure, never a read past a buffer.
TEST(DiskLayout, MutatedTablesNeverBreakTheReader) {
    ToolDisks disks;
    // The fixed seed gives the same random numbers in each run. The GUIDs that sgdisk makes up can
    // still differ between runs.
    std::mt19937 random(20261218);
    size_t layouts = 0, failures = 0;
    for (const std::string* original : {&disks.gptBytes, &disks.dosBytes}) {
        for (int round = 0; round < 400; ++round) {
            std::string bytes = *original;
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i) {
                // Sector 0 (the MBR), the first EBR region, the GPT header and array, the backup.
                const uint64_t regions[] = {0, 512, 1024, 1024 * 512, bytes.size() - 33 * 512};
                // Each region spans 1024 bytes, two sectors. Sector 1024 is where the extended
                // partition of the dos disk starts, and the last 33 sectors hold the backup GPT:
                // 32 for the array and 1 for its header.
                const uint64_t at = regions[random() % 5] + random() % 1024;
                // The new byte can equal the old one, so a round may leave the image unchanged.
                bytes[std::min<uint64_t>(at, bytes.size() - 1)] = static_cast<char>(random());
            }
            try {
                const auto layout = ReadDiskLayout(Device(bytes));
                // Only a protective entry may reach past the disk.
                if (layout->GetLayoutType() == eLayoutGpt) {
                    for (const SGptPartition& p : layout->GetGptLayout()->GetPartitions()) {
                        EXPECT_LE(p.Offset + p.Length, bytes.size());
                    }
                }
                if (layout->GetLayoutType() == eLayoutMbr) {
                    for (const SMbrPartition& p : layout->GetMbrLayout()->GetPartitions()) {
                        // Checked by type rather than by position, because a mutation can also
                        // turn another entry into a protective one.
                        if (p.Type != 0xEE) {
                            EXPECT_LE(p.Offset + p.Length, bytes.size());
                        }
                    }
                }
                ++layouts;
            } catch (const std::exception&) {
                ++failures;
            }
        }
    }
    // Two images times 400 rounds. How many rounds succeed is left open; the sum shows that each
    // ended in a layout or a std::exception.
    EXPECT_EQ(layouts + failures, 800u);
}

}  // namespace
