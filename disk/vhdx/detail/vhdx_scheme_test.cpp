/*
 * Tests the VHDX scheme: run encoding, the text form, parse failures and the correction of sizes.
 * Presence is checked in both directions, from flags or a block mask into runs and from runs back
 * into flags through the iterator. The last test feeds random text to the parser to show that it
 * either parses or fails with the program's own exception type.
 */
#include "disk/vhdx/detail/vhdx_scheme.h"

#include <gtest/gtest.h>

#include <random>

#include "io/containers/blocks_bit_mask.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace disklib::vhdx::detail {
namespace {

const vhdx_guid_t kSchemeGuid("{00112233-4455-6677-8899-aabbccddeeff}");

// Steps a fixed number of times without comparing with end, so that callers can also check what is
// read past the last run.
std::vector<bool> Flags(const CVhdxScheme& scheme, size_t count) {
    std::vector<bool> flags;
    auto it = scheme.begin();
    for (size_t i = 0; i < count; ++i, ++it)
        flags.push_back(*it);
    return flags;
}

TEST(VhdxScheme, RunsFromFlagsAndBack) {
    // The cases cover a present start, an absent start, no blocks at all and an absent tail.
    const std::vector<std::vector<uint8_t>> cases = {{1, 1, 0, 0, 0, 1}, {0, 1}, {}, {0, 0, 1, 1, 0}};
    const std::vector<std::vector<uint32_t>> runs = {{2, 3, 1}, {0, 1, 1}, {0}, {0, 2, 2, 1}};
    for (size_t i = 0; i < cases.size(); ++i) {
        CVhdxScheme scheme(cases[i], 1048576, 1048576 * cases[i].size(), 512, 4096, kSchemeGuid, 2);
        EXPECT_EQ(runs[i], scheme.GetPresenceRuns());
        std::vector<bool> expected(cases[i].begin(), cases[i].end());
        expected.resize(expected.size() + 3, false);  // past the last run: absent
        EXPECT_EQ(expected, Flags(scheme, expected.size()));
    }
    // A default scheme has no runs, unlike one built from empty flags, which has a single 0; both
    // read as absent throughout.
    CVhdxScheme empty;
    EXPECT_EQ(std::vector<bool>(3, false), Flags(empty, 3));
}

TEST(VhdxScheme, PresenceFromABlockMask) {
    constexpr uint64_t kBlock = 32 * 1048576ull;
    // The capacity ends 512 bytes short of five full blocks, so the last block is partial and must
    // still count as one.
    const CVhdxScheme scheme(std::vector<uint8_t>(5, 1), kBlock, 5 * kBlock - 512, 4096, 512, kSchemeGuid, 2);
    cnt::CBlocksBitMask mask(5 * kBlock - 512, kBlock, false);
    mask.SetBit(1, true);
    mask.SetBit(4, true);
    const auto made = CVhdxScheme::FromBlockMask(mask, scheme);
    // Bits 1 and 4 make the flags 0 1 0 0 1: none present, one present, one absent, two present
    // would be wrong, so the fourth run is the absent pair and the last run is block 4.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 1, 2, 1}), made->GetPresenceRuns());
    EXPECT_EQ(
        "{v7.0}:167771648:33554432:5:4096:512:{00112233-4455-6677-8899-aabbccddeeff}:dynamic:5:0:1:1:2:1",
        made->ToString());

    // Each mask differs from the scheme in one property only, so each reaches its own check.
    const cnt::CBlocksBitMask otherBlock(5 * kBlock - 512, kBlock / 2, true),
        otherSize(5 * kBlock, kBlock, true);
    EXPECT_EQ("Block mask block size is not equal to VHDX block size.",
              testsupport::FailureOf([&] { CVhdxScheme::FromBlockMask(otherBlock, scheme); }));
    EXPECT_EQ("Block mask data size is not equal to VHDX capacity.",
              testsupport::FailureOf([&] { CVhdxScheme::FromBlockMask(otherSize, scheme); }));
}

TEST(VhdxScheme, TextRoundTripForEveryType) {
    // Type 0 is included because the unknown type has a name of its own and must survive the round
    // trip too.
    for (uint32_t type = 0; type <= 3; ++type) {
        CVhdxScheme scheme({1, 0, 0, 1}, 1048576, 4 * 1048576, 4096, 512, kSchemeGuid, type);
        const std::string text = scheme.ToString();
        CVhdxScheme parsed;
        parsed.FromString(text);
        EXPECT_EQ(text, parsed.ToString());
        EXPECT_EQ(kSchemeGuid, parsed.GetDataGuid());
        EXPECT_EQ(type, parsed.GetType());
    }
    EXPECT_EQ("{v7.0}:4194304:1048576:4:4096:512:{00112233-4455-6677-8899-aabbccddeeff}:difference:3:1:2:1",
              CVhdxScheme({1, 0, 0, 1}, 1048576, 4 * 1048576, 4096, 512, kSchemeGuid, 3).ToString());
    CVhdxScheme other;
    // An unfamiliar type name parses as unknown, and a run count of 0 with no runs after it is
    // complete.
    other.FromString("{v7.0}:1:1048576:1:512:4096:{00112233-4455-6677-8899-aabbccddeeff}:weird:0");
    EXPECT_EQ(0u, other.GetType());
    EXPECT_NE(std::string::npos, other.ToString().find(":unknown:0"));
    EXPECT_TRUE(other.GetPresenceRuns().empty());
}

TEST(VhdxScheme, ParseFailures) {
    const std::string guid = "{00112233-4455-6677-8899-aabbccddeeff}";
    // In order: another version, empty text, a missing run count, two runs announced but one
    // given, the largest 64-bit run count, and a bad GUID.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{v7.1}:1:2:3:512:4096:" + guid + ":fixed:0", "Unknown version of disk scheme '"},
        {"", "Unknown version of disk scheme '"},
        {"{v7.0}:1:2:3:512:4096:" + guid + ":fixed", "Failed to parse disk scheme '"},
        {"{v7.0}:1:2:3:512:4096:" + guid + ":fixed:2:1",
         "Failed to parse disk scheme (incorrect records count) '"},
        {"{v7.0}:1:2:3:512:4096:" + guid + ":fixed:18446744073709551615", "(incorrect records count) '"},
        {"{v7.0}:1:2:3:512:4096:{xyz}:fixed:0",
         "vhdx_guid_t(astr): Failed to convert string '{xyz}' into guid"},
    };
    for (const auto& [text, failure] : cases) {
        CVhdxScheme scheme;
        // The text is copied into the lambda under a new name because C++17 does not let a lambda
        // capture a structured binding directly.
        const std::string got = testsupport::FailureOf([&, t = text] { scheme.FromString(t); });
        EXPECT_NE(std::string::npos, got.find(failure)) << got;
        // Expected texts that end in a quote come from the scheme parser, which quotes its whole
        // input. The GUID failure quotes just its own field and is left out.
        if (failure.back() == '\'') {
            EXPECT_NE(std::string::npos, got.find("'" + text + "'")) << got;
        }
    }
}

