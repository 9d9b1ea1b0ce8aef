// A random-mutation fuzz loop over everything that reads a physical volume: the label, the
// metadata area headers and the metadata text. Whatever the bytes, reading must neither crash nor
// trip a sanitizer, and no mutant may run on without end. Seeded with the volumes LVM made and one
// written here. ZU_FUZZ_SEED, ZU_FUZZ_SECONDS and the rest as disk/core/testing/fuzz_loop.h says.
#include <gtest/gtest.h>

#include <boost/endian/conversion.hpp>

#include "disk/core/testing/fuzz_loop.h"
#include "disk/emulation/lvm/lvm_checksum.h"
#include "disk/emulation/lvm/physical_volume.h"
#include "disk/emulation/lvm/testing/fixtures.h"
#include "disk/emulation/lvm/testing/memory_device.h"

namespace disklib::lin::lvm {
namespace {

constexpr size_t kFuzzHead = 16384;  // label, area header and text of every seed lie here
constexpr uint64_t kFuzzDeviceSize = 8 * 1048576;
constexpr uint64_t kAreasDeviceSize =
    2 * 1048576;  // a metadata area, the data area and room for a second area

std::string FuzzSeedHead(const std::string& fixture) {
    std::string bytes = lvmtest::ReadFixture(fixture);
    bytes.resize(kFuzzHead);
    return bytes;
}

std::string OwnVolumeHead() {
    auto device = lvmtest::MakeMemoryDevice(kFuzzDeviceSize);
    detail::SPvHeaderExtension extension;
    extension.version = 2;
    extension.flags = 1;
    CPhysicalVolume::ptr_t pv = CPhysicalVolume::Format(device, extension);
    CVolumeGroupMeta::ptr_t group = CVolumeGroupMeta::Create("vg", GenerateLvmUuid(), 1048576);
    group->AddPhysicalVolume(CPhysicalVolumeMeta::Create(pv->GetUuid(), "pv0", "", 16384, 1048576, 7));
    for (const char* name : {"a", "b"}) {
        CLogicalVolumeMeta volume = CLogicalVolumeMeta::Create(GenerateLvmUuid(), name);
        volume.AddSegment(CSegmentMeta::CreateLinear("pv0", name[0] == 'a' ? 0 : 3, 0, 3));
        group->AddLogicalVolume(volume);
    }
    pv->UpdateVolumeGroupMeta(*group);
    return device->bytes.substr(0, kFuzzHead);
}

class CLvmMutator {
public:
    explicit CLvmMutator(disktest::image_mutator_t& mutate) : m_mutate(mutate) {}

    // Edits within the label sector, the area header or the first text, then (mostly) stamps the
    // checksums again so that the reading goes past them.
    void MutateVolume(std::string& head) {
        static const std::vector<uint64_t> kValues = {0,
                                                      1,
                                                      24,
                                                      32,
                                                      40,
                                                      472,
                                                      488,
                                                      496,
                                                      504,
                                                      511,
                                                      512,
                                                      513,
                                                      1024,
                                                      4096,
                                                      1044480,
                                                      1048576,
                                                      kFuzzDeviceSize,
                                                      kFuzzDeviceSize + 1,
                                                      UINT32_MAX,
                                                      UINT64_MAX,
                                                      UINT64_MAX - 511,
                                                      uint64_t(1) << 63};
        static const uint64_t kAreas[][2] = {{512, 512}, {4096, 512}, {4608, 2048}};
        const int edits = 1 + static_cast<int>(Below(4));
        for (int i = 0; i < edits; ++i) {
            const auto& area = kAreas[Below(3)];
            m_mutate.EditFields(head, area[0], area[0] + area[1], kValues);
        }
        if (Below(4) != 0) Restamp(head);
    }

