// Seeded mutations of master boot records and their chains of extended boot records (which have no
// checksum to seal): entry types, starts and lengths, links that point back into the chain (loops),
// past the disk or on to long runs of records. Reading the layout, carrying it as XML and the two
// sector-0 rewrites must end in a layout inside the disk, a raw layout or a clear failure, never in
// a crash, a hang or a sanitizer report. Seeds: a disk sfdisk partitioned with logical partitions
// and one of our own emulated MBR disks with 4096-byte sectors.
#include <gtest/gtest.h>

#include "disk/core/testing/fuzz_loop.h"
#include "disk/emulation/emulated_mbr_disk.h"
#include "disk/emulation/layout/disk_layout.h"
#include "disk/emulation/layout/mbr_disk_layout.h"
#include "disk/emulation/layout/testing/layout_test_util.h"
#include "disk/emulation/mbr_structs.h"
#include "disk/emulation/testing/emulation_test_util.h"
#include "tests/support/failure_of.h"
#include "xml/xml_parse.h"

namespace mbr_layout_fuzz {

using namespace disklib::layout;
namespace mbrfmt = disklib::emulation::disk::mbr;

struct SSeed {
    std::string bytes;
    uint32_t sector = 512;
    std::vector<uint64_t> ebrs;  // byte offsets of the chain's records, first first
};

// The byte offsets of the EBRs of an unmutated seed, by the links of its records.
std::vector<uint64_t> ChainOf(const std::string& bytes, uint32_t sector) {
    std::vector<uint64_t> chain;
    uint64_t first = 0;
    for (int slot = 0; slot < 4; ++slot) {
        const uint64_t entry = mbrfmt::kEntriesOffset + 16 * slot;
        if (mbrfmt::IsExtendedType(static_cast<uint8_t>(bytes[entry + 4])))
            first = disktest::image_mutator_t::Load(bytes, entry + 8, 4, false) * sector;
    }
    for (uint64_t at = first; at != 0 && chain.size() < 16;) {
        chain.push_back(at);
        const uint64_t link = at + mbrfmt::kEntriesOffset + 16;
        if (!mbrfmt::IsExtendedType(static_cast<uint8_t>(bytes[link + 4]))) break;
        at = first + disktest::image_mutator_t::Load(bytes, link + 8, 4, false) * sector;
    }
    return chain;
}

// sfdisk on a 1 MiB image: two primary partitions (one bootable), an extended one with four
// logical partitions, and a primary partition after it.
SSeed ToolSeed() {
    testsupport::TempDir dir("mbrfuzz");
    const std::string image = layouttest::NewImage(dir, "seed.img", 1 << 20);
    layouttest::Run({"sfdisk", "-q", image}, R"(label: dos
label-id: 0x12345678
start=63, size=200, type=7, bootable
start=300, size=300, type=83
start=700, size=1300, type=5
start=800, size=100, type=83
start=1000, size=100, type=82
start=1200, size=300, type=83
start=1600, size=300, type=83
start=2010, size=30, type=c
)");
    SSeed seed{disktest::ReadImage(image), 512, {}};
    seed.ebrs = ChainOf(seed.bytes, 512);
    return seed;
}

// Our emulated MBR disk with 4096-byte sectors: a primary partition, and an extended one whose
// chain holds three logical partitions, each in the 64 KiB after its EBR.
SSeed EmulatedSeed() {
    using disklib::emulation::SEmulatedMbrPartition;
    constexpr uint64_t k = 65536;
    const auto logical = [](uint64_t at) {
        return SEmulatedMbrPartition{emulationtest::Content(k - 4096), at + 4096, k - 4096, 0x83, false};
    };
    const auto link = [](uint64_t at) { return SEmulatedMbrPartition{{}, at, k, 0x05, false}; };
    const std::vector<SEmulatedMbrPartition> records = {{emulationtest::Content(k), k, k, 0x83, true},
                                                        {{}, 2 * k, 3 * k, 0x0F, false},
                                                        {},
                                                        {},
                                                        logical(2 * k),
                                                        link(3 * k),
                                                        {},
                                                        {},
                                                        logical(3 * k),
                                                        link(4 * k),
                                                        {},
                                                        {},
                                                        logical(4 * k),
                                                        {},
                                                        {},
                                                        {}};
    const auto disk =
        disklib::emulation::CreateEmulatedMbrDisk(0x0BADF00D, records, {}, false, "", 0, 0, 4096, 0);
    SSeed seed{emulationtest::ReadBytes(*disk, 0, disk->GetDiskSize()), 4096, {}};
    seed.ebrs = ChainOf(seed.bytes, 4096);
    return seed;
}

class CMbrMutation {
public:
    CMbrMutation(disktest::image_mutator_t& mutate, const SSeed& seed)
        : m_mutate(mutate), m_bytes(seed.bytes), m_sector(seed.sector), m_ebrs(seed.ebrs) {
        const uint64_t first = m_ebrs.empty() ? 0 : m_ebrs.front();
        m_own = {m_bytes.size() / m_sector, m_bytes.size() / m_sector - 1, 1, UINT32_MAX};
        for (uint64_t ebr : m_ebrs) {
            m_own.push_back(ebr / m_sector);
            m_own.push_back((ebr - first) / m_sector);
        }
    }