TEST(VhdxScheme, NewSchemesAndValidValues) {
    // Has to exist before the scheme is created, so that both warnings are captured.
    logging::log_capture_t capture;
    // Neither 520 nor 0 is an accepted sector size, so both fall back. One GiB makes exactly 32
    // blocks, and one byte more, tested below, makes 33.
    auto scheme = CVhdxScheme::CreateNew(1073741824, 520, 0, 2);
    EXPECT_EQ(512u, scheme->GetLogicalSectorSize());
    EXPECT_EQ(4096u, scheme->GetPhysicalSectorSize());
    EXPECT_EQ(32u, scheme->GetBlockCount());
    EXPECT_EQ(std::vector<uint32_t>{32}, scheme->GetPresenceRuns());
    const std::string log = capture.GetText();
    EXPECT_NE(std::string::npos, log.find("Invalid logical sector size. Switching to default value 512."));
    EXPECT_NE(std::string::npos, log.find("Invalid physical sector size. Switching to default value 4096."));
    EXPECT_EQ(33u, CVhdxScheme::CreateNew(1073741825, 512, 4096, 1)->GetBlockCount());
    EXPECT_EQ(128u, scheme->GetChunkRatio().first);

    // The smallest and largest accepted block sizes, 1 MiB and 256 MiB, come back unchanged.
    for (uint64_t size : {1048576ull, 268435456ull})
        EXPECT_EQ(size, CVhdxScheme(0, size, 0, 512, 4096, kSchemeGuid, 2).GetValidBlockSize());
    // Too small, too large, within range but not a power of two, and zero.
    for (uint64_t size : {524288ull, 536870912ull, 3145728ull, 0ull}) {
        CVhdxScheme odd(0, size, 0, 4096, 4096, kSchemeGuid, 2);
        EXPECT_EQ(33554432u, odd.GetValidBlockSize());
        EXPECT_EQ(1024u, odd.GetChunkRatio().first);  // the corrected size, as the file gets it
    }
    EXPECT_EQ(1024u, CVhdxScheme(0, 0, 1000, 512, 4096, kSchemeGuid, 2).GetAlignedCapacity());
    // A sector size of 0 must raise an exception instead of reaching the division.
    EXPECT_NE(testsupport::kNoFailure, testsupport::FailureOf([] {
                  CVhdxScheme(0, 0, 1000, 0, 4096, kSchemeGuid, 2).GetAlignedCapacity();
              }));
}

TEST(VhdxScheme, RandomTextsParseOrFailCleanly) {
    std::mt19937 random(5);
    const std::string alphabet = "{v7.0}:0123456789abcdef-fixeddynamic";
    for (int round = 0; round < 2000; ++round) {
        // Every second text starts with the right version, so that part of the input gets beyond
        // the first check.
        std::string text = round % 2 ? "{v7.0}:" : "";
        const size_t length = random() % 80;
        for (size_t i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        CVhdxScheme scheme;
        try {
            scheme.FromString(text);
            // The results are ignored: walking and printing whatever was parsed just has to work,
            // even if the runs do not fit the block count.
            Flags(scheme, 40);
            scheme.ToString();
        } catch (const exc::exc_base_t&) {
        }
    }
}

}  // namespace
}  // namespace disklib::vhdx::detail
