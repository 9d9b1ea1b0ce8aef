// Seeded mutations of GUID partition tables: both headers, both entry arrays and the protective
// MBR, with the header and entry-array CRCs sealed again in most mutants so that the reader's
// other checks are what meet the damage. Whatever the bytes, reading the layout, carrying it as XML
// and rewriting the identifiers must end in a layout that lies inside the disk or in a clear
// failure, never in a crash, a hang or a sanitizer report. Seeds: a disk sgdisk partitioned and one
// of our own emulated GPT disks with 4096-byte sectors.
#include <gtest/gtest.h>

#include "core/util/little_endian.h"
#include "disk/core/testing/fuzz_loop.h"
#include "disk/emulation/emulated_gpt_disk.h"
#include "disk/emulation/gpt_structs.h"
#include "disk/emulation/layout/disk_layout.h"
#include "disk/emulation/layout/gpt_disk_layout.h"
#include "disk/emulation/layout/testing/layout_test_util.h"
#include "disk/emulation/testing/emulation_test_util.h"
#include "tests/support/failure_of.h"
#include "xml/xml_parse.h"

namespace gpt_layout_fuzz {

using namespace disklib::layout;
namespace gptfmt = disklib::emulation::disk::gpt;

// One seed image and what the mutations aim at in it.
struct SSeed {
    std::string bytes;
    uint32_t sector = 512;
};

// sgdisk on a 1 MiB image, sectors aligned to 1 so that small partitions fit: an EFI system
// partition, an LDM one, gaps in the entry numbers and a one-sector partition.
SSeed ToolSeed() {
    testsupport::TempDir dir("gptfuzz");
    const std::string image = layouttest::NewImage(dir, "seed.img", 1 << 20);
    layouttest::Run({"sgdisk", "-a",          "1",  "-o",
                     "-n",     "1:34:+100",   "-t", "1:C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
                     "-c",     "1:EFI",       "-n", "2:200:+300",
                     "-n",     "4:600:+50",   "-t", "4:5808C8AA-7E8F-42E0-85D2-E1E90434CFB3",
                     "-n",     "7:700:700",   "-c", "7:one sector",
                     "-n",     "9:1000:+900", image});
    return {disktest::ReadImage(image), 512};
}

// Our emulated GPT disk with 4096-byte sectors: E = 4, first usable LBA 6.
SSeed EmulatedSeed() {
    using disklib::emulation::SEmulatedGptPartition;
    std::vector<SEmulatedGptPartition> partitions(3);
    const uint64_t offsets[] = {6 * 4096, 20 * 4096, 40 * 4096};
    const uint64_t lengths[] = {8 * 4096, 16 * 4096, 4 * 4096};
    for (size_t i = 0; i < partitions.size(); ++i) {
        partitions[i].uniqueGuid = guid::guid_t::Create();
        partitions[i].typeGuid =
            i == 0 ? kEfiSystemPartitionType : guid::guid_t::Parse("0FC63DAF-8483-4772-8E79-3D69D8477DE4");
        partitions[i].device = emulationtest::Content(lengths[i]);
        partitions[i].offset = offsets[i];
        partitions[i].length = lengths[i];
        partitions[i].number = i == 2 ? 9 : 0;
    }
    const auto disk =
        disklib::emulation::CreateEmulatedGptDisk(guid::guid_t::Create(), partitions, {}, false, 4096);
    return {emulationtest::ReadBytes(*disk, 0, disk->GetDiskSize()), 4096};
}

class CGptMutation {
public:
    CGptMutation(disktest::image_mutator_t& mutate, const SSeed& seed)
        : m_mutate(mutate), m_bytes(seed.bytes), m_sector(seed.sector), m_lbas(m_bytes.size() / m_sector) {
        m_primaryArray = Load(m_sector + 72, 8);
        m_backupHeader = Load(m_sector + 32, 8);
        m_backupArray = Load(m_backupHeader * m_sector + 72, 8);
        m_own = {m_lbas,
                 m_lbas - 1,
                 m_lbas - 2,
                 m_lbas - 3,
                 Load(m_sector + 40, 8),
                 Load(m_sector + 48, 8),
                 m_backupArray,
                 m_sector,
                 gptfmt::kEntryCount,
                 gptfmt::kEntrySize,
                 gptfmt::kEntryArraySize,
                 gptfmt::kHeaderSize,
                 gptfmt::kRevision,
                 CGptDiskLayout::kMaxEntryCount};
        for (uint32_t i = 0; i < 16; ++i) {
            const uint64_t entry = m_primaryArray * m_sector + i * gptfmt::kEntrySize;
            if (Load(entry, 8) == 0 && Load(entry + 8, 8) == 0) continue;
            m_used.push_back(i);
            m_own.push_back(Load(entry + 32, 8));
            m_own.push_back(Load(entry + 40, 8));
        }
    }

