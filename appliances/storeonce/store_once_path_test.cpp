/*
 * Table-driven checks of how path text is parsed, written, derived and refused. Each test first
 * sets up a CStoreOnceTestEnv, because creating a path consults the client's options; the last
 * test uses a second environment with the symbol check turned off. Failures are captured as text
 * by FailureOf, so accepted and refused inputs can share one table.
 */
#include "appliances/storeonce/store_once_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appliances/storeonce/testing/store_once_test_env.h"
#include "core/format/format_message.h"
#include "tests/support/failure_of.h"

namespace {

using storeonce::CStoreOncePath;
using storeoncetest::CStoreOnceTestEnv;
using testing::HasSubstr;
using testing::StartsWith;

TEST(StoreOncePath, ParsingTable) {
    // Has to live as long as paths are being made, since Create reads the symbol check option each
    // time.
    CStoreOnceTestEnv env;
    struct SCase {
        std::wstring text;
        std::wstring server, store, objectPath;  // or the failure's first line in `server`
        bool fails;
    };
    // The rows cover letter case of the scheme, a colon inside the server, both separators and an
    // empty object path. In the failing rows, the missing colon and the missing separator quote
    // the text without its scheme, whereas the foreign scheme is quoted in full.
    const std::vector<SCase> cases = {
        {L"storeonce://h:s@/a", L"h", L"s", L"/a", false},
        {L"STOREONCE://h:s@/a", L"h", L"s", L"/a", false},
        {L"storeonce://h:x:s@/a", L"h:x", L"s", L"/a", false},
        {L"storeonce://h:s/a/b", L"h", L"s", L"a/b", false},
        {L"storeonce://h:s@/a/b", L"h", L"s", L"/a/b", false},
        {L"storeonce://h:s@", L"h", L"s", L"", false},
        {L"storeonce://h@/a", L"Invalid HP StoreOnce path: h@/a.", L"", L"", true},
        {L"storeonce://h:s", L"Invalid HP StoreOnce path: h:s.", L"", L"", true},
        {L"ddboost://h:s@/a", L"Invalid HP StoreOnce path: ddboost://h:s@/a.", L"", L"", true},
    };
    for (const SCase& c : cases) {
        if (c.fails) {
            const std::string failure = testsupport::FailureOf([&] { CStoreOncePath::Parse(c.text); });
            // The line break pins the end of the message: the failure text goes on with the stack,
            // so only its first line can be compared exactly.
            EXPECT_THAT(failure, StartsWith(WideToUtf8(c.server) + "\n")) << WideToUtf8(c.text);
            EXPECT_THAT(failure, HasSubstr("Stack:")) << WideToUtf8(c.text);
            continue;
        }
        const auto path = CStoreOncePath::Parse(c.text);
        EXPECT_EQ(path->GetServer(), c.server) << WideToUtf8(c.text);
        EXPECT_EQ(path->GetStore(), c.store) << WideToUtf8(c.text);
        EXPECT_EQ(path->GetObjectPath(), c.objectPath) << WideToUtf8(c.text);
    }
    // the narrow and the address forms
    EXPECT_EQ(CStoreOncePath::Parse(std::string("storeonce://so-a:Store1@/dir/file"))->GetObjectPath(),
              L"/dir/file");
    // The two UTF-8 bytes become one character. It is outside the allowed set and gets through
    // only because it is the last one.
    EXPECT_EQ(CStoreOncePath::ParseAddress("so-a:Store1@/d\xc3\xa9")->GetObjectPath(), L"/d\u00e9");

    // Nothing after the "@" is valid and must survive writing: the text comes back the same, and
    // the key is empty too.
    const auto empty = CStoreOncePath::Parse(std::wstring(L"storeonce://h:s@"));
    EXPECT_EQ(empty->GetObjectKey(), L"");
    EXPECT_EQ(empty->GetDepth(), 0u);
    EXPECT_EQ(empty->ToString(), L"storeonce://h:s@");
}

TEST(StoreOncePath, TextFormsAndKeys) {
    CStoreOnceTestEnv env;
    const auto path = CStoreOncePath::Create(L"so-a", L"Store1", L"/dir/file");
    EXPECT_EQ(path->ToString(), L"storeonce://so-a:Store1@/dir/file");
    EXPECT_EQ(path->ToStringA(), "storeonce://so-a:Store1@/dir/file");
    EXPECT_EQ(path->ToLogString(), "[so-a] Store1:/dir/file");
    EXPECT_EQ(path->GetRootString(), "storeonce://so-a:Store1@/");
    EXPECT_EQ(path->ToSiblingString(L"/x"), L"storeonce://so-a:Store1@/x");
    EXPECT_EQ(path->GetObjectKey(), L"|dir|file");
    EXPECT_EQ(path->GetObjectKeyA(), "|dir|file");
    EXPECT_EQ(CStoreOncePath::ObjectKeyToPath(L"|dir|file"), L"/dir/file");
    EXPECT_EQ(CStoreOncePath::PathToObjectKey(L"/dir/file"), L"|dir|file");
    // Goes through the FormatArgument overloads, so an empty pointer is printed as text instead of
    // being dereferenced.
    EXPECT_EQ(FormatMessage("{} and {}", path, storeonce::store_once_path_ptr()),
              "storeonce://so-a:Store1@/dir/file and nullptr");
    // The letter case differs from the scheme constant, which shows that the comparison ignores
    // case.
    EXPECT_TRUE(CStoreOncePath::IsStoreOncePath("StoreOnce://h:s@/a"));
    EXPECT_FALSE(CStoreOncePath::IsStoreOncePath("ddboost://h:s@/a"));
    EXPECT_TRUE(CStoreOncePath::IsCoFCServer(L"cofc-12"));
    EXPECT_TRUE(CStoreOncePath::IsCoFCServer(L"COFC-12"));
    EXPECT_FALSE(CStoreOncePath::IsCoFCServer(L"fc-12"));
    // The prefix counts only at the very start of the server name.
    EXPECT_FALSE(CStoreOncePath::IsCoFCServer(L"xcofc-12"));
}

TEST(StoreOncePath, DerivationsTable) {
    CStoreOnceTestEnv env;
    struct SCase {
        std::wstring objectPath;
        std::size_t depth;
        std::wstring fileName, parent, asDirectory, combined;  // Combine with "x"
        bool isDirectory, isRoot;
    };
    // Rows come in pairs with and without the trailing slash: depth, file name and combined path
    // agree, while the parent differs, "/a" for "/a/b" and "/a/b" for "/a/b/". The last two rows
    // separate "/" from the empty path: only the first is a directory and the root, and combining
    // gives "/x" against "x".
    const std::vector<SCase> cases = {
        {L"/a/b", 2, L"b", L"/a", L"/a/b/", L"/a/b/x", false, false},
        {L"/a/b/", 2, L"b", L"/a/b", L"/a/b/", L"/a/b/x", true, false},
        {L"/a", 1, L"a", L"", L"/a/", L"/a/x", false, false},
        {L"/a/", 1, L"a", L"/a", L"/a/", L"/a/x", true, false},
        {L"a", 0, L"a", L"", L"a/", L"a/x", false, false},
        {L"/", 0, L"", L"", L"/", L"/x", true, true},
        {L"", 0, L"", L"", L"/", L"x", false, false},
    };
    for (const SCase& c : cases) {
        const auto path = CStoreOncePath::Create(L"h", L"s", c.objectPath);
        const std::string name = WideToUtf8(c.objectPath);
        EXPECT_EQ(path->GetDepth(), c.depth) << name;
        EXPECT_EQ(path->GetFileName(), c.fileName) << name;
        EXPECT_EQ(path->GetParent()->GetObjectPath(), c.parent) << name;
        EXPECT_EQ(path->AsDirectory()->GetObjectPath(), c.asDirectory) << name;
        EXPECT_EQ(path->Combine(L"x")->GetObjectPath(), c.combined) << name;
        EXPECT_EQ(path->IsDirectory(), c.isDirectory) << name;
        EXPECT_EQ(path->IsRoot(), c.isRoot) << name;
        // A derivation changes the object path alone; server and store carry over.
        EXPECT_EQ(path->GetParent()->GetServer(), L"h");
        EXPECT_EQ(path->GetParent()->GetStore(), L"s");
    }
    const auto deep = CStoreOncePath::Create(L"h", L"s", L"/a/b/c");
    // Two steps, from depth 3 over "/a/b" to "/a".
    EXPECT_EQ(deep->GetAncestor(1)->GetObjectPath(), L"/a");
    // "/a" still has depth 1, so depth 0 is reached only at the empty path.
    EXPECT_EQ(deep->GetAncestor(0)->GetObjectPath(), L"");
    // A depth greater than the path's own leaves it as it is.
    EXPECT_EQ(deep->GetAncestor(5)->GetObjectPath(), L"/a/b/c");
    EXPECT_EQ(CStoreOncePath::Create(L"h", L"s", L"/a/b")->GetAncestor(0)->GetObjectPath(), L"");
}

TEST(StoreOncePath, InvalidSymbolsAreRefusedUnlessTheCheckIsOff) {
    struct SCase {
        std::wstring objectPath;
        std::string failure;  // empty: accepted
    };
    // Positions count from zero. In the accented row both letters are outside the set, but the
    // first is reported and the second, being last, would pass by itself. The last row runs
    // through the allowed punctuation.
    const std::vector<SCase> cases = {
        {L"/a b/c",
         "Invalid HP StoreOnce path: [/a b/c]. Path cannot contain symbol ' ' (Code: 0x0020, Position: 2)"},
        {L"/a,b",
         "Invalid HP StoreOnce path: [/a,b]. Path cannot contain symbol ',' (Code: 0x002c, Position: 2)"},
        {L"/d\u00e9j\u00e0",
         "Invalid HP StoreOnce path: [/d\u00e9j\u00e0]. Path cannot contain symbol '\u00e9' (Code: 0x00e9, "
         "Position: 2)"},
        // the last character is let through
        {L"/abc ", ""},
        {L"/abc,", ""},
        {L"/ok_-.+(){}:#$*;=?@[]^|~/x", ""},
    };
    {
        // The inner block ends this environment before the one with the check turned off is
        // created below.
        CStoreOnceTestEnv env;
        for (const SCase& c : cases) {
            const std::string failure =
                testsupport::FailureOf([&] { CStoreOncePath::Parse(L"storeonce://h:s@" + c.objectPath); });
            // An empty expectation in the table means that nothing was thrown, which FailureOf
            // reports as kNoFailure.
            EXPECT_EQ(failure, c.failure.empty() ? testsupport::kNoFailure : c.failure)
                << WideToUtf8(c.objectPath);
        }
        // derivations are checked too
        const auto dir = CStoreOncePath::Create(L"h", L"s", L"/dir");
        // Both parts are acceptable except for the space in the name; the message quotes the
        // joined path, not the name passed in.
        EXPECT_THAT(testsupport::FailureOf([&] { dir->Combine(L"a b"); }),
                    StartsWith("Invalid HP StoreOnce path: [/dir/a b]."));
    }
    // The same table again: with the option set, the rows refused above must be accepted too.
    CStoreOnceTestEnv off("StoreOnceDisableInvalidSymbolsCheck=yes");
    for (const SCase& c : cases)
        EXPECT_EQ(testsupport::FailureOf([&] { CStoreOncePath::Create(L"h", L"s", c.objectPath); }),
                  testsupport::kNoFailure);
}

}  // namespace