    // Edits of a metadata text: bytes, the syntax's own pieces, cuts and repeats.
    std::string MutateText(std::string text) {
        static const char* kPieces[] = {"{",
                                        "}",
                                        "[",
                                        "]",
                                        ",",
                                        "=",
                                        "\"",
                                        "'",
                                        "\\",
                                        "#",
                                        "\n",
                                        "\0",
                                        "-1",
                                        "18446744073709551616",
                                        "1.5",
                                        ".",
                                        "+",
                                        "seqno",
                                        "stripes",
                                        "extent_size",
                                        "pe_start",
                                        "pe_count",
                                        "id",
                                        "segment",
                                        "type = \"mirror\""};
        const int edits = 1 + static_cast<int>(Below(4));
        for (int i = 0; i < edits; ++i) {
            const size_t at = text.empty() ? 0 : Below(text.size() + 1);
            switch (Below(5)) {
                case 0:
                    if (!text.empty()) text[Below(text.size())] = static_cast<char>(Below(256));
                    break;
                case 1: {
                    const char* piece = kPieces[Below(std::size(kPieces))];
                    text.insert(at, piece[0] == '\0' ? std::string(1, '\0') : std::string(piece));
                    break;
                }
                case 2:
                    text.erase(at, 1 + Below(16));
                    break;
                case 3:
                    if (at < text.size()) text.insert(at, text.substr(at, 1 + Below(64)));
                    break;
                default:
                    text.resize(at);
                    break;
            }
        }
        return text;
    }

private:
    static void Restamp(std::string& head) {
        auto* bytes = reinterpret_cast<unsigned char*>(head.data());
        boost::endian::store_little_u32(bytes + 512 + 16, CalcLvmChecksum(bytes + 512 + 20, 492));
        const uint64_t offset = boost::endian::load_little_u64(bytes + 4096 + 40);
        const uint64_t size = boost::endian::load_little_u64(bytes + 4096 + 48);
        if (offset >= 512 && offset < kFuzzHead - 4096 && size <= kFuzzHead - 4096 - offset)
            boost::endian::store_little_u32(
                bytes + 4096 + 56, CalcLvmChecksum(bytes + 4096 + offset, static_cast<uint32_t>(size)));
        boost::endian::store_little_u32(bytes + 4096, CalcLvmChecksum(bytes + 4096 + 4, 508));
    }

    uint64_t Below(uint64_t bound) { return m_mutate.Below(bound); }

