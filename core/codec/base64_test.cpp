/*
 * Compares the encoder with Python's base64 module, decodes Python's output back to the inputs,
 * and runs a table of short texts through the decoder's edge cases.
 */
#include "core/codec/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "core/exc/runtime_exc.h"
#include "tests/support/run_command.h"

namespace {

TEST(Base64, AgreesWithPython) {
    // The fixed seed gives the same bytes on every run. Lengths 0 to 39 cover all three remainders
    // of a division by 3, and so every form of padding.
    std::mt19937 random(7);
    std::vector<std::string> inputs;
    for (size_t length = 0; length < 40; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        inputs.push_back(bytes);
    }
    std::string ours;
    for (const std::string& in : inputs)
        ours += Base64Encode(in.data(), in.size()) + "\n";
    // Hex keeps each input on one line whatever its bytes are; the empty input becomes an empty
    // line.
    std::string hexInputs;
    for (const std::string& in : inputs) {
        for (unsigned char c : in) {
            static constexpr char kDigits[] = "0123456789abcdef";
            hexInputs += kDigits[c >> 4];
            hexInputs += kDigits[c & 15];
        }
        hexInputs += "\n";
    }
    // The [:-1] drops the piece after the last line break, which is not an input.
    const auto result = testsupport::RunPython(
        "import base64, sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    print(base64.b64encode(bytes.fromhex(line)).decode())\n",
        {}, hexInputs);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ours, result.out);
    // And back, also with line breaks in the text.
    std::istringstream lines(result.out);
    size_t i = 0;
    for (std::string line; std::getline(lines, line); ++i) {
        const std::vector<char> decoded = Base64Decode(line);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), inputs[i]);
        std::string broken = line;
        // The break falls inside a group for a 4-character text, between its second and third
        // character, so the decoder must carry the group across it.
        broken.insert(broken.size() / 2, "\r\n");
        const std::vector<char> again = Base64Decode(broken);
        EXPECT_EQ(std::string(again.begin(), again.end()), inputs[i]);
    }
}

TEST(Base64, DecodingEdges) {
    // The failing rows include "QQ=", where 2 characters and 1 padding sign do not make 4, and
    // "QUJD=", where padding follows a complete group.
    const struct {
        const char* text;
        const char* bytes;  // nullptr: fails
    } cases[] = {
        {"", ""},          {"QQ==", "A"},       {"QQ", "A"},       {"QUI=", "AB"},     {"QUI", "AB"},
        {"QUJD", "ABC"},   {"QUJD\r\n", "ABC"}, {"Q", nullptr},    {"QQ=", nullptr},   {"QQ==QQ==", nullptr},
        {"QU*D", nullptr}, {"QUJD=", nullptr},  {"Q===", nullptr}, {"QU JD", nullptr},
    };
    for (const auto& c : cases) {
        if (c.bytes) {
            const std::vector<char> decoded = Base64Decode(c.text);
            EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes) << c.text;
        } else {
            EXPECT_THROW(Base64Decode(c.text), exc::runtime_exc_t) << c.text;
        }
    }
    EXPECT_EQ(Base64Encode(nullptr, 0), "");
}

}  // namespace
