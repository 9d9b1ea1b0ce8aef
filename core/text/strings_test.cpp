/*
 * Exercises the splitting, trimming, replacing and joining functions together with the
 * case-insensitive helpers from no_case.h. The two splitter families are driven by tables, because
 * they treat empty pieces differently. The remaining tests check single calls, including that a
 * failed split leaves its outputs alone, and use the case-insensitive ordering as the comparator
 * of standard containers.
 */
#include "core/text/strings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/text/no_case.h"

namespace {

using strings = std::vector<std::string>;

TEST(SplitString, Table) {
    // With keepEmpty, "a/b//" yields one empty piece, the one between its last two slashes; the
    // final slash adds none.
    const struct {
        std::string text, separators;
        bool keepEmpty;
        strings expected;
    } cases[] = {
        {"", "/", true, {}},
        {"", "/", false, {}},
        {"/a/b", "/", true, {"", "a", "b"}},
        {"/a/b", "/", false, {"a", "b"}},
        {"a//b", "/", true, {"a", "", "b"}},
        {"a//b", "/", false, {"a", "b"}},
        {"a/b/", "/", true, {"a", "b"}},
        {"a/b//", "/", true, {"a", "b", ""}},
        {"/", "/", true, {""}},
        {"/", "/", false, {}},
        {"a,b;c", ",;", false, {"a", "b", "c"}},
        {"abc", "/", true, {"abc"}},
    };
    for (const auto& c : cases) {
        // The element already present shows that SplitString appends and does not clear the
        // vector.
        strings out{"kept"};
        SplitString(c.text, c.separators, out, c.keepEmpty);
        strings expected{"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(out, expected) << "[" << c.text << "] keepEmpty=" << c.keepEmpty;
    }
    std::vector<std::wstring> wide;
    SplitString(L"/a//\u00e9/", L"/", wide, true);
    EXPECT_EQ(wide, (std::vector<std::wstring>{L"", L"a", L"", L"\u00e9"}));
}

// Here the separator is a whole string, and the pieces always number one more than the separators
// found. So "a|b|" ends with an empty piece and an empty text gives one, unlike SplitString.
TEST(SplitNoCase, Table) {
    const struct {
        std::string text, separator;
        strings expected;
    } cases[] = {
        {"aANDbandc", "and", {"a", "b", "c"}},
        {"a|b|", "|", {"a", "b", ""}},
        {"||", "|", {"", "", ""}},
        {"none", "|", {"none"}},
        {"", "|", {""}},
    };
    for (const auto& c : cases) {
        strings out;
        SplitNoCase(c.text, c.separator, out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
    std::string before = "x", after = "y";
    EXPECT_FALSE(SplitOnceNoCase("key=value", ":", before, after));
    // Both outputs must still hold their old values after the failed split.
    EXPECT_EQ(before + after, "xy");
    // Only the first separator splits, so the second AS stays in the remainder with its case
    // intact.
    EXPECT_TRUE(SplitOnceNoCase("Name AS alias AS more", " as ", before, after));
    EXPECT_EQ(before, "Name");
    EXPECT_EQ(after, "alias AS more");
}

TEST(Strings, TrimReplaceJoin) {
    EXPECT_EQ(Trim("  a b \n"), "a b");
    EXPECT_EQ(Trim(L"xxaxx", L"x"), L"a");
    // When every character belongs to the set, nothing remains.
    EXPECT_EQ(Trim("xxx", "x"), "");
    EXPECT_EQ(TrimLeft(" a "), "a ");
    EXPECT_EQ(TrimRight(L"line\r\n"), L"line");
    EXPECT_EQ(TrimRight("\n\n", "\n"), "");

    EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
    // The replacement contains the pattern, so scanning it again would never finish.
    EXPECT_EQ(ReplaceAll("a.b.c", ".", ".."), "a..b..c");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAll(L"\r\n\r\n", L"\r\n", L"\n"), L"\n\n");

    EXPECT_EQ(JoinStrings({}, ","), "");
    EXPECT_EQ(JoinStrings({"a"}, ","), "a");
    EXPECT_EQ(JoinStrings({"a", "", "b"}, ", "), "a, , b");
    EXPECT_EQ(JoinStrings(std::vector<std::wstring>{L"x", L"y"}, L" "), L"x y");

    EXPECT_EQ(ToLower("MiXeD 1"), "mixed 1");
    EXPECT_EQ(ToLower(L"ABC"), L"abc");
    EXPECT_TRUE(ContainsString("haystack", "st"));
    EXPECT_FALSE(ContainsString("haystack", "ST"));
}

TEST(Strings, SplitAtFirstAndStripPrefix) {
    std::string path = "{guid}/file.bson/x";
    std::string head;
    EXPECT_TRUE(util::SplitAtFirst(path, "/", head));
    EXPECT_EQ(head, "{guid}");
    // The text keeps everything behind the first slash, including the later one.
    EXPECT_EQ(path, "file.bson/x");
    std::string noSlash = "abc";
    // A known value in head reveals whether the failed call touches it.
    head = "unchanged";
    EXPECT_FALSE(util::SplitAtFirst(noSlash, "/", head));
    EXPECT_EQ(noSlash, "abc");
    EXPECT_EQ(head, "unchanged");
    EXPECT_EQ(util::StripPrefix("mongoFS://oplog", "mongoFS://"), "oplog");
    EXPECT_EQ(util::StripPrefix("other", "mongoFS://"), "other");
}

TEST(NoCase, Comparisons) {
    EXPECT_TRUE(EqualsNoCase(std::string("Hello"), std::string("hELLO")));
    EXPECT_FALSE(EqualsNoCase(std::string("Hello"), std::string("Hell")));
    EXPECT_TRUE(EqualsNoCase(std::wstring(L"ABC"), std::wstring(L"abc")));
    // A plain byte comparison would put "BANANA" first, since capitals come before small letters
    // in ASCII.
    EXPECT_LT(util::CompareNoCase("apple", "BANANA"), 0);
    EXPECT_EQ(util::CompareNoCase("Same", "sAME"), 0);
    EXPECT_TRUE(StartsWithNoCase("MongoFS://x", "mongofs://"));
    // A text shorter than the prefix cannot start with it; the "gz" case below tests the same for
    // suffixes.
    EXPECT_FALSE(StartsWithNoCase("mon", "mongofs"));
    EXPECT_TRUE(EndsWithNoCase(L"chunk.BSON", L".bson"));
    EXPECT_TRUE(EndsWithNoCase("a.LOG.gz", ".gz"));
    EXPECT_FALSE(EndsWithNoCase("gz", ".gz"));
    EXPECT_TRUE(StartsWithNoCase("", ""));
}

// Keys that differ only in case are one key; the rest keep the order CompareNoCase gives.
TEST(NoCase, LessKeysMapsAndSets) {
    std::map<std::string, int, util::SNoCaseLess> narrow;
    narrow["Banana"] = 1;
    narrow["apple"] = 2;
    // This finds the entry made as "Banana" and overwrites its value, so the map keeps two keys
    // and the lookup below returns 3.
    narrow["BANANA"] = 3;
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_EQ(narrow.begin()->first, "apple");
    EXPECT_EQ(narrow.at("banana"), 3);

    // The same comparator type also orders wide strings.
    std::set<std::wstring, util::SNoCaseLess> wide = {L"Zeta", L"alpha", L"ALPHA"};
    // The first of equal keys stays.
    EXPECT_EQ(std::vector<std::wstring>(wide.begin(), wide.end()),
              (std::vector<std::wstring>{L"alpha", L"Zeta"}));

    // The first text decides; the second only breaks a tie.
    using key_t = std::pair<std::wstring, std::wstring>;
    const util::SNoCaseLess less;
    EXPECT_TRUE(less(key_t(L"a", L"Z"), key_t(L"B", L"a")));
    EXPECT_TRUE(less(key_t(L"Host", L"a"), key_t(L"hOST", L"B")));
    // Neither pair is less than the other, which is how an ordered container recognises two keys
    // as the same.
    EXPECT_FALSE(less(key_t(L"Host", L"Unit"), key_t(L"hOST", L"uNIT")));
    EXPECT_FALSE(less(key_t(L"hOST", L"uNIT"), key_t(L"Host", L"Unit")));
}

}  // namespace
