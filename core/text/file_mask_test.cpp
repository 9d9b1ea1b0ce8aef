#include "core/text/file_mask.h"

#include <gtest/gtest.h>

#include <functional>
#include <locale>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "tests/support/failure_of.h"

namespace {

using util::CFileMaskSet;
using util::string_filter_t;
using wide_list_t = std::vector<std::wstring>;

wide_list_t Lowers(const std::vector<util::SFileMask>& masks) {
    wide_list_t lowers;
    for (const util::SFileMask& mask : masks)
        lowers.push_back(mask.lower);
    return lowers;
}

TEST(FileMaskTest, TextsThatStandForEveryNameGiveNoMasks) {
    for (const char* text : {"*.*", "*", "", "  *.*  ", " ", "*.* "}) {
        SCOPED_TRACE(text);
        CFileMaskSet set;
        EXPECT_FALSE(set.SetFromText(text));
        EXPECT_FALSE(set.HasMasks());
        EXPECT_TRUE(set.GetFileMasks().empty());
        EXPECT_TRUE(set.GetDirectoryMasks().empty());
        EXPECT_TRUE(set.MatchFile("anything.bin"));
        EXPECT_TRUE(set.MatchFile(L""));
        EXPECT_FALSE(set.MatchesAnyMask("anything.bin"));
        EXPECT_TRUE(set.MatchDirectory("any/"));
    }
}

TEST(FileMaskTest, ParseMaskText) {
    struct parse_case_t {
        std::wstring text;
        wide_list_t masks;
    };
    const parse_case_t cases[] = {
        {L"*.TXT;  *.log;;a b", {L"*.txt", L"*.log", L"a b"}},
        {L"  A ;B  ", {L"a ", L"b"}},  // blanks before a ";" stay
        {L"*.*;*.log", {L"*.*", L"*.log"}},
        {L"; ;x;", {L"x"}},
        {L";", {}},
        {L"**", {L"**"}},
    };
    for (const parse_case_t& c : cases)
        EXPECT_EQ(c.masks, CFileMaskSet::ParseMaskText(c.text)) << WideToUtf8(c.text);
}

TEST(FileMaskTest, NamesAgainstMasks) {
    struct name_case_t {
        std::wstring masks;  // a mask text
        std::string name;
        bool matches;
    };
    const name_case_t cases[] = {
        {L"*.txt", "readme.TXT", true},
        {L"*.txt", "x.txt", true},
        {L"*.txt", "x.txt.bak", false},
        {L"*.txt", "txt", false},
        {L"*.TXT", "Read.Me.tXt", true},
        {L"a?c", "abc", true},
        {L"a?c", "ac", false},
        {L"a?c", "abbc", false},
        {L"*.log;a?c", "AXC", true},
        {L"x*", "x/y\\z", true},  // "*" runs over separators
        {L"*a*b", "aXbYaZb", true},
        {L"*a*b", "aXbYaZ", false},
        // An invalid UTF-8 name is matched in the form of the converter's error text.
        {L"utf8 -> utf16 failed. raw: ff41",
         "\xff"
         "A",
         true},
        {L"*: FF", "\xff", true},
        // UTF-8 names beyond ASCII and longer than a short name are converted as well.
        {L"*.txt", "\xc3\xa9t\xc3\xa9.TXT", true},
        {L"?t?.txt", "\xc3\xa9t\xc3\xa9.txt", true},
        {L"*.txt", std::string(300, 'x') + ".txt", true},
        {L"*.txt", std::string(300, 'x') + ".tx", false},
    };
    for (const name_case_t& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.masks) + " / " + c.name);
        const CFileMaskSet set(c.masks);
        EXPECT_EQ(c.matches, set.MatchFile(c.name));
        EXPECT_EQ(c.matches, set.MatchesAnyMask(c.name));
        EXPECT_EQ(c.matches, set.MatchFile(Utf8ToUtf16(c.name)));
    }
    // "*" alone stands for every name and makes no mask; as a list entry it is a mask that
    // matches every name, the empty one included.
    const CFileMaskSet star(wide_list_t{L"*"});
    EXPECT_TRUE(star.MatchesAnyMask(L""));
    EXPECT_TRUE(star.MatchesAnyMask(L"a/b"));
    EXPECT_FALSE(CFileMaskSet(wide_list_t{L"?"}).MatchesAnyMask(L""));
}

