/*
 * Checks the conversions between bytes or integers and bare hexadecimal text, in both directions.
 * Tables of cases fix the results and the exact failure messages, using FailureOf to turn an
 * exception into text and kNoFailure for success. For FromHexString the cases also fix which bytes
 * are already written when a later step fails. A last test compares both directions with Python
 * for each length from 0 to 64 bytes.
 */
#include "core/util/hex_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/number_text.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"

namespace {

TEST(HexTextTest, NumbersAndBytesToText) {
    EXPECT_EQ("0a", util::ToHex2(0x0A));
    EXPECT_EQ("ff", util::ToHex2(0xFF));
    EXPECT_EQ("00ff", util::ToHex4(0x00FF));
    EXPECT_EQ("deadbeef", util::ToHex8(0xDEADBEEF));
    // The width comes from the parameter's type, not the value, so 1 is filled with zeros to 16
    // digits.
    EXPECT_EQ("0000000000000001", util::ToHex16(1));
    EXPECT_EQ("0123456789abcdef", util::ToHex16(0x0123456789ABCDEF));
    EXPECT_EQ("deadbeef01", util::ToHexString(std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x01}));
    EXPECT_EQ("", util::ToHexString(std::vector<uint8_t>{}));
    // Null is allowed with length 0 because the loop over the bytes makes no pass.
    EXPECT_EQ("", util::ToHexString(nullptr, 0));
    // The global form keeps its "0x": the two live side by side.
    EXPECT_EQ("0x000000ff", ToHexString(uint32_t{0xFF}));
}