    std::string Apply() {
        for (int edits = 1 + static_cast<int>(m_mutate.Below(4)); edits > 0; --edits) {
            switch (m_mutate.Below(9)) {
                case 0:
                case 1:
                    EditEntry(0, m_mutate.Below(4));
                    break;
                case 2:
                case 3:
                    if (!m_ebrs.empty())
                        EditEntry(m_mutate.Pick(m_ebrs), m_mutate.Below(m_mutate.OneIn(4) ? 4 : 2));
                    break;
                case 4:
                case 5:
                    Relink();
                    break;
                case 6:
                    LongChain();
                    break;
                case 7: {  // a boot signature
                    const uint64_t record = m_ebrs.empty() || m_mutate.OneIn(2) ? 0 : m_mutate.Pick(m_ebrs);
                    disktest::image_mutator_t::Store(m_bytes, record + 510, 2,
                                                     m_mutate.OneIn(2) ? 0xAA55 : m_mutate.Below(0x10000),
                                                     false);
                    break;
                }
                default: {
                    const uint64_t record = m_ebrs.empty() || m_mutate.OneIn(2) ? 0 : m_mutate.Pick(m_ebrs);
                    m_mutate.Scribble(m_bytes, record + 440, record + 512);
                    break;
                }
            }
        }
        return std::move(m_bytes);
    }

private:
    void EditEntry(uint64_t record, uint64_t slot) {
        static const std::vector<uint64_t> kTypes = {0x00, 0x05, 0x0F, 0x85, 0xEE,
                                                     0x42, 0x83, 0x07, 0x8F, 0x15};
        const uint64_t entry = record + mbrfmt::kEntriesOffset + 16 * slot;
        switch (m_mutate.Below(4)) {
            case 0:
                disktest::image_mutator_t::Store(
                    m_bytes, entry + 4, 1, m_mutate.OneIn(4) ? m_mutate.Below(256) : m_mutate.Pick(kTypes),
                    false);
                break;
            case 1:
                disktest::image_mutator_t::Store(
                    m_bytes, entry, 1, m_mutate.Pick(std::vector<uint64_t>{0, 0x80, 0x81, 0x7F}), false);
                break;
            case 2:
                m_mutate.SetField(m_bytes, entry + 8, 4, false, m_own);
                break;
            default:
                m_mutate.SetField(m_bytes, entry + 12, 4, false, m_own);
                break;
        }
    }

    // The link of one EBR (or the MBR's extended entry) pointed at a record of the chain: itself,
    // one before it (a loop), the first, or the MBR.
    void Relink() {
        if (m_ebrs.empty()) return;
        const uint64_t first = m_ebrs.front();
        const uint64_t from = m_mutate.Pick(m_ebrs);
        const uint64_t to = m_mutate.OneIn(6) ? 0 : m_mutate.Pick(m_ebrs);
        const uint64_t link = from + mbrfmt::kEntriesOffset + 16;
        disktest::image_mutator_t::Store(m_bytes, link + 4, 1,
                                         m_mutate.Pick(std::vector<uint64_t>{0x05, 0x0F, 0x85}), false);
        // A target before the first EBR cannot be named relative to it; the value wraps instead.
        disktest::image_mutator_t::Store(m_bytes, link + 8, 4, (to - first) / m_sector, false);
        disktest::image_mutator_t::Store(m_bytes, link + 12, 4, 1 + m_mutate.Below(8), false);
    }

    // A run of records in consecutive sectors after the first EBR, each linking to the next one:
    // a chain far longer than any real one (the last one may link back into the run).
    void LongChain() {
        if (m_ebrs.empty()) return;
        const uint64_t first = m_ebrs.front();
        const uint64_t room = (m_bytes.size() - first) / m_sector;
        const uint64_t count = std::min<uint64_t>(room, 1 + m_mutate.Below(m_mutate.OneIn(2) ? 64 : 8192));
        const std::string record = m_bytes.substr(first, 512);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t at = first + i * m_sector;
            m_bytes.replace(at, 512, record);
            const uint64_t next = i + 1 < count ? i + 1 : m_mutate.Below(count + 1);
            disktest::image_mutator_t::Store(m_bytes, at + mbrfmt::kEntriesOffset + 16 + 4, 1, 0x05, false);
            disktest::image_mutator_t::Store(m_bytes, at + mbrfmt::kEntriesOffset + 16 + 8, 4, next, false);
        }
    }

