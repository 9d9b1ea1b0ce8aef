/*
 * Runs a table of paths through the int overload, then calls the text overload once directly.
 */
#include "logging/files/numbered_log_name.h"

#include <gtest/gtest.h>

namespace {

TEST(NumberedLogName, NamesOfTheSiblings) {
    struct Case {
        const char* path;
        int number;
        const char* expected;
    };
    // Only the last dot decides: in a/b.Log.gz the extension is .gz, so the inner .Log does not
    // count and .4.log is appended.
    const Case cases[] = {
        {"a/b.log", 1, "a/b.1.log"},
        {"a/b.LOG", 1, "a/b.1.LOG"},
        {"a/b", 1, "a/b.1.log"},
        {"a/b.", 1, "a/b.1"},
        {"a/b.txt", 1, "a/b.txt.1.log"},
        {"d.x/log", 1, "d.x/log.1.log"},
        {"x.LOG", 3, "x.3.LOG"},
        {"a.txt", 2, "a.txt.2.log"},
        {"/var/log/orsel/p.log", 999, "/var/log/orsel/p.999.log"},
        {"a/b.log", 0, "a/b.log"},
        {"a/b", 0, "a/b"},
        {"a/b.Log.gz", 4, "a/b.Log.gz.4.log"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logging::MakeNumberedLogName(c.path, c.number), c.expected) << c.path << " " << c.number;
    // The text overload inserts what it is given, digits or not.
    EXPECT_EQ(logging::MakeNumberedLogName("a/b.log", "x"), "a/b.x.log");
}

}  // namespace
