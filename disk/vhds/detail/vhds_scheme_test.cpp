#include "disk/vhds/detail/vhds_scheme.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "disk/vhdx/detail/vhdx_scheme.h"
#include "tests/support/failure_lines.h"

namespace disklib::vhds::detail {
namespace {

using testsupport::FailureLines;
using testsupport::kNoFailure;

TEST(VhdsScheme, TextFormsReadAndWriteBack) {
    const std::string parse = "Failed to parse VHDS disk scheme: ";
    struct {
        std::string text;
        std::string failure;  // or, on success, the text written back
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
        const std::string failure =
            FailureLines([&] { written = CVhdsScheme::FromString(c.text)->ToString(); }, "-");
        EXPECT_EQ(c.failure, failure == kNoFailure ? written : failure) << c.text;
    }
    EXPECT_TRUE(IsVhdsSchemeKind("vhds"));
    EXPECT_FALSE(IsVhdsSchemeKind("vhdx"));
    EXPECT_EQ("Incorrect parameter <dataSet: {null}>",
              FailureLines([] { CVhdsScheme(1, 2, 3, 4, nullptr, 1); }, "-"));
}

TEST(VhdsScheme, BecomesAVhdxSchemeOfWholeBlocks) {
    const auto vhds = CVhdsScheme::CreateWholeDisk((1ull << 30) + 1, 0, 4096, 512, VhdsDiskFixed);
    const auto a = vhdx::detail::CVhdxScheme::FromVhdsScheme(*vhds, vhdx::detail::VhdxDiskDynamic);
    const auto b = vhdx::detail::CVhdxScheme::FromVhdsScheme(*vhds, vhdx::detail::VhdxDiskDynamic);
    EXPECT_EQ((1ull << 30) + 1, a->GetCapacity());
    EXPECT_EQ(32u * 1048576, a->GetBlockSize());
    EXPECT_EQ(32u, a->GetBlockCount());
    EXPECT_EQ(4096u, a->GetLogicalSectorSize());
    EXPECT_EQ(512u, a->GetPhysicalSectorSize());
    EXPECT_EQ(static_cast<uint32_t>(vhdx::detail::VhdxDiskDynamic), a->GetType());
    EXPECT_TRUE(a->GetPresenceRuns().empty());
    EXPECT_NE(a->GetDataGuid(), b->GetDataGuid());
    // The VHDX scheme's own text form carries it.
    vhdx::detail::CVhdxScheme back;
    back.FromString(a->ToString());
    EXPECT_EQ(a->ToString(), back.ToString());
}

}  // namespace
}  // namespace disklib::vhds::detail
