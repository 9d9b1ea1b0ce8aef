#include "core/text/wildcard_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace {

std::string RandomText(std::mt19937& random, const std::string& alphabet, size_t maxLength) {
    std::string text(random() % (maxLength + 1), ' ');
    for (char& c : text)
        c = alphabet[random() % alphabet.size()];
    return text;
}

std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

std::wstring Upper(const std::string& ascii) {
    std::wstring upper = Wide(ascii);
    for (wchar_t& c : upper)
        if (c >= L'a' && c <= L'z') c = c - L'a' + L'A';
    return upper;
}

TEST(WildcardMatchTest, AgreesWithPythonsFnmatchcase) {
    std::mt19937 random(31);
    std::vector<std::pair<std::string, std::string>> pairs;
    // A small alphabet so that names often match; separators and dots are ordinary characters.
    for (int i = 0; i < 6000; ++i)
        pairs.emplace_back(RandomText(random, "ab/\\.*?", 8), RandomText(random, "ab/\\.", 10));
    for (const char* pattern : {"", "*", "**", "?", "*?*", "a*b*a", "*.*"})
        for (const char* name : {"", "a", "ab", "a.b", "b/a\\b", "aaaaaaaaab"})
            pairs.emplace_back(pattern, name);

    std::string input;
    for (const auto& [pattern, name] : pairs)
        input += pattern + "\t" + name + "\n";
    const auto result = testsupport::RunPython(
        "import fnmatch, sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    pattern, name = line.split('\\t')\n"
        "    print(int(fnmatch.fnmatchcase(name, pattern)), end='')\n",
        {}, input);
    ASSERT_EQ(0, result.exitCode) << result.err;
    ASSERT_EQ(pairs.size(), result.out.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [pattern, name] = pairs[i];
        EXPECT_EQ(result.out[i] == '1', util::WildcardMatch(Wide(pattern), Upper(pattern), Wide(name)))
            << "pattern [" << pattern << "] name [" << name << "]";
    }
}

TEST(WildcardMatchTest, EachNameCharacterEqualsOneCaseFormOfThePattern) {
    EXPECT_TRUE(util::WildcardMatch(L"a*c", L"A*C", L"AbC"));
    EXPECT_TRUE(util::WildcardMatch(L"a*c", L"A*C", L"abc"));
    // The name is not converted: a character equal to neither form does not match.
    EXPECT_FALSE(util::WildcardMatch(L"abc", L"abc", L"ABC"));
    // An upper form shorter than the lower one is read only within its length.
    EXPECT_TRUE(util::WildcardMatch(L"ab", L"A", L"Ab"));
    EXPECT_FALSE(util::WildcardMatch(L"ab", L"A", L"AB"));
    // Embedded NUL characters are ordinary characters of a view.
    EXPECT_TRUE(util::WildcardMatch(std::wstring_view(L"a\0*", 3), std::wstring_view(L"A\0*", 3),
                                    std::wstring_view(L"a\0zz", 4)));
}

}  // namespace