    std::string Apply() {
        for (int edits = 1 + static_cast<int>(m_mutate.Below(4)); edits > 0; --edits) {
            switch (m_mutate.Below(8)) {
                case 0:
                case 1:
                    EditHeader(m_mutate.OneIn(3) ? m_backupHeader : 1);
                    break;
                case 2:
                case 3:
                case 4:
                    EditEntry();
                    break;
                case 5:
                    EditProtectiveMbr();
                    break;
                case 6:
                    m_mutate.Scribble(m_bytes, m_sector, 2 * m_sector);
                    break;
                default:
                    m_mutate.Scribble(m_bytes, m_primaryArray * m_sector,
                                      m_primaryArray * m_sector + gptfmt::kEntryArraySize);
                    break;
            }
        }
        if (!m_mutate.OneIn(4)) {
            // Arrays first: a header's CRC covers the array CRC it holds.
            layouttest::ResealGpt(m_bytes, m_sector, 1);
            const uint64_t alternate = Load(m_sector + 32, 8);
            layouttest::ResealGpt(m_bytes, m_sector, alternate < m_lbas ? alternate : m_lbas - 1);
        }
        return std::move(m_bytes);
    }

private:
    uint64_t Load(uint64_t offset, unsigned width) const {
        return disktest::image_mutator_t::Load(m_bytes, offset, width, false);
    }
    void Store(uint64_t offset, unsigned width, uint64_t value) {
        disktest::image_mutator_t::Store(m_bytes, offset, width, value, false);
    }

    void EditHeader(uint64_t lba) {
        static const std::vector<std::pair<unsigned, unsigned>> kFields = {
            {0, 8},  {8, 4},  {12, 4}, {16, 4}, {20, 4}, {24, 8}, {32, 8},
            {40, 8}, {48, 8}, {56, 8}, {72, 8}, {80, 4}, {84, 4}, {88, 4}};
        const auto& [offset, width] = m_mutate.Pick(kFields);
        m_mutate.SetField(m_bytes, lba * m_sector + offset, width, false, m_own);
    }

    // A field of a used entry (in one array or both), or of an entry that was unused.
    void EditEntry() {
        const uint32_t index = m_used.empty() || m_mutate.OneIn(5)
                                   ? static_cast<uint32_t>(m_mutate.Below(130))
                                   : m_mutate.Pick(m_used);
        std::vector<uint64_t> arrays = {m_primaryArray, m_backupArray};
        if (m_mutate.OneIn(3)) arrays.erase(arrays.begin() + static_cast<long>(m_mutate.Below(2)));
        uint64_t field = 0;
        unsigned width = 8;
        uint64_t value = 0;
        switch (m_mutate.Below(6)) {
            case 0: {  // the type: unused, EFI, LDM or any
                static const std::vector<guid::guid_t> kTypes = {
                    guid::guid_t(), kEfiSystemPartitionType, kLdmMetadataPartitionType,
                    guid::guid_t::Parse("0FC63DAF-8483-4772-8E79-3D69D8477DE4")};
                const auto bytes = m_mutate.Pick(kTypes).ToMsByteOrder();
                for (uint64_t array : arrays)
                    std::copy(bytes.begin(), bytes.end(),
                              m_bytes.begin() + static_cast<long>(array * m_sector + index * 128));
                return;
            }
            case 1:
                field = 32;
                value = m_mutate.Interesting(m_own);
                break;
            case 2:
                field = 40;
                value = m_mutate.Interesting(m_own);
                break;
            case 3:
                field = 48;
                value = m_mutate.Interesting();
                break;
            case 4: {  // the name: any units
                const uint64_t at = m_mutate.Pick(arrays) * m_sector + index * 128 + 56;
                m_mutate.Scribble(m_bytes, at, at + gptfmt::kNameSize);
                return;
            }
            default:  // the unique GUID: one of another entry's, or any
                field = 16;
                width = 8;
                value = m_used.empty()
                            ? m_mutate.Interesting()
                            : Load(m_primaryArray * m_sector + m_mutate.Pick(m_used) * 128 + 16, 8);
                break;
        }
        for (uint64_t array : arrays)
            Store(array * m_sector + index * 128 + field, width, value);
    }