    disktest::image_mutator_t& m_mutate;
    std::string m_bytes;
    uint64_t m_sector;
    std::vector<uint64_t> m_ebrs;
    std::vector<uint64_t> m_own;
};

// A layout that was read lies inside the disk (a protective entry aside), its partitions apart
// from each other and numbered in list order.
void ExpectInsideTheDisk(const CMbrDiskLayout& layout, uint64_t diskSize, uint32_t sector) {
    std::vector<SMbrPartition> partitions = layout.GetPartitions();
    for (size_t i = 0; i < partitions.size(); ++i)
        EXPECT_EQ(partitions[i].Number, i);
    std::sort(partitions.begin(), partitions.end(),
              [](const SMbrPartition& a, const SMbrPartition& b) { return a.Offset < b.Offset; });
    uint64_t previousEnd = sector;
    for (const SMbrPartition& p : partitions) {
        EXPECT_GE(p.Offset, previousEnd) << "partition " << p.Number << " overlaps";
        previousEnd = p.Offset + p.Length;
        if (p.Type != mbrfmt::kTypeGptProtective) {
            EXPECT_LE(p.Length, diskSize - std::min(diskSize, p.Offset)) << "partition " << p.Number;
        }
    }
}

// Reads the layout every way there is, carries it as XML and rewrites sector 0; whether an MBR
// layout was read.
bool ReadAndRewrite(std::string bytes, uint32_t sector) {
    const uint64_t size = bytes.size();
    const auto device = layouttest::Device(std::move(bytes), sector);
    CDiskLayout::ptr_t layout;
    try {
        // The MBR half never fails a reading; a GPT found through a protective entry may.
        layout = ReadDiskLayout(device);
    } catch (const std::exception&) {
    }
    if (layout && layout->GetLayoutType() == eLayoutMbr) {
        ExpectInsideTheDisk(*layout->GetMbrLayoutConst(), size, sector);
        const std::string text = layout->ToXmlString();
        const auto back = CDiskLayout::Load(xmlpp::CXmlNode(xmlpp::ParseXml(text)).GetFirstChildElement());
        EXPECT_EQ(back->ToXmlString(), text);
        layout->HasLdmPartitions();
    }
    bool read = false;
    try {
        if (const auto mbr = CMbrDiskLayout::ReadFromDevice(device)) {
            ExpectInsideTheDisk(*mbr, size, sector);
            read = true;
        }
    } catch (const std::exception&) {
    }

    // The rewrites touch sector 0 only, and only the bytes they are for.
    const std::string& before = device->bytes;
    const auto rewritten = layouttest::Device(before, sector);
    if (testsupport::FailureOf([&] { SetMbrDiskId(rewritten, 0xCAFEF00D); }) == testsupport::kNoFailure) {
        EXPECT_EQ(rewritten->bytes.compare(0, 440, before, 0, 440), 0);
        EXPECT_EQ(rewritten->bytes.compare(444, std::string::npos, before, 444, std::string::npos), 0);
    }
    if (testsupport::FailureOf([&] { DisableMbrBootablePartitions(rewritten); }) == testsupport::kNoFailure) {
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ(rewritten->bytes[mbrfmt::kEntriesOffset + 16 * slot], 0);
    }
    return read;
}

TEST(MbrDiskLayoutFuzz, MutatedBootRecordsAndChainsEndInALayoutInsideTheDiskOrAFailure) {
    const std::vector<SSeed> seeds = {ToolSeed(), EmulatedSeed()};
    for (const SSeed& seed : seeds) {
        ASSERT_GE(seed.ebrs.size(), 3u) << "the seed has a chain to mutate";
        const auto layout = CMbrDiskLayout::ReadFromDevice(layouttest::Device(seed.bytes, seed.sector));
        ASSERT_TRUE(layout);
        EXPECT_GE(layout->GetPartitions().size(), 4u);
    }
    const auto run = disktest::RunImageMutants<CMbrMutation>(
        "mbr", 800, seeds,
        [](std::string bytes, const SSeed& seed) { return ReadAndRewrite(std::move(bytes), seed.sector); });
    EXPECT_GT(run.ran, 0u);
}

}  // namespace mbr_layout_fuzz