    disktest::image_mutator_t& m_mutate;
};

// Everything a reader does with an opened volume; failures are expected, crashes are not.
void WalkVolume(const CPhysicalVolume::ptr_t& pv) {
    try {
        pv->GetPath4Log();
        pv->GetLabel()->ToString();
        char buffer[16];
        if (pv->GetSize() >= sizeof(buffer)) pv->Read(buffer, pv->GetSize() - sizeof(buffer), sizeof(buffer));
        try {
            pv->LoadVolumeGroupMeta();
        } catch (const std::exception&) {
        }
        CVolumeGroupMeta::ptr_t group = pv->GetVolumeGroupMeta();
        if (!group) return;
        group->GetExtentSize();
        std::vector<CPhysicalVolumeMeta> pvs;
        group->GetPhysicalVolumes(pvs);
        for (const CPhysicalVolumeMeta& record : pvs) {
            record.GetUuid();
            record.GetPeStart();
            record.GetPeCount();
        }
        std::vector<CLogicalVolumeMeta> lvs;
        group->GetLogicalVolumes(lvs);
        for (const CLogicalVolumeMeta& volume : lvs) {
            volume.IsVisible();
            std::vector<CSegmentMeta> segments;
            volume.GetSegments(segments);
            for (const CSegmentMeta& segment : segments) {
                std::vector<config::SVolumeExtent> dependencies;
                try {
                    segment.EnumDependencies(dependencies);
                } catch (const std::exception&) {
                }
                segment.GetStartExtent();
                segment.GetExtentCount();
            }
        }
        group->Serialize();
    } catch (const std::exception&) {
    }
}

// Opens the volume on the device and walks it; whether it came with a volume group's metadata (the
// reader took all of it). A refusal of the open is recorded for the run's report.
bool OpenAndWalk(const IDevice::ptr_t& device, const disktest::mutant_t& mutant) {
    try {
        CPhysicalVolume::ptr_t pv = CPhysicalVolume::Open(device);
        if (!pv) return false;
        const bool withGroup = pv->GetVolumeGroupMeta() != nullptr;
        WalkVolume(pv);
        return withGroup;
    } catch (const std::exception& e) {
        mutant.Refused(e);
        return false;
    }
}

bool HasFloat(const config::SDmConfigNode& node) {
    for (const config::SDmConfigValue* value = node.value.get(); value != nullptr;
         value = value->next.get()) {
        if (value->type == config::SDmConfigValue::kFloat) return true;
    }
    for (const config::node_ptr_t& child : node.children) {
        if (HasFloat(*child)) return true;
    }
    return false;
}

TEST(LvmFuzzTest, MutatedVolumesNeverCrashTheReaders) {
    const std::vector<std::string> seeds = {FuzzSeedHead("pv_only.head.gz"),
                                            FuzzSeedHead("vg_with_lv.head.gz"), OwnVolumeHead()};
    auto device = lvmtest::MakeMemoryDevice(kFuzzDeviceSize);
    const auto run = disktest::RunMutants("lvm-volume", 2500, [&](const disktest::mutant_t& mutant) {
        std::string head = mutant.mutate.Pick(seeds);
        CLvmMutator(mutant.mutate).MutateVolume(head);
        mutant.Keep(head);
        device->bytes.replace(0, head.size(), head);
        return OpenAndWalk(device, mutant);
    });
    EXPECT_GT(run.ran, 0u);
}

TEST(LvmFuzzTest, MutatedTextsNeverCrashTheParserAndPrintedTextsParseAgain) {
    std::vector<std::string> seeds;
    for (const std::string& head : {FuzzSeedHead("vg_with_lv.head.gz"), OwnVolumeHead()}) {
        const uint64_t offset =
            boost::endian::load_little_u64(reinterpret_cast<const unsigned char*>(head.data()) + 4096 + 40);
        const uint64_t size =
            boost::endian::load_little_u64(reinterpret_cast<const unsigned char*>(head.data()) + 4096 + 48);
        ASSERT_LE(4096 + offset + size, head.size());
        seeds.push_back(head.substr(4096 + offset, size));
    }
    config::CLvm2CrutchedConfigSerializer serializer;
    const auto run = disktest::RunMutants("lvm-text", 2500, [&](const disktest::mutant_t& mutant) {
        const std::string text = CLvmMutator(mutant.mutate).MutateText(mutant.mutate.Pick(seeds));
        mutant.Keep(text, "text");
        config::CDmConfig::ptr_t tree;
        try {
            tree = config::CDmConfig::Parse(text.data(), text.data() + text.size());
        } catch (const std::exception& e) {
            mutant.Refused(e);
            return false;
        }
        cnt::byte_array_ptr printed;
        try {
            printed = tree->Serialize(serializer);
        } catch (const std::exception&) {
            return true;
        }
        // What the printer writes parses again, strings and all. Not with floats: the printer
        // writes large ones in exponent form, which the syntax has no token for.
        if (!HasFloat(*tree->GetRoot()->GetNode())) {
            EXPECT_NO_THROW(config::CDmConfig::Parse(printed)) << text;
        }
        if (CVolumeGroupMeta::ptr_t group = CVolumeGroupMeta::Parse(printed)) {
            try {
                std::vector<CLogicalVolumeMeta> lvs;
                group->GetLogicalVolumes(lvs);
                group->GetSeqno();
                group->GetExtentSize();
            } catch (const std::exception&) {
            }
        }
        return true;
    });
    EXPECT_GT(run.ran, 0u);
}

// The metadata text of a seed head (its first raw location).
std::string FirstText(const std::string& head) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
    const uint64_t offset = boost::endian::load_little_u64(bytes + 4096 + 40);
    const uint64_t size = boost::endian::load_little_u64(bytes + 4096 + 48);
    return head.substr(4096 + offset, size);
}

// Volumes laid out anew for each mutant in the shapes the byte edits above never seal: the label in
// any of the four scanned sectors, a second metadata area at the device's end, several raw
// locations per area, and texts that wrap from the end of their area to the start of its text
// space. Every checksum (label, area headers, texts as the area reads them) is sealed in most
// mutants; the fields that place things take boundary values.
class CLvmAreaLayout {
public:
    // Lays the volume out over device, which holds kAreasDeviceSize zero bytes.
    CLvmAreaLayout(disktest::image_mutator_t& mutate, const std::vector<std::string>& texts,
                   std::string& device)
        : m_mutate(mutate), m_texts(texts), m_device(device) {}

