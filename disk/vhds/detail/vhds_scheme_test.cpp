/*
 * Checks the VHD Set scheme in three ways: a table of texts with their exact result or error, a
 * conversion to a VHDX scheme, and random texts built from plausible fields. The table and random
 * tests also compare IsVhdsSchemeText with what FromString does. Error texts are compared word for
 * word, so rewording a message in the parser means changing the table too.
 */
#include "disk/vhds/detail/vhds_scheme.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <random>

#include "disk/vhdx/detail/vhdx_scheme.h"
#include "tests/support/failure_lines.h"

namespace disklib::vhds::detail {
namespace {

using testsupport::FailureLines;
using testsupport::kNoFailure;

TEST(VhdsScheme, TextFormsReadAndWriteBack) {
    const std::string parse = "Failed to parse VHDS disk scheme: ";
    // Most rows use four different numbers (1000, 7, 512, 4096), so a swap of two fields in
    // reading or writing would show up in the result.
    struct {
        std::string text;
        std::string failure;  // or, on success, the text written back
        // Expected answer of IsVhdsSchemeText. It can be true on a row that fails to parse, since
        // that function does not look at numbers or range pairs.
        bool isSchemeText;
    } const cases[] = {
        {"{v9.5}:vhds:1000:7:512:4096", "{v9.5.4}:vhds:1000:7:512:4096:dynamic:0:1000", true},
        {"{v9.5}:vhds:1000:7:512:4096:300:100:0:300:500:5",
         "{v9.5.4}:vhds:1000:7:512:4096:dynamic:0:400:500:5", true},
        {"{v9.5}:vhds:1000:7:512:4096:300", parse + "Incorrect data set parts count", true},
        {"{v9.5.4}:vhds:1000:7:512:4096:fixed", "{v9.5.4}:vhds:1000:7:512:4096:fixed:0:1000", true},
        {"{v9.5.4}:vhds:1000:7:512:4096:fixed:5", parse + "Incorrect data set parts count", true},
        {"{v9.5.4}:vhds:1000:7:512:4096:difference:8:2", "{v9.5.4}:vhds:1000:7:512:4096:unknown:8:2", true},
        {"{v9.5.4}:vhds:1000:7:512:4096:dynamic:10:0", "{v9.5.4}:vhds:1000:7:512:4096:dynamic", true},
        {"{v9.6}:vhds:1:2:3:4", parse + "Unsupported scheme version '{v9.6}'", false},
        {"", parse + "Empty string", false},
        {"{v9.5}:vhds:1:2:3", parse + "Unexpected scheme parts count '5'", false},
        {"{v9.5.4}:vhds:1:2:3:4", parse + "Unexpected scheme parts count '6'", false},
        {"{v9.5}:vhdx:1:2:3:4", parse + "Unexpected scheme type 'vhdx'", false},
        {"{v9.5.4}:vhdx:1:2:3:4:fixed", parse + "Unexpected scheme type 'vhdx'", false},
        {"{v9.5}:vhds:12ab:7:512:4096", "{v9.5.4}:vhds:12:7:512:4096:dynamic:0:12", true},
        {"{v9.5}:vhds:ab:7:512:4096", "Cannot convert string value to unsigned integer. Given string: [ab].",
         true},
        {"{v9.5}:vhds:1:2:3:4:18446744073709551615:1",
         parse + "Data range at [18446744073709551615] with length [1] reaches past the largest offset.",
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.isSchemeText, IsVhdsSchemeText(c.text)) << c.text;
        std::string written;
        // Parsing and writing run in one call, so an exception from either is turned into text and
        // compared with the row.
        const std::string failure =
            FailureLines([&] { written = CVhdsScheme::FromString(c.text)->ToString(); }, "-");
        // A row passes on the written text if nothing was thrown, otherwise on the error text.
        EXPECT_EQ(c.failure, failure == kNoFailure ? written : failure) << c.text;
    }
    EXPECT_TRUE(IsVhdsSchemeKind("vhds"));
    EXPECT_FALSE(IsVhdsSchemeKind("vhdx"));
    // Calls the constructor directly, showing that the null check does not depend on Create.
    EXPECT_EQ("Incorrect parameter <dataSet: {null}>",
              FailureLines([] { CVhdsScheme(1, 2, 3, 4, nullptr, 1); }, "-"));
}

TEST(VhdsScheme, BecomesAVhdxSchemeOfWholeBlocks) {
    // One byte over 1 GiB, so the capacity is not a multiple of the block size. The sector sizes
    // differ, which would reveal a swap.
    const auto vhds = CVhdsScheme::CreateWholeDisk((1ull << 30) + 1, 0, 4096, 512, VhdsDiskFixed);
    // The source is fixed and the requested type dynamic, which proves that the argument decides.
    // The second conversion exists only to compare GUIDs.
    const auto a = vhdx::detail::CVhdxScheme::FromVhdsScheme(*vhds, vhdx::detail::VhdxDiskDynamic);
    const auto b = vhdx::detail::CVhdxScheme::FromVhdsScheme(*vhds, vhdx::detail::VhdxDiskDynamic);
    EXPECT_EQ((1ull << 30) + 1, a->GetCapacity());
    EXPECT_EQ(32u * 1048576, a->GetBlockSize());
    // (2^30 + 1) / 33554432 is 32 with one byte left over, and that byte adds no block.
    EXPECT_EQ(32u, a->GetBlockCount());
    EXPECT_EQ(4096u, a->GetLogicalSectorSize());
    EXPECT_EQ(512u, a->GetPhysicalSectorSize());
    EXPECT_EQ(static_cast<uint32_t>(vhdx::detail::VhdxDiskDynamic), a->GetType());
    EXPECT_TRUE(a->GetPresenceRuns().empty());
    // Two conversions of the same source must not share an identity.
    EXPECT_NE(a->GetDataGuid(), b->GetDataGuid());
    // The VHDX scheme's own text form carries it.
    vhdx::detail::CVhdxScheme back;
    // Comparing the texts covers what the text form holds, without naming each field.
    back.FromString(a->ToString());
    EXPECT_EQ(a->ToString(), back.ToString());
}

TEST(VhdsScheme, RandomTextsParseOrFailCleanly) {
    // The fixed seed gives the same sequence on every run, so a failing text can be reproduced.
    std::mt19937_64 random(20261218);
    // Valid tags and words are mixed with an empty field, a non-number, the largest 64-bit value
    // and a number too large for 64 bits.
    const std::vector<std::string> pieces = {"{v9.5}",
                                             "{v9.5.4}",
                                             "vhds",
                                             "0",
                                             "1",
                                             "512",
                                             "18446744073709551615",
                                             "fixed",
                                             "dynamic",
                                             "",
                                             "x",
                                             "99999999999999999999"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // 0 to 11 fields: zero gives the empty text, and 11 leaves room for two range pairs after
        // a {v9.5.4} head.
        const size_t count = random() % 12;
        for (size_t i = 0; i < count; ++i)
            text += (i ? ":" : "") + pieces[random() % pieces.size()];
        // Called outside the try block, so an exception from it fails the test instead of being
        // taken for a parse error.
        const bool looksLikeScheme = IsVhdsSchemeText(text);
        try {
            const auto scheme = CVhdsScheme::FromString(text);
            // Checked in one direction only: whatever parses must be recognised, but recognised
            // text may still fail to parse.
            EXPECT_TRUE(looksLikeScheme) << text;
            // What it writes reads back to the same text.
            EXPECT_EQ(scheme->ToString(), CVhdsScheme::FromString(scheme->ToString())->ToString()) << text;
        } catch (const exc::exc_base_t&) {  // one of ours, with its text
        }
    }
}

}  // namespace
}  // namespace disklib::vhds::detail
