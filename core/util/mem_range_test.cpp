#include "core/util/mem_range.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/exc/runtime_exc_with_stack.h"
#include "core/util/hex_text.h"
#include "tests/support/run_command.h"

namespace {

using util::CConstMemRange;
using util::CMemRange;

constexpr uint64_t kMaxOffset = std::numeric_limits<uint64_t>::max();

struct failure_t {
    std::string text = "<no failure>";
    bool withStack = false;
};

failure_t RangeFailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const exc::runtime_exc_t& e) {
        return {e.GetUserText(), dynamic_cast<const exc::CRuntimeExcWithStack*>(&e) != nullptr};
    }
    return {};
}

TEST(MemRangeTest, FailureTextsOfBothKinds) {
    std::array<uint8_t, 10> bytes{};
    struct failure_case_t {
        const char* name;
        std::function<void()> action;
        const char* text;
        bool withStack = false;
    };
    const failure_case_t cases[] = {
        {"data of a null range", [] { CMemRange(nullptr, 0).GetData(); },
         "Cannot get data from an empty buffer"},
        {"read-only data of a null range", [] { CConstMemRange(nullptr, 0).GetData(); },
         "Cannot get data from an empty read-only buffer"},
        {"advance", [&] { CMemRange(bytes.data(), 10).Advance(11); },
         "Failed to change buffer start offset. Buffer size: 10, seek: 11"},
        {"read-only advance", [&] { CConstMemRange(bytes.data(), 10).Advance(11); },
         "Cannot change a read-only buffer start offset. Buffer size: 10, seek: 11"},
        {"grow", [&] { CMemRange(bytes.data(), 4).SetSize(5); },
         "Failed to change buffer size. Buffer size: 4, seek: 5"},
        {"read-only grow", [&] { CConstMemRange(bytes.data(), 4).SetSize(5); },
         "Cannot change a read-only buffer size. Buffer size: 4, seek: 5"},
        {"sub-range from past the end", [&] { CMemRange(bytes.data(), 10).GetSubRange(11); },
         "Failed to change buffer start offset. Buffer size: 10, seek: 11"},
        {"read-only sub-range from past the end", [&] { CConstMemRange(bytes.data(), 10).GetSubRange(11); },
         "Cannot change a read-only buffer start offset. Buffer size: 10, seek: 11"},
        {"sub-range too long", [&] { CMemRange(bytes.data(), 10).GetSubRange(4, 7); },
         "Failed to get truncated buffer span. Buffer size: 10, offset: 4, seek: 7", true},
        {"read-only sub-range too long", [&] { CConstMemRange(bytes.data(), 10).GetSubRange(4, 7); },
         "Cannot change a read-only buffer size. Failed to get truncated buffer span. Buffer size: 10, "
         "offset: 4, "
         "seek: 7",
         true},
        // The sum 5 + (2^64 - 3) wraps to 2, which would pass a test of the sum.
        {"sub-range whose end passes 2^64",
         [&] { CMemRange(bytes.data(), 10).GetSubRange(5, kMaxOffset - 2); },
         "Failed to get truncated buffer span. Buffer size: 10, offset: 5, seek: 18446744073709551613", true},
        {"sub-range from past the end with length 0", [&] { CMemRange(bytes.data(), 10).GetSubRange(11, 0); },
         "Failed to get truncated buffer span. Buffer size: 10, offset: 11, seek: 0", true},
        {"read past the end", [&] { CConstMemRange(bytes.data(), 3).ReadValue<uint32_t>(); },
         "Cannot read beyond the end of a read-only buffer. Buffer size: 3, seek: 4"},
        {"write past the end", [&] { CMemRange(bytes.data(), 7).WriteValue<uint64_t>(1); },
         "Cannot write beyond the end of a buffer. Buffer size: 7, seek: 8"},
    };
    for (const failure_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const failure_t failure = RangeFailureOf(c.action);
        EXPECT_EQ(c.text, failure.text);
        EXPECT_EQ(c.withStack, failure.withStack);
    }
}

