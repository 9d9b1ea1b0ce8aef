/*
 * Runs the mapping table through whole lookups, then its splitting and prefix comparison by
 * themselves. Each test fills a context of its own, so no rule carries over.
 */
#include "fs/flr/flr_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/failure_of.h"

namespace flr_context_test {

using fslib::CFLRContext;

TEST(FLRContext, MapsByTheLongestMatchingPrefix) {
    // Adds the two nested rules in either order; the same results show that the prefix length
    // decides, not the order of the AddMapping calls.
    for (const bool longFirst : {false, true}) {
        SCOPED_TRACE(longFirst);
        CFLRContext context;
        if (longFirst) context.AddMapping("/tmp/restore/disk1", "/mnt/flr1");
        context.AddMapping("/tmp/whole", "/mnt");
        if (!longFirst) context.AddMapping("/tmp/restore/disk1", "/mnt/flr1");
        // A real path that already ends in a slash must not get a second one.
        context.AddMapping("/tmp/ends/", "/ends/here");
        context.AddMapping("", "/empty/real");
        const struct {
            const char* mounted;
            const char* real;  // nullptr: no rule matches
        } cases[] = {
            {"/MNT/Flr1/etc/passwd", "/tmp/restore/disk1/etc/passwd"},
            {"/mnt/flr1", "/tmp/restore/disk1"},
            {"/mnt//flr1/etc/", "/tmp/restore/disk1/etc"},
            {"mnt/flr1/Keep/Case", "/tmp/restore/disk1/Keep/Case"},
            {"/mnt/flr2/x", "/tmp/whole/flr2/x"},
            {"/mnt/other", "/tmp/whole/other"},
            {"/ends/here/etc/passwd", "/tmp/ends/etc/passwd"},
            {"/empty/real/a/b", "a/b"},
            {"/elsewhere/x", nullptr},
            {"/", nullptr},
            {"/ends", nullptr},
        };
        for (const auto& c : cases) {
            // A marker that no case expects from a rule, so a failed lookup that wrote to its
            // output would be noticed.
            std::string real = "untouched";
            EXPECT_EQ(context.MapPath(c.mounted, real), c.real != nullptr) << c.mounted;
            EXPECT_EQ(real, c.real ? c.real : "untouched") << c.mounted;
        }
        context.Clear();
        std::string real = "untouched";
        EXPECT_FALSE(context.MapPath("/mnt/flr1/a", real));
        EXPECT_EQ(real, "untouched");
    }
}

// An empty prefix has no components: it fits any path and sorts behind "/s", although it was added
// first.
TEST(FLRContext, AnEmptyPrefixMatchesEverythingLast) {
    CFLRContext context;
    context.AddMapping("/all", "");
    context.AddMapping("/special", "/s");
    std::string real;
    EXPECT_TRUE(context.MapPath("/x/y", real));
    EXPECT_EQ(real, "/all/x/y");
    EXPECT_TRUE(context.MapPath("/S/y", real));
    EXPECT_EQ(real, "/special/y");
}

TEST(FLRContext, BadTextsChangeNothing) {
    CFLRContext context;
    // The byte 0xff occurs in no valid UTF-8 text.
    const std::string bad = "/mnt/\xff";
    EXPECT_NE(testsupport::FailureOf([&] { context.AddMapping("/real", bad); }), testsupport::kNoFailure);
    EXPECT_NE(testsupport::FailureOf([&] { context.AddMapping(bad, "/mnt"); }), testsupport::kNoFailure);
    std::string real;
    // Had the second call stored its rule for "/mnt" despite the failure, this path would match.
    EXPECT_FALSE(context.MapPath("/mnt/a", real));
    std::vector<std::wstring> parts;
    CFLRContext::SplitPath(L"//a//b/", parts);
    EXPECT_EQ(parts, (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_TRUE(CFLRContext::StartsWithComponents({L"A", L"b"}, {L"a"}, true));
    EXPECT_FALSE(CFLRContext::StartsWithComponents({L"a"}, {L"a", L"b"}, false));
}

}  // namespace flr_context_test
