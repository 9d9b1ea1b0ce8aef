#include "core/text/encoding.h"

#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <sstream>

#include "core/exc/runtime_exc.h"
#include "tests/support/python_oracle.h"
#include "tests/support/run_command.h"

namespace {

std::string Hex(const void* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const auto b = static_cast<const unsigned char*>(data)[i];
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Adds `count` random byte strings of 1 to maxSize bytes, mostly bytes of multi-byte sequences (one
// byte in `anyOneIn` may be any byte), so that valid and broken sequences both come up often.
void AddRandomBytes(std::vector<std::string>& cases, unsigned seed, int count, size_t maxSize,
                    unsigned anyOneIn) {
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
        std::string bytes(1 + random() % maxSize, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % anyOneIn ? 0x80 + random() % 0x80 : random() % 0x100);
        cases.push_back(bytes);
    }
}

// One line of hexadecimal digits per case, for the Python oracles.
std::string HexLines(const std::vector<std::string>& cases) {
    std::string lines;
    for (const std::string& c : cases)
        lines += Hex(c.data(), c.size()) + "\n";
    return lines;
}

// Every scalar value at the edges of each UTF-8 length, and a spread between them.
std::wstring CodePointTable() {
    std::wstring text;
    for (uint32_t cp :
         {0x1u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x10FFFFu})
        text += static_cast<wchar_t>(cp);
    for (uint32_t cp = 1; cp <= 0x10FFFF; cp += 257)
        if (cp < 0xD800 || cp > 0xDFFF) text += static_cast<wchar_t>(cp);
    return text;
}

TEST(Encoding, Utf8AndUtf32RoundTripsAgreeWithPython) {
    const std::wstring table = CodePointTable();
    const std::string ours = WideToUtf8(table);
    // Python reads the table as UTF-32-LE and gives its UTF-8 form.
    const auto result = testsupport::RunPython(
        "import sys\n"
        "data = bytes.fromhex(sys.stdin.read().strip())\n"
        "print(data.decode('utf-32-le').encode('utf-8').hex())\n",
        {}, Hex(table.data(), table.size() * sizeof(wchar_t)));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string pythons = Unhex(Lines(result.out).at(0));
    EXPECT_TRUE(ours == pythons) << "UTF-8 forms differ";
    EXPECT_TRUE(Utf8ToWide(pythons) == table) << "UTF-8 -> UTF-32 does not give the table back";
    EXPECT_TRUE(Utf8ToUtf16(pythons) == table);
}

TEST(Encoding, AcceptsExactlyWhatPythonsStrictDecoderAccepts) {
    std::vector<std::string> cases = {
        "",
        "plain",
        "\xc3\xa9",
        "\xc0\xaf",
        "\xe0\x80\xaf",
        "\xed\xa0\x80",
        "\xed\x9f\xbf",
        "\xf4\x8f\xbf\xbf",
        "\xf4\x90\x80\x80",
        "\xf8\x88\x80\x80\x80",
        "\x80",
        "\xc3",
        "a\xe2\x82",
        "\xff",
        "\xef\xbb\xbf",
        "\xf0\x9f\x98\x80",
    };
    AddRandomBytes(cases, 12345, 300, 6, 2);
    const std::string input = HexLines(cases);
    const auto result = testsupport::RunPython(
        "import sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    try:\n"
        "        print(bytes.fromhex(line).decode('utf-8').encode('utf-32-le').hex())\n"
        "    except UnicodeDecodeError:\n"
        "        print('invalid')\n",
        {}, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> verdicts = Lines(result.out);
    ASSERT_EQ(verdicts.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string& c = cases[i];
        if (verdicts[i] == "invalid") {
            EXPECT_THROW(Utf8ToWide(c), exc::runtime_exc_t) << Hex(c.data(), c.size());
            EXPECT_TRUE(Utf8ToUtf16(c).starts_with(L"UTF8 -> UTF16 failed. Raw: "));
        } else {
            const std::wstring wide = Utf8ToWide(c);
            EXPECT_EQ(Hex(wide.data(), wide.size() * sizeof(wchar_t)), verdicts[i])
                << Hex(c.data(), c.size());
        }
    }
}

// Python's surrogateescape decoder turns each byte outside a valid sequence into one character
// of its own, which is the count asked for.
TEST(Encoding, CountTextCharactersAgreesWithPythonsSurrogateEscapeDecoder) {
    std::vector<std::string> cases = {
        "",
        "plain",
        "\xc3\xa9t\xc3\xa9",
        "\xc2\x80",
        "\xdf\xbf",
        "\xe0\xa0\x80",
        "\xef\xbf\xbf",
        "\xf0\x90\x80\x80",
        "\xf4\x8f\xbf\xbf",
        "\xf0\x9f\x98\x80!",
        // overlong forms of '/', U+07FF and U+FFFF
        "\xc0\xaf",
        "\xc1\xbf",
        "\xe0\x9f\xbf",
        "\xf0\x8f\xbf\xbf",
        // surrogates, first and last
        "\xed\xa0\x80",
        "\xed\xbf\xbf",
        "\xed\x9f\xbf",
        // above U+10FFFF, and leads that start no sequence
        "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80",
        "\xf8\x88\x80\x80\x80",
        "\xfe\xff",
        // stray continuations and truncated sequences, alone, in the middle and at the end
        "\x80",
        "\xbf\x80"
        "a",
        "\xc3",
        "a\xe2\x82",
        "\xe2\x82\xe2\x82\xac",
        "\xf0\x9f\x98",
        "\xf0\x9f\x98"
        "a\xf0\x9f\x98\x80",
    };
    AddRandomBytes(cases, 2718, 400, 12, 3);
    // Valid text cut at every byte.
    const std::string mixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
    for (size_t cut = 0; cut <= mixed.size(); ++cut) {
        cases.push_back(mixed.substr(0, cut));
        cases.push_back(mixed.substr(cut));
    }
    const std::vector<std::string> counts = testsupport::PythonOracle(
        "import sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    print(len(bytes.fromhex(line).decode('utf-8', 'surrogateescape')))\n",
        HexLines(cases), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(std::to_string(CountTextCharacters(cases[i])), counts[i])
            << Hex(cases[i].data(), cases[i].size());
}

TEST(Encoding, FailureTexts) {
    try {
        Utf8ToWide("ab\xff");
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ(e.what(),
                     "Multibyte UTF8 string cannot be converted to unicode string. Source string: [ab\xff].");
    }
    EXPECT_EQ(Utf8ToUtf16("a\xc3"), L"UTF8 -> UTF16 failed. Raw: 61c3");
    const std::wstring surrogate(1, static_cast<wchar_t>(0xDC00));
    EXPECT_THROW(WideToUtf8(surrogate), exc::runtime_exc_t);
    EXPECT_THROW(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), exc::runtime_exc_t);
    EXPECT_THROW(WideToUtf8(std::wstring(1, static_cast<wchar_t>(-1))), exc::runtime_exc_t);
    EXPECT_EQ(WideToUtf8NoThrow(L"ok" + surrogate), "");
    EXPECT_EQ(WideToUtf8NoThrow(L"ok"), "ok");
}

TEST(Encoding, LocaleMultiByte) {
    // The test process runs in the "C" locale unless it sets one: only ASCII converts there.
    EXPECT_EQ(WideToMultiByte(L""), "");
    EXPECT_EQ(WideToMultiByte(L"abc"), "abc");
    EXPECT_EQ(MultiByteToWide("abc"), L"abc");
    try {
        WideToMultiByte(L"\u00e9");
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ(e.what(),
                     "Unicode string cannot be converted to multibyte string. Failed to get buffer size. ");
    }
    EXPECT_EQ(WideToMultiByteNoThrow(L"\u00e9"), "UNICODE->ANSI failed");
    EXPECT_THROW(MultiByteToWide("\xff"), exc::runtime_exc_t);
    if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
        EXPECT_EQ(WideToMultiByte(L"\u00e9"), "\xc3\xa9");
        EXPECT_EQ(MultiByteToWide("\xc3\xa9"), L"\u00e9");
        std::setlocale(LC_CTYPE, "C");
    }
}

}  // namespace