    void Build() {
        std::vector<std::pair<uint64_t, uint64_t>> areas = {{4096, 1044480}};
        if (!m_mutate.OneIn(3)) {
            const uint64_t size =
                m_mutate.Pick(std::vector<uint64_t>{1048576, 65536, 4096, 1024, 513, 512, 511});
            areas.emplace_back(kAreasDeviceSize - std::min<uint64_t>(size, kAreasDeviceSize), size);
        }
        if (m_mutate.OneIn(4)) {
            auto& [offset, size] = areas[m_mutate.Below(areas.size())];
            (m_mutate.OneIn(2) ? offset : size) =
                m_mutate.Interesting({kAreasDeviceSize, 4096, 1044480, 1048576});
        }
        for (const auto& [offset, size] : areas)
            WriteArea(offset, size);
        WriteLabel(areas);
    }

private:
    uint64_t Field(const std::vector<uint64_t>& own) {
        return m_mutate.OneIn(6) ? m_mutate.Interesting(own) : own.front();
    }

    void WriteLabel(const std::vector<std::pair<uint64_t, uint64_t>>& areas) {
        const uint64_t sector = m_mutate.OneIn(2) ? 1 : m_mutate.Below(4);
        std::string label(512, '\0');
        label.replace(0, 8, "LABELONE");
        Put(label, 8, 8, Field({sector, sector + 1}));
        Put(label, 20, 4, Field({32, 480, 472, 511}));
        label.replace(24, 8, "LVM2 001");
        label.replace(32, 32, std::string(32, 'u'));
        Put(label, 64, 8, Field({kAreasDeviceSize}));
        size_t at = 72;
        Put(label, at, 8, Field({1048576}));
        Put(label, at + 8, 8, Field({0, kAreasDeviceSize - 1048576}));
        at += 32;  // the data area and its zero entry
        for (const auto& [offset, size] : areas) {
            Put(label, at, 8, offset);
            Put(label, at + 8, 8, size);
            at += 16;
        }
        at += 16;
        Put(label, at, 4, Field({2, 1, 0}));
        Put(label, at + 4, 4, 1);
        if (m_mutate.OneIn(4)) {  // a bootloader area, or a list that runs to the sector's end
            for (size_t entry = at + 8; entry + 16 <= 512 && (entry == at + 8 || m_mutate.OneIn(8));
                 entry += 16) {
                Put(label, entry, 8, m_mutate.Interesting({4096}));
                Put(label, entry + 8, 8, m_mutate.Interesting({4096}));
            }
        }
        if (!m_mutate.OneIn(6)) Put(label, 16, 4, CalcLvmChecksum(label.data() + 20, 492));
        m_device.replace(sector * 512, 512, label);
    }