TEST(MemRangeTest, MovesAndCutsAtTheEdges) {
    std::array<uint8_t, 10> bytes{};
    CMemRange range(bytes.data(), bytes.size());
    range.Advance(10);
    EXPECT_TRUE(range.IsEmpty());
    EXPECT_EQ(bytes.data() + 10, range.GetData());

    const CMemRange empty(bytes.data(), 0);
    EXPECT_EQ(bytes.data(), empty.GetData());
    EXPECT_TRUE(CMemRange().IsEmpty());
    CMemRange null;
    null.Advance(0);
    EXPECT_EQ(0u, null.GetSubRange(0, 0).GetSize());

    CConstMemRange whole = CMemRange(bytes.data(), 10);  // the read-only view of the same bytes
    EXPECT_EQ(bytes.data(), whole.GetData());
    EXPECT_EQ(bytes.data() + 10, whole.GetSubRange(10).GetData());
    const CConstMemRange middle = whole.GetSubRange(3, 7);
    EXPECT_EQ(bytes.data() + 3, middle.GetData());
    EXPECT_EQ(7u, middle.GetSize());
    EXPECT_EQ(10u, whole.GetSize());

    // A failed operation leaves the range as it was.
    EXPECT_NE("<no failure>", RangeFailureOf([&] { whole.Advance(11); }).text);
    EXPECT_NE("<no failure>", RangeFailureOf([&] { whole.SetSize(11); }).text);
    EXPECT_NE("<no failure>", RangeFailureOf([&] {
                                  whole.ReadValue<uint64_t>();
                                  whole.ReadValue<uint32_t>();
                              }).text);
    EXPECT_EQ(bytes.data() + 8, whole.GetData());  // after the one read that fitted
    EXPECT_EQ(2u, whole.GetSize());
    whole.SetSize(1);
    EXPECT_EQ(1u, whole.GetSize());
}

TEST(MemRangeTest, ValuesAgreeWithPythonsLittleEndianStruct) {
    std::mt19937_64 random(17);
    std::vector<uint8_t> bytes(1 + 4 * 15);  // one byte first so that the values sit unaligned
    CMemRange target(bytes.data(), bytes.size());
    target.Advance(1);
    std::vector<uint64_t> values;
    std::string format = "<";
    std::string arguments;
    for (int i = 0; i < 4; ++i) {
        const uint64_t value = random();
        values.insert(values.end(), {value & 0xFF, value & 0xFFFF, value & 0xFFFFFFFF, value});
        target.WriteValue(static_cast<uint8_t>(value));
        target.WriteValue(static_cast<uint16_t>(value));
        target.WriteValue(static_cast<uint32_t>(value));
        target.WriteValue(value);
        format += "BHIQ";
    }
    EXPECT_EQ(0u, target.GetSize());
    for (uint64_t value : values)
        arguments += std::to_string(value) + " ";
    const auto result = testsupport::RunPython(
        "import struct, sys\n"
        "print(struct.pack(sys.argv[1], *[int(v) for v in sys.argv[2].split()]).hex())\n",
        {format, arguments});
    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ(result.out, util::ToHexString(bytes.data() + 1, bytes.size() - 1) + "\n");

    CConstMemRange source(bytes.data() + 1, bytes.size() - 1);
    for (size_t i = 0; i < values.size(); i += 4) {
        EXPECT_EQ(values[i], source.ReadValue<uint8_t>());
        EXPECT_EQ(values[i + 1], source.ReadValue<uint16_t>());
        EXPECT_EQ(values[i + 2], source.ReadValue<uint32_t>());
        EXPECT_EQ(values[i + 3], source.ReadValue<uint64_t>());
    }
    EXPECT_TRUE(source.IsEmpty());
}

}  // namespace