    void EditProtectiveMbr() {
        switch (m_mutate.Below(4)) {
            case 0:
                Store(446 + 4, 1, m_mutate.Pick(std::vector<uint64_t>{0xEE, 0xEF, 0x05, 0x00, 0x83}));
                break;
            case 1:
                Store(446 + 8, 4, m_mutate.Pick(std::vector<uint64_t>{0, 1, 2, m_sector / 512}));
                break;
            case 2:
                m_mutate.SetField(m_bytes, 446 + 16 * m_mutate.Below(4) + 12, 4, false, m_own);
                break;
            default:
                m_mutate.Scribble(m_bytes, 440, 512);
                break;
        }
    }

    disktest::image_mutator_t& m_mutate;
    std::string m_bytes;
    uint64_t m_sector;
    uint64_t m_lbas;
    uint64_t m_primaryArray = 0;
    uint64_t m_backupHeader = 0;
    uint64_t m_backupArray = 0;
    std::vector<uint64_t> m_own;
    std::vector<uint32_t> m_used;
};

// A layout that was read lies inside the disk, its partitions apart from each other.
void ExpectInsideTheDisk(const CGptDiskLayout& layout, uint64_t diskSize, uint32_t sector) {
    uint64_t previousEnd = 0;
    std::vector<SGptPartition> partitions = layout.GetPartitions();
    std::sort(partitions.begin(), partitions.end(),
              [](const SGptPartition& a, const SGptPartition& b) { return a.Offset < b.Offset; });
    for (const SGptPartition& p : partitions) {
        EXPECT_GE(p.Offset, 3u * sector);
        EXPECT_GT(p.Length, 0u);
        EXPECT_LE(p.Length, diskSize - std::min(diskSize, p.Offset)) << "partition " << p.Number;
        EXPECT_GE(p.Offset, previousEnd) << "partition " << p.Number << " overlaps the one before";
        previousEnd = p.Offset + p.Length;
    }
}

// Everything a user of the layout does with a disk: read it, carry it as XML, rewrite the
// identifiers. A rewrite that succeeds leaves a table that reads again. Whether a GPT layout was
// read.
bool ReadAndRewrite(std::string bytes, uint32_t sector) {
    const uint64_t size = bytes.size();
    const auto device = layouttest::Device(std::move(bytes), sector);
    CDiskLayout::ptr_t layout;
    try {
        layout = ReadDiskLayout(device);
    } catch (const std::exception&) {
    }
    const bool read = layout && layout->GetLayoutType() == eLayoutGpt;
    if (read) {
        ExpectInsideTheDisk(*layout->GetGptLayoutConst(), size, sector);
        // The XML form carries whatever names the entries held.
        const std::string text = layout->ToXmlString();
        const auto back = CDiskLayout::Load(xmlpp::CXmlNode(xmlpp::ParseXml(text)).GetFirstChildElement());
        EXPECT_EQ(back->ToXmlString(), text);
    }

    // The rewrites run one after the other on a copy: each one that succeeds leaves a GPT that reads.
    const auto rewritten = layouttest::Device(device->bytes, sector);
    const guid::guid_t newId = guid::guid_t::Parse("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    if (testsupport::FailureOf([&] { SetGptDiskId(rewritten, newId); }) == testsupport::kNoFailure) {
        CGptDiskLayout::ptr_t again;
        EXPECT_NO_THROW(again = CGptDiskLayout::ReadFromDevice(rewritten));
        if (again) {
            EXPECT_EQ(again->GetDiskId(), newId);
        }
        if (again && read) {
            EXPECT_EQ(again->GetPartitions().size(), layout->GetPartitionCount());
        }
    }
    if (testsupport::FailureOf([&] { DisableGptBootablePartitions(rewritten); }) == testsupport::kNoFailure) {
        CGptDiskLayout::ptr_t again;
        EXPECT_NO_THROW(again = CGptDiskLayout::ReadFromDevice(rewritten));
        if (again) {
            for (const SGptPartition& p : again->GetPartitions())
                EXPECT_NE(p.TypeId, kEfiSystemPartitionType);
        }
    }
    return read;
}

TEST(GptDiskLayoutFuzz, SealedMutationsEndInALayoutInsideTheDiskOrAFailure) {
    const std::vector<SSeed> seeds = {ToolSeed(), EmulatedSeed()};
    for (const SSeed& seed : seeds)
        ASSERT_TRUE(ReadAndRewrite(seed.bytes, seed.sector)) << "an unmutated seed reads";
    const auto run = disktest::RunImageMutants<CGptMutation>(
        "gpt", 800, seeds,
        [](std::string bytes, const SSeed& seed) { return ReadAndRewrite(std::move(bytes), seed.sector); });
    EXPECT_GT(run.ran, 0u);
}

}  // namespace gpt_layout_fuzz