TEST(FileMaskTest, DirectoryMasks) {
    struct directory_case_t {
        wide_list_t masks;
        wide_list_t directoryMasks;
    };
    const directory_case_t cases[] = {
        {{L"dir/*.doc"}, {L"dir/"}},
        {{L"*.doc", L"x?"}, {}},
        {{L"a/b/*.txt"}, {L"a/", L"a/b/", L"a/b/*"}},
        // The "two, not one" rule looks at the whole list so far: c.txt adds a/b/** after a/b/*.
        {{L"a/b/*.txt", L"c.txt"}, {L"a/", L"a/b/", L"a/b/*", L"a/b/**"}},
        {{L"x/*.txt", L"X/*.TXT"}, {L"x/"}},  // prefixes equal in lower case are added once
        {{L"a\\b\\*"}, {L"a\\", L"a\\b\\", L"a\\b\\*"}},
        {{L"/"}, {L"/"}},
    };
    for (const directory_case_t& c : cases) {
        const CFileMaskSet set(c.masks);
        EXPECT_EQ(c.masks.size(), set.GetFileMasks().size());  // duplicates stay file masks
        EXPECT_EQ(c.directoryMasks, Lowers(set.GetDirectoryMasks()));
    }

    const CFileMaskSet docs(std::wstring(L"dir/*.doc"));
    EXPECT_TRUE(docs.MatchDirectory("dir/"));
    EXPECT_TRUE(docs.MatchDirectory(L"DIR/"));
    EXPECT_FALSE(docs.MatchDirectory("other/"));
    EXPECT_TRUE(CFileMaskSet(std::wstring(L"*.doc")).MatchDirectory("other/"));
}

TEST(FileMaskTest, StringFilterForms) {
    const std::vector<util::SFileMask> none;
    const CFileMaskSet docs(std::wstring(L"dir/*.doc;*.pdf"));
    struct filter_case_t {
        const std::vector<util::SFileMask>* masks;
        std::string text;
        bool include;
        bool exclude;
    };
    const filter_case_t cases[] = {
        {&none, "a.doc", true, false},
        {&none, "", true, false},
        {&docs.GetFileMasks(), "dir/A.DOC", true, true},
        {&docs.GetFileMasks(), "x.pdf", true, true},
        {&docs.GetFileMasks(), "x.txt", false, false},
        {&docs.GetDirectoryMasks(), "dir/", true, true},
        {&docs.GetDirectoryMasks(), "other/", false, false},
    };
    for (const filter_case_t& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.include, util::MatchesStringFilter(*c.masks, c.text, string_filter_t::include));
        EXPECT_EQ(c.exclude, util::MatchesStringFilter(*c.masks, c.text, string_filter_t::exclude));
        EXPECT_EQ(c.include,
                  util::MatchesStringFilter(*c.masks, Utf8ToWide(c.text), string_filter_t::include));
        EXPECT_EQ(c.exclude,
                  util::MatchesStringFilter(*c.masks, Utf8ToWide(c.text), string_filter_t::exclude));
    }
}

TEST(FileMaskTest, MaskTextsMustBeValidUtf8) {
    CFileMaskSet set(std::string("*.txt"));
    EXPECT_EQ("Multibyte UTF8 string cannot be converted to unicode string. Source string: [\xff].",
              testsupport::FailureOf([&] { set.SetFromText("\xff"); }));
    EXPECT_TRUE(set.HasMasks());  // the set keeps what it had
}

// Restores the global C++ locale when it goes.
class scoped_global_locale_t {
public:
    explicit scoped_global_locale_t(const std::locale& locale) : m_previous(std::locale::global(locale)) {}
    ~scoped_global_locale_t() { std::locale::global(m_previous); }

private:
    std::locale m_previous;
};

TEST(FileMaskTest, LettersBeyondAsciiFollowTheGlobalLocale) {
    // The classic locale maps ASCII letters only.
    EXPECT_FALSE(CFileMaskSet(wide_list_t{L"\u00e9t\u00e9"}).MatchesAnyMask(L"\u00c9T\u00c9"));
    EXPECT_TRUE(CFileMaskSet(wide_list_t{L"\u00e9t\u00e9"}).MatchesAnyMask(L"\u00e9T\u00e9"));

    std::locale utf8;
    try {
        utf8 = std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    const scoped_global_locale_t scoped(utf8);
    EXPECT_TRUE(CFileMaskSet(wide_list_t{L"\u00e9t\u00e9"}).MatchesAnyMask(L"\u00c9T\u00c9"));
}

}  // namespace
