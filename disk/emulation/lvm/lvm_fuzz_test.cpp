// A random-mutation fuzz loop over everything that reads a physical volume: the label, the
// metadata area headers and the metadata text. Whatever the bytes, reading must neither crash nor
// trip a sanitizer. Seeded with the volumes LVM made and one written here. ZU_FUZZ_SECONDS and
// ZU_FUZZ_SEED as for the XML loops.
#include <gtest/gtest.h>

#include <boost/endian/conversion.hpp>
#include <random>

#include "disk/emulation/lvm/lvm_checksum.h"
#include "disk/emulation/lvm/physical_volume.h"
#include "disk/emulation/lvm/testing/fixtures.h"
#include "disk/emulation/lvm/testing/memory_device.h"
#include "xml/testing/xml_mutator.h"

namespace disklib::lin::lvm {
namespace {

constexpr size_t kFuzzHead = 16384;  // label, area header and text of every seed lie here
constexpr uint64_t kFuzzDeviceSize = 8 * 1048576;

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
    explicit CLvmMutator(uint64_t seed) : m_random(seed) {}

    uint64_t Below(uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(m_random); }

    // Edits within the label sector, the area header or the first text, then (mostly) stamps the
    // checksums again so that the reading goes past them.
    void MutateVolume(std::string& head) {
        static const uint64_t kValues[] = {0,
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
        static const size_t kAreas[][2] = {{512, 512}, {4096, 512}, {4608, 2048}};
        const int edits = 1 + static_cast<int>(Below(4));
        for (int i = 0; i < edits; ++i) {
            const auto& area = kAreas[Below(3)];
            const size_t at = area[0] + Below(area[1] - 8);
            auto* bytes = reinterpret_cast<unsigned char*>(head.data());
            switch (Below(4)) {
                case 0:
                    head[at] = static_cast<char>(Below(256));
                    break;
                case 1:
                    boost::endian::store_little_u64(bytes + (at & ~size_t(7)),
                                                    kValues[Below(std::size(kValues))]);
                    break;
                case 2:
                    boost::endian::store_little_u32(
                        bytes + (at & ~size_t(3)), static_cast<uint32_t>(kValues[Below(std::size(kValues))]));
                    break;
                default:
                    std::fill(head.begin() + static_cast<long>(at),
                              head.begin() + static_cast<long>(at + Below(8)), '\0');
                    break;
            }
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

    std::mt19937_64 m_random;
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
    const uint64_t seed = xmlpp::xmltest::FuzzSeed();
    SCOPED_TRACE("ZU_FUZZ_SEED=" + std::to_string(seed));
    CLvmMutator mutator(seed);
    const std::vector<std::string> seeds = {FuzzSeedHead("pv_only.head.gz"),
                                            FuzzSeedHead("vg_with_lv.head.gz"), OwnVolumeHead()};
    auto device = lvmtest::MakeMemoryDevice(kFuzzDeviceSize);
    const uint64_t iterations = xmlpp::xmltest::RunFuzzLoop([&](uint64_t) {
        std::string head = seeds[mutator.Below(seeds.size())];
        mutator.MutateVolume(head);
        device->bytes.replace(0, head.size(), head);
        try {
            CPhysicalVolume::ptr_t pv = CPhysicalVolume::Open(device);
            if (pv) WalkVolume(pv);
        } catch (const std::exception&) {
        }
    });
    EXPECT_GT(iterations, 0u);
}

TEST(LvmFuzzTest, MutatedTextsNeverCrashTheParserAndPrintedTextsParseAgain) {
    const uint64_t seed = xmlpp::xmltest::FuzzSeed();
    SCOPED_TRACE("ZU_FUZZ_SEED=" + std::to_string(seed));
    CLvmMutator mutator(seed);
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
    const uint64_t iterations = xmlpp::xmltest::RunFuzzLoop([&](uint64_t) {
        const std::string text = mutator.MutateText(seeds[mutator.Below(seeds.size())]);
        config::CDmConfig::ptr_t tree;
        try {
            tree = config::CDmConfig::Parse(text.data(), text.data() + text.size());
        } catch (const std::exception&) {
            return;
        }
        cnt::byte_array_ptr printed;
        try {
            printed = tree->Serialize(serializer);
        } catch (const std::exception&) {
            return;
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
    });
    EXPECT_GT(iterations, 0u);
}

}  // namespace
}  // namespace disklib::lin::lvm
