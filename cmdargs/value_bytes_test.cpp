#include "cmdargs/value_bytes.h"

#include <gtest/gtest.h>

#include <random>

#include "cmdargs/command_args.h"
#include "cmdargs/testing/failure_of.h"
#include "cmdargs/testing/random_bytes.h"
#include "core/text/number_text.h"
#include "tests/support/run_command.h"

namespace pqx {
namespace {

using testutil::FailureOf;
using testutil::kNoFailure;

using testutil::RandomBytes;

// Every length modulo 3 and a few long texts, so that padding and the line breaks of openssl's
// output (every 64 characters) are both covered.
const size_t kLengths[] = {0, 1, 2, 3, 4, 5, 47, 48, 49, 100, 1000, 4099};

TEST(ValueBytesTest, Base64AgreesWithCoreutilsAndOpenssl) {
    ASSERT_TRUE(testsupport::HaveProgram("base64"));
    ASSERT_TRUE(testsupport::HaveProgram("openssl"));
    std::mt19937 rng(42);
    for (size_t length : kLengths) {
        SCOPED_TRACE(length);
        const std::string bytes = RandomBytes(rng, length);
        const std::string ours = BytesToBase64Text(bytes);
        EXPECT_EQ(ours, BytesToBase64Text(std::vector<char>(bytes.begin(), bytes.end())));

        const auto coreutils = testsupport::RunCommand({"base64", "-w", "0"}, bytes);
        ASSERT_EQ(coreutils.exitCode, 0) << coreutils.err;
        EXPECT_EQ(ours, coreutils.out);
        const auto decoded = testsupport::RunCommand({"base64", "-d"}, ours);
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        EXPECT_EQ(decoded.out, bytes);

        // openssl breaks its lines every 64 characters; the reading skips the line feeds.
        const auto openssl = testsupport::RunCommand({"openssl", "base64", "-e"}, bytes);
        ASSERT_EQ(openssl.exitCode, 0) << openssl.err;
        CPQXCommandArgs args;
        args.SetValue("blob", openssl.out, EBinaryBlob);
        const auto blob = args.GetBinaryBlob("blob");
        EXPECT_EQ(std::string(blob->begin(), blob->end()), bytes);

        const std::string beforeNul = bytes.substr(0, bytes.find('\0'));
        EXPECT_EQ(Base64TextToString(openssl.out), beforeNul);
    }
}

TEST(ValueBytesTest, Base64TextToStringStopsAtTheFirstZeroByte) {
    EXPECT_EQ(Base64TextToString(BytesToBase64Text(std::string("a\0b", 3))), "a");
    EXPECT_EQ(Base64TextToString(BytesToBase64Text(std::string("\0ab", 3))), "");
    EXPECT_EQ(Base64TextToString(BytesToBase64Text("abc")), "abc");
    EXPECT_EQ(Base64TextToString(""), "");
    EXPECT_EQ(BytesToBase64Text(std::string()), "");
}

TEST(ValueBytesTest, HexTextToBytes) {
    struct SCase {
        std::string hex;
        std::vector<unsigned char> bytes;
    };
    const SCase cases[] = {
        {"0a 1B", {0x0A, 0x1B, 0, 0}}, {"", {0, 0}},
        {"ff00", {0xFF, 0x00, 0, 0}},  {" 01 02 ", {0x01, 0x02, 0, 0, 0}},
        {"1 2 ", {0x01, 0x02, 0, 0}},  // a digit and a blank form a pair of one digit
        {"0a1", {0x0A, 0x01, 0}},      // a lone last digit
        {"0ab", {0x0A, 0x0B, 0}},      // read as hex, as the pairs are
        {"7F80", {0x7F, 0x80, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto bytes = HexTextToBytes(c.hex);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::vector<unsigned char>(bytes->begin(), bytes->end()), c.bytes) << '"' << c.hex << '"';
    }
    // Reads what the core hex text writes ("0a 1b ...").
    std::mt19937 rng(3);
    const std::string bytes = RandomBytes(rng, 300);
    const auto parsed = HexTextToBytes(BytesToHexText(bytes.size(), bytes.data()));
    ASSERT_GE(parsed->size(), bytes.size());
    EXPECT_EQ(std::string(parsed->begin(), parsed->begin() + static_cast<long>(bytes.size())), bytes);

    EXPECT_EQ(FailureOf([] { HexTextToBytes("0axy"); }),
              "Cannot convert string value to signed integer. Given string: [xy].");
}

TEST(ValueBytesTest, StringsToCharPointers) {
    const std::vector<std::string> texts{"a", "", "bc"};
    const auto pointers = StringsToCharPointers(texts);
    ASSERT_EQ(pointers.size(), 3u);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(pointers[i], texts[i].c_str());
    EXPECT_TRUE(StringsToCharPointers({}).empty());
}

}  // namespace
}  // namespace pqx
