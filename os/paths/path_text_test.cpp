#include "os/paths/path_text.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/text/encoding.h"

namespace util {
namespace {

using Parts = std::vector<std::string>;

// A named call of a path text function and the text it must give.
struct TextCase {
    const char* what;
    std::function<std::string()> call;
    std::string expected;
};

void RunTextCases(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
}

TEST(PathTextTest, SplittingAndParts) {
    struct Case {
        std::string path, dir, name;
    };
    for (const Case& c : std::vector<Case>{{"a/b/c", "a/b", "c"},
                                           {"/x", "", "x"},
                                           {"dir/", "dir", ""},
                                           {"file", "", "file"},
                                           {"a\\b", "", "a\\b"}}) {
        std::string dir = "old", name = "old";
        SplitPath(c.path, dir, name);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
    std::wstring wdir, wname;
    SplitPath(std::wstring(L"a\\b/c\\d"), wdir, wname, L"\\");
    EXPECT_EQ(wdir, L"a\\b/c");
    EXPECT_EQ(wname, L"d");

    RunTextCases({
        {"file name of file", [] { return GetFileNamePart("file"); }, ""},
        {"file name of a\\b", [] { return GetFileNamePart("a\\b"); }, "b"},
        {"file name of a/b\\c", [] { return GetFileNamePart("a/b\\c"); }, "c"},
        {"file name of a\\b/c", [] { return GetFileNamePart("a\\b/c"); }, "c"},
        {"directory of a\\b", [] { return GetDirectoryPart("a\\b"); }, ""},
        {"directory of /a/b", [] { return GetDirectoryPart("/a/b"); }, "/a"},
    });
    EXPECT_EQ(GetFileNamePart(std::wstring(L"x\\y")), L"y");
    EXPECT_EQ(FindLastSlash("a/b\\c"), 1u);
    EXPECT_EQ(FindLastSeparator("a/b\\c"), 3u);
    EXPECT_EQ(FindLastSeparator("a\\b/c"), 3u);
    EXPECT_EQ(FindLastSeparator("abc"), std::string::npos);

    struct DirCase {
        const char* path;
        bool has;
    };
    for (const DirCase& c : {DirCase{"", false}, DirCase{"./a/b", false}, DirCase{"a/b", true},
                             DirCase{"a\\b", true}, DirCase{"ab", false}, DirCase{"/ab", true}}) {
        EXPECT_EQ(HasDirectoryPart(c.path), c.has) << c.path;
    }
}

TEST(PathTextTest, Extensions) {
    RunTextCases({
        {"extension of Archive.TAR.GZ", [] { return GetExtension("Archive.TAR.GZ"); }, "gz"},
        {"extension of noext", [] { return GetExtension("noext"); }, ""},
        {"extension across a separator", [] { return GetExtension("dir.d/file"); }, "d/file"},
        {"replace with a bare extension", [] { return ReplaceExtension("file.txt", "log"); }, "file.log"},
        {"replace with a dotted extension", [] { return ReplaceExtension("file.txt", ".log"); }, "file.log"},
        {"no extension, empty replacement", [] { return ReplaceExtension("file", ""); }, "file"},
        {"empty replacement removes", [] { return ReplaceExtension("file.txt", ""); }, "file"},
        {"add to a name without one", [] { return ReplaceExtension("file", "bin"); }, "file.bin"},
    });
    EXPECT_EQ(GetExtension(std::wstring(L"A.VHDX")), L"vhdx");
    EXPECT_EQ(ReplaceExtension(std::wstring(L"a.b.c"), std::wstring(L"d")), L"a.b.d");
    EXPECT_EQ(GetPathSeparator(), "/");
    EXPECT_EQ(GetPathSeparatorW(), L"/");
}

TEST(PathTextTest, CombiningAndJoining) {
    RunTextCases({
        {"combine empty and x", [] { return PathCombine("", "x"); }, "x"},
        {"combine a\\ and x", [] { return PathCombine("a\\", "x"); }, "a\\x"},
        {"combine a and x", [] { return PathCombine("a", "x"); }, "a/x"},
        {"combine keeps a leading separator of b", [] { return PathCombine("x", "/y"); }, "x//y"},
        {"combine with a given separator", [] { return PathCombine("a", "b", "::"); }, "a::b"},
        {"combine ending backslash, given separator", [] { return PathCombine("a\\", "b", "::"); }, "a\\b"},
        {"join a, empty", [] { return JoinPathParts("a", "", "/"); }, "a"},
        {"join empty, b", [] { return JoinPathParts("", "b", "/"); }, "b"},
        {"join a/, b", [] { return JoinPathParts("a/", "b", "/"); }, "a/b"},
        {"join a\\, b with /", [] { return JoinPathParts("a\\", "b", "/"); }, "a\\/b"},
        {"join ignores the separator's case", [] { return JoinPathParts("aSEP", "b", "sep"); }, "aSEPb"},
        {"join with separator",
         [] {
             return JoinWithSeparator({"a", "b", "c"}, ", ");
         },
         "a, b, c"},
        {"join an empty list", [] { return JoinWithSeparator({}, "/"); }, ""},
    });
    EXPECT_EQ(PathCombine(std::wstring(L"a"), std::wstring(L"b")), L"a/b");
}

TEST(PathTextTest, ResolveRelativePath) {
    RunTextCases({
        {"long path keeps its first component",
         [] { return ResolveRelativePath("\\\\?\\C:/a/b", "../../x", "/"); }, "\\\\?\\C:/x"},
        {"leading slash of base not reproduced", [] { return ResolveRelativePath("/a/b", "../c", "/"); },
         "a/c"},
        {"first component never removed", [] { return ResolveRelativePath("a", "../../b", "/"); }, "a/b"},
        {"dot components", [] { return ResolveRelativePath("a/b", "./c/./d", "\\"); }, "a\\b\\c\\d"},
        {"UNC prefix", [] { return ResolveRelativePath("\\\\srv/share/d", "../e", "/"); }, "\\\\srv/share/e"},
    });
    EXPECT_EQ(ResolveRelativePath(std::wstring(L"/a/b/c"), std::wstring(L".."), std::wstring(L"/")), L"a/b");
}

TEST(PathTextTest, CombineRelativePath) {
    const struct {
        std::wstring base, relative, separator, expected;
    } cases[] = {
        {L"/vms/child", L"../base/p.vhdx", L"/", L"vms/base/p.vhdx"},
        {L"\\\\?\\C:/vms/a", L"./b/../c.vhdx", L"\\", L"\\\\?\\C:\\vms\\a\\c.vhdx"},
        {L"\\\\srv/share//d", L"x", L"/", L"\\\\srv/share/d/x"},
        {L"a", L"../../b", L"/", L"b"},  // ".." at the start has nothing to remove
        {L"", L"", L"/", L""},
        {L"a/b/", L"", L"\\", L"a\\b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CombineRelativePath(c.base, c.relative, c.separator))
            << WideToUtf8NoThrow(c.base) << " + " << WideToUtf8NoThrow(c.relative);
}

TEST(PathTextTest, ComponentsAndComparison) {
    struct Case {
        std::string path;
        Parts parts;
    };
    for (const Case& c : std::vector<Case>{{"/a//b/", {"a", "b"}}, {"", {}}, {"///", {}}, {"a", {"a"}}}) {
        Parts parts = {"kept"};
        SplitPathToParts(c.path, parts);
        Parts expected = c.parts;
        expected.push_back("kept");
        EXPECT_EQ(parts, expected) << c.path;
    }
    Parts parts;
    SplitPathToParts("a\\b/c", parts, "\\");
    EXPECT_EQ(parts, (Parts{"a", "b/c"}));

    for (const auto& [path, expected] :
         std::vector<std::pair<std::string, Parts>>{{"\\\\?\\C:/dir/file", {"\\\\?\\C:", "dir", "file"}},
                                                    {"/a/b", {"a", "b"}},
                                                    {"\\\\?\\C:", {"\\\\?\\C:"}},
                                                    {"\\\\?\\/x", {"x"}},
                                                    {"a\\b/c", {"a\\b", "c"}}}) {
        Parts got;
        SplitPathKeepRoot(path, got);
        EXPECT_EQ(got, expected) << path;
    }

    EXPECT_TRUE(ComparePaths("a//b/", "/a/b", false));
    EXPECT_TRUE(ComparePaths("", "///", false));
    EXPECT_TRUE(ComparePaths("/A/b", "/a/B", true));
    EXPECT_FALSE(ComparePaths("/A/b", "/a/B", false));
    EXPECT_FALSE(ComparePaths("/a", "/a/b", true));
}

TEST(PathTextTest, PathRelation) {
    struct Case {
        const char* a;
        const char* b;
        bool ignoreCase;
        PathRelation expected;
    };
    for (const Case& c :
         {Case{"/data", "/data/x", true, FirstContainsSecond},
          Case{"/data/x", "/data", true, SecondContainsFirst}, Case{"/data/x", "/data/y", true, Unrelated},
          Case{"/A/b", "/a/B/c", true, FirstContainsSecond}, Case{"/A/b", "/a/B/c", false, Unrelated},
          Case{"/a/", "a", true, Same}, Case{"/DATA", "/data", true, Same}, Case{"", "", false, Same},
          Case{"/", "/x", true, FirstContainsSecond}}) {
        EXPECT_EQ(GetPathRelation(std::string(c.a), std::string(c.b), c.ignoreCase), c.expected)
            << c.a << " vs " << c.b;
    }
    EXPECT_EQ(GetPathRelation(std::wstring(L"/a"), std::wstring(L"/A/b")), FirstContainsSecond);
}

TEST(PathTextTest, LongPaths) {
    struct Case {
        const char* path;
        const char* prefix;
        bool isLong;
        std::size_t firstSeparator;
    };
    for (const Case& c :
         {Case{"\\\\?\\UNC\\srv\\share", "\\\\?\\UNC\\", true, 11}, Case{"\\\\?\\C:\\d", "\\\\?\\", true, 6},
          Case{"\\\\server\\share", "\\\\", true, 8}, Case{"C:/dir", "", false, 2},
          Case{"noseparator", "", false, std::string::npos}}) {
        EXPECT_EQ(GetLongPathPrefix(std::string(c.path)), c.prefix) << c.path;
        EXPECT_EQ(IsLongPath(std::string(c.path)), c.isLong) << c.path;
        EXPECT_EQ(FindFirstSeparator(std::string(c.path)), c.firstSeparator) << c.path;
    }
    EXPECT_EQ(FindFirstSeparator(std::string("a/b/c"), 2), 3u);
    EXPECT_TRUE(IsLongPath(std::wstring(L"\\\\?\\unc\\x")));
    EXPECT_EQ(GetLongPathPrefix(std::wstring(L"\\\\?\\C:")), L"\\\\?\\");
    // The wide form answers with a position in the UTF-8 text: "é" takes two bytes.
    EXPECT_EQ(FindFirstSeparator(std::wstring(L"é/x")), 2u);
}

TEST(PathTextTest, MasksAndFileNames) {
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    for (const Case& c :
         {Case{"Report.TXT", "*.txt", true}, Case{"a/b.txt", "*.txt", true}, Case{".hidden", "*", true},
          Case{"file1", "file?", true}, Case{"file12", "file?", false}, Case{"abc", "[a-c]bc", true}}) {
        EXPECT_EQ(MatchFileMask(std::string(c.name), std::string(c.mask)), c.matches)
            << c.name << " ~ " << c.mask;
    }
    EXPECT_TRUE(MaskMatches(L"*.VHD", L"disk.vhd"));
    EXPECT_TRUE(HasWildcards(L"a*"));
    EXPECT_TRUE(HasWildcards(L"a?"));
    EXPECT_FALSE(HasWildcards(L"a[b]"));

    RunTextCases({
        {"valid file name of a:b*c", [] { return MakeValidFileName("a:b*c"); }, "a_b_c"},
        {"every invalid character", [] { return MakeValidFileName("><|?*/\\:\"ok"); }, "_________ok"},
        {"in place",
         [] {
             std::string text = "x<y>z";
             ReplaceInvalidFileNameChars(text);
             return text;
         },
         "x_y_z"},
        {"substitutes",
         [] {
             std::string text = "\"*/:<>?\\|a";
             SubstituteFileNameChars(text);
             return text;
         },
         "^~(_-+$)!a"},
    });
    EXPECT_EQ(MakeValidFileName(std::wstring(L"ä|b")), L"ä_b");
}

TEST(PathTextTest, BoostFileName) {
    EXPECT_EQ(GetPathFileName(boost::filesystem::path("/a/b.txt")), L"b.txt");
    EXPECT_EQ(GetPathFileName(boost::filesystem::path()), L"");
}

TEST(BasicStringTest, Split) {
    struct Case {
        const char* source;
        const char* delimiters;
        bool keepEmpty;
        bool caseSensitive;
        Parts expected;
    };
    for (const Case& c : std::vector<Case>{
             {"a//b", "/", false, true, {"a", "b"}},
             {"a//b", "/", true, true, {"a", "", "b"}},
             {"a/b/", "/", true, true, {"a", "b"}},
             {"/a", "/", true, true, {"", "a"}},
             {"/a", "/", false, true, {"a"}},
             {"", "/", true, true, {}},
             {"/", "/", true, true, {""}},
             {"aXbxc", "x", false, false, {"a", "b", "c"}},
             {"aXbxc", "x", false, true, {"aXb", "c"}},
             {"a,b;c", ",;", false, true, {"a", "b", "c"}},
         }) {
        EXPECT_EQ(CBasicString::Split(c.source, c.delimiters, c.keepEmpty, c.caseSensitive), c.expected)
            << c.source << " keepEmpty=" << c.keepEmpty << " caseSensitive=" << c.caseSensitive;
    }
}

}  // namespace
}  // namespace util
