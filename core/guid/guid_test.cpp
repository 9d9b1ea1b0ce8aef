#include "core/guid/guid.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "core/exc/runtime_exc.h"
#include "core/exc/runtime_exc_with_stack.h"
#include "core/format/format_message.h"
#include "tests/support/run_command.h"

namespace guid {
namespace {

std::string Hex(const guid_t::bytes_t& bytes) {
    std::string text;
    for (uint8_t b : bytes)
        text += FormatMessage("{}", "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 15];
    return text;
}

TEST(Guid, MicrosoftOrderAndTextsAgreeWithPythonsUuid) {
    std::vector<guid_t> values = {guid_t::Parse("{00112233-4455-6677-8899-aabbccddeeff}"), guid_t()};
    for (int i = 0; i < 20; ++i)
        values.push_back(guid_t::Create());
    std::string input;
    for (const guid_t& g : values)
        input += g.ToString() + "\n";
    const auto result = testsupport::RunPython(
        "import sys, uuid\n"
        "for line in sys.stdin.read().split()[:]:\n"
        "    u = uuid.UUID(line)\n"
        "    print(u.bytes_le.hex(), str(u), '{' + str(u) + '}', u.bytes.hex())\n",
        {}, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    for (const guid_t& g : values) {
        std::string msBytes, unbraced, braced, textOrder;
        ASSERT_TRUE(lines >> msBytes >> unbraced >> braced >> textOrder);
        EXPECT_EQ(Hex(g.ToMsByteOrder()), msBytes);
        EXPECT_EQ(Hex(g.GetBytes()), textOrder);
        EXPECT_EQ(g.ToUnbracedString(), unbraced);
        EXPECT_EQ(g.ToString(), braced);
        // And back from the Microsoft order.
        const guid_t::bytes_t ms = g.ToMsByteOrder();
        EXPECT_EQ(guid_t::FromBytes(ms.data(), ms.size()), g);
        guid_t::bytes_t written{};
        g.ToBytes(written.data(), written.size());
        EXPECT_EQ(written, ms);
    }
}

TEST(Guid, KnownValue) {
    const guid_t g = guid_t::Parse("00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(Hex(g.ToMsByteOrder()), "33221100554477668899aabbccddeeff");
    EXPECT_EQ(g, guid_t::Parse("{00112233-4455-6677-8899-aabbccddeeff}"));
    EXPECT_EQ(g, guid_t(0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
    EXPECT_EQ(FormatMessage("id={}", g), "id={00112233-4455-6677-8899-aabbccddeeff}");
    EXPECT_TRUE(guid_t::Parse("{00000000-0000-0000-0000-000000000000}").IsNull());
    EXPECT_TRUE(guid_t().IsNull());
    EXPECT_FALSE(g.IsNull());
    guid_t parsed;
    FromString("00112233-4455-6677-8899-aabbccddeeff", parsed);
    EXPECT_EQ(parsed, g);
}

TEST(Guid, ParseFailures) {
    for (const char* bad : {"", "{}", "not a guid", "00112233-4455-6677-8899-aabbccddeef",
                            "{00112233-4455-6677-8899-aabbccddeeff", "00112233-4455-6677-8899-aabbccddeeffx",
                            "0011223344556677-8899-aabbccddeeff-", "{00112233-4455-6677-8899-aabbccddeeff}}",
                            "0011223g-4455-6677-8899-aabbccddeeff"}) {
        try {
            guid_t::Parse(bad);
            ADD_FAILURE() << bad;
        } catch (const exc::runtime_exc_t& e) {
            const auto& parts = e.GetMessageParts();
            EXPECT_EQ(parts.front().text, FormatMessage("Failed to convert [%1] to UUID.", bad));
            EXPECT_EQ(parts.back().text, "Failed to convert AString to GUID.");
            EXPECT_TRUE(parts.back().isTrace);
        }
    }
    const std::string withNul("00112233-4455-6677-8899-aabbccddee\0f", 36);
    EXPECT_THROW(guid_t::Parse(withNul), exc::runtime_exc_t);
}

TEST(Guid, ByteSizeFailures) {
    const char bytes[17] = {};
    try {
        guid_t::FromBytes(bytes, 15);
        FAIL();
    } catch (const exc::CRuntimeExcWithStack& e) {
        EXPECT_EQ(e.GetMessageParts().front().text,
                  "Failed to parse GUID value: invalid size of the specified data (15).");
    }
    char out[17];
    try {
        guid_t().ToBytes(out, 17);
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ(e.what(), "Failed to compose GUID value: invalid size of the specified data (17).");
    }
}

TEST(Guid, OrderAndUniqueness) {
    std::set<guid_t> made;
    for (int i = 0; i < 1000; ++i)
        made.insert(guid_t::Create());
    EXPECT_EQ(made.size(), 1000u);
    const guid_t low = guid_t::Parse("00000000-0000-0000-0000-0000000000ff");
    const guid_t high = guid_t::Parse("01000000-0000-0000-0000-000000000000");
    EXPECT_LT(low, high);
    guid_t g;
    g.Generate();
    EXPECT_FALSE(g.IsNull());
}

}  // namespace
}  // namespace guid