    // The area's header with one to three raw locations, and their texts where the area reads them.
    void WriteArea(uint64_t offset, uint64_t size) {
        if (offset > m_device.size() || m_device.size() - offset < 512) return;
        std::string header(512, '\0');
        header.replace(4, 16, std::string(" LVM2 x[5A%r0N*>", 16));
        Put(header, 20, 4, Field({1}));
        Put(header, 24, 8, Field({offset}));
        Put(header, 32, 8, Field({size}));
        const uint64_t locations = 1 + m_mutate.Below(3);
        for (uint64_t i = 0; i < locations; ++i) {
            std::string text = m_mutate.Pick(m_texts);
            if (m_mutate.OneIn(3)) text = CLvmMutator(m_mutate).MutateText(text);
            const uint64_t room = size > 512 ? size - 512 : 1;
            uint64_t place = 512;
            switch (m_mutate.Below(4)) {
                case 0:
                case 1:  // wrapping: the text's end lies at the start of the text space
                    place = size -
                            std::min<uint64_t>(size, 1 + m_mutate.Below(std::max<uint64_t>(text.size(), 1)));
                    break;
                case 2:
                    place = 512 + m_mutate.Below(room);
                    break;
                default:
                    break;
            }
            if (m_mutate.OneIn(8)) place = m_mutate.Interesting({size, 512});
            uint64_t length = text.size();
            if (m_mutate.OneIn(8)) length = m_mutate.Interesting({text.size(), size, room});
            const std::string stored = PlaceText(offset, size, place, text);
            const uint32_t checksum =
                m_mutate.OneIn(8) || stored.size() != length
                    ? static_cast<uint32_t>(m_mutate.Interesting())
                    : CalcLvmChecksum(stored.data(), static_cast<uint32_t>(stored.size()));
            const size_t at = 40 + 24 * i;
            Put(header, at, 8, place);
            Put(header, at + 8, 8, length);
            Put(header, at + 16, 4, checksum);
            Put(header, at + 20, 4, m_mutate.OneIn(8) ? m_mutate.Interesting() : 0);
        }
        if (m_mutate.OneIn(16)) {  // no terminating entry: locations up to the header's end
            for (size_t at = 40 + 24 * locations; at + 24 <= 512; at += 24)
                Put(header, at, 8, 512 + at);
        }
        if (!m_mutate.OneIn(6)) Put(header, 0, 4, CalcLvmChecksum(header.data() + 4, 508));
        m_device.replace(offset, 512, header);
    }

    // Writes the text as the area reads it back: from place on, wrapping past the area's end to
    // the start of its text space. Returns what lies there now (all of the text, or nothing when
    // it does not fit).
    std::string PlaceText(uint64_t offset, uint64_t size, uint64_t place, const std::string& text) {
        if (size <= 512 || place < 512 || place >= size || text.size() > size - 512) return {};
        if (offset > m_device.size() || size > m_device.size() - offset) return {};
        const uint64_t first = std::min<uint64_t>(text.size(), size - place);
        m_device.replace(offset + place, first, text.substr(0, first));
        m_device.replace(offset + 512, text.size() - first, text.substr(first));
        return text;
    }

    static void Put(std::string& bytes, uint64_t at, unsigned width, uint64_t value) {
        disktest::image_mutator_t::Store(bytes, at, width, value, false);
    }

    disktest::image_mutator_t& m_mutate;
    const std::vector<std::string>& m_texts;
    std::string& m_device;
};

TEST(LvmFuzzTest, LabelsAnywhereSecondAreasAndWrappedTextsNeverCrashTheReaders) {
    const std::vector<std::string> texts = {FirstText(FuzzSeedHead("vg_with_lv.head.gz")),
                                            FirstText(OwnVolumeHead())};
    for (const std::string& text : texts)
        ASSERT_NE(text.find("seqno"), std::string::npos);
    auto device = lvmtest::MakeMemoryDevice(kAreasDeviceSize);
    const auto run = disktest::RunMutants("lvm-areas", 2000, [&](const disktest::mutant_t& mutant) {
        std::fill(device->bytes.begin(), device->bytes.end(), '\0');
        CLvmAreaLayout(mutant.mutate, texts, device->bytes).Build();
        mutant.Keep(device->bytes);
        return OpenAndWalk(device, mutant);
    });
    EXPECT_GT(run.ran, 0u);
    // Over a whole run the layouts are sound often enough for the text reader to be reached (a run
    // of one repeated mutant proves nothing either way): a generator that only ever made labels the
    // reader refuses would test nothing past them.
    if (run.ran >= 100) {
        EXPECT_GT(run.taken, 0u);
    }
}

}  // namespace
}  // namespace disklib::lin::lvm