TEST(HexTextTest, NumbersFromText) {
    struct number_case_t {
        // std::function brings readers with results of 8 to 64 bits to one signature, so a single
        // table serves them all.
        std::function<uint64_t()> read;
        uint64_t value;
        std::string failure = testsupport::kNoFailure;
    };
    // Size is checked before the characters. FromHex2, FromHex4 and FromHex8 accept a longer text
    // and ignore its rest, while FromHex16 rejects 17 characters as well as 15.
    const number_case_t cases[] = {
        {[] { return util::FromHex2("0A"); }, 0x0A},
        {[] { return util::FromHex4("00FF"); }, 0x00FF},
        {[] { return util::FromHex4("00ffzz"); }, 0x00FF},  // only the characters read are checked
        {[] { return util::FromHex8("DeadBeef"); }, 0xDEADBEEF},
        {[] { return util::FromHex16("0123456789ABCDEF"); }, 0x0123456789ABCDEF},
        {[] { return util::FromHex4("0ff"); }, 0, "Invalid string size. String: [0ff] (3), Expected size: 4"},
        {[] { return util::FromHex2(""); }, 0, "Invalid string size. String: [] (0), Expected size: 2"},
        {[] { return util::FromHex16("0123456789abcdef0"); }, 0,
         "Invalid string size. String: [0123456789abcdef0] (17), Expected size: 16"},
        {[] { return util::FromHex16("0123456789abcde"); }, 0,
         "Invalid string size. String: [0123456789abcde] (15), Expected size: 16"},
        // The mend: a character that is not a digit fails instead of reading as some value.
        {[] { return util::FromHex2("g0"); }, 0, "Invalid hexadecimal character at position 0. String: [g0]"},
        {[] { return util::FromHex8("0000000z"); }, 0,
         "Invalid hexadecimal character at position 7. String: [0000000z]"},
        {[] { return util::FromHex4("0 ff"); }, 0,
         "Invalid hexadecimal character at position 1. String: [0 ff]"},
        {[] { return util::FromHex16("0123456789abcdeG"); }, 0,
         "Invalid hexadecimal character at position 15. String: [0123456789abcdeG]"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        uint64_t value = 0;
        EXPECT_EQ(cases[i].failure, testsupport::FailureOf([&] { value = cases[i].read(); }));
        // After a failure value still holds its initial 0, which says nothing about the reader.
        if (cases[i].failure == testsupport::kNoFailure) {
            EXPECT_EQ(cases[i].value, value);
        }
    }
}

TEST(HexTextTest, BytesFromText) {
    struct bytes_case_t {
        std::string text;
        size_t outSize;
        std::string written;  // the bytes that change, as text; the rest of the buffer stays 0xEE
        std::string failure = testsupport::kNoFailure;
    };
    // The step size decides what survives a failure. "0a1" into 1 byte passes the first check (3 /
    // 2 = 1), writes 0a, then finds one character where a step needs two. "0a1b2c3d4e5f6071" into
    // 5 writes 4 bytes, then needs 4 with room for 1. "0a1g" is a single step of four characters,
    // so even its valid 0a is not written.
    const bytes_case_t cases[] = {
        {"0a1b", 2, "0a1b"},
        {"", 0, ""},
        {"0A1B2C3D4E5F60718293", 10, "0a1b2c3d4e5f60718293"},  // steps of 8, 8 and 4 characters
        {"0a1b", 1, "", "Cannot write beyond the end of a buffer. Buffer size: 1, seek: 2"},
        {"0a1", 1, "0a", "Cannot read beyond the end of a read-only buffer. Buffer size: 1, seek: 2"},
        {"0a", 2, "", "Invalid string size. String: [0a] (2), Out data size: 2"},
        {"0a1b2c3d4e", 4, "0a1b2c3d", "Cannot write beyond the end of a buffer. Buffer size: 0, seek: 1"},
        {"0a1b2c3d4e5f6071", 5, "0a1b2c3d",
         "Cannot write beyond the end of a buffer. Buffer size: 1, seek: 4"},
        {"0a1g", 2, "", "Invalid hexadecimal character at position 3. String: [0a1g]"},
        {"00112233445566778z", 9, "0011223344556677",
         "Invalid hexadecimal character at position 17. String: [00112233445566778z]"},
    };
    for (const bytes_case_t& c : cases) {
        SCOPED_TRACE(c.text + " into " + std::to_string(c.outSize));
        // The extra byte lies past outSize and must keep its 0xEE, so a write beyond the end shows
        // up; it also keeps data() pointing at real storage when outSize is 0.
        std::vector<uint8_t> buffer(c.outSize + 1, 0xEE);
        EXPECT_EQ(c.failure,
                  testsupport::FailureOf([&] { util::FromHexString(c.text, buffer.data(), c.outSize); }));
        std::string expected = c.written;
        // Padding covers the whole buffer, guard byte included: "0a" with outSize 1 becomes
        // "0aee".
        while (expected.size() < 2 * buffer.size())
            expected += "ee";
        EXPECT_EQ(expected, util::ToHexString(buffer));
    }
}

TEST(HexTextTest, AgreesWithPythonOnEveryLengthUpTo64) {
    std::mt19937 random(64);
    std::vector<std::string> inputs;
    std::string raw;
    // The script cuts its input by the same lengths through range(65), so the two limits must
    // change together. Up to 64 bytes, each mix of steps occurs: 7 bytes are 14 characters, read
    // as 8, 4 and 2.
    for (size_t length = 0; length <= 64; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        inputs.push_back(bytes);
        // Joined without separators, since random bytes may contain any separator, a newline
        // included.
        raw += bytes;
    }
    // Python gets the raw bytes and gives each input's bytes.hex() and, read back by
    // bytes.fromhex from upper-case digits, its bytes again as hex.
    const auto result = testsupport::RunPython(
        "import sys\n"
        "raw = sys.stdin.buffer.read()\n"
        "at = 0\n"
        "for n in range(65):\n"
        "    data = raw[at:at + n]\n"
        "    at += n\n"
        "    assert bytes.fromhex(data.hex().upper()) == data\n"
        "    print(data.hex())\n",
        {}, raw);
    ASSERT_EQ(0, result.exitCode) << result.err;
    std::istringstream lines(result.out);
    for (const std::string& bytes : inputs) {
        SCOPED_TRACE(bytes.size());
        std::string pythons;
        // The empty input has a line of its own, an empty one, so lines and inputs stay in step.
        std::getline(lines, pythons);
        EXPECT_EQ(pythons, util::ToHexString(bytes.data(), bytes.size()));
        for (const bool upper : {false, true}) {
            std::string text = pythons;
            // The text holds only hexadecimal digits here, so toupper never gets a negative char;
            // it leaves 0 to 9 as they are.
            if (upper) std::transform(text.begin(), text.end(), text.begin(), ::toupper);
            std::string back(bytes.size(), '\0');
            util::FromHexString(text, reinterpret_cast<uint8_t*>(back.data()), back.size());
            EXPECT_EQ(bytes, back);
        }
    }
}

}  // namespace
