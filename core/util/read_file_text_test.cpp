/*
 * Runs a table of paths through ReadFileText and compares the result, the text and, for failures,
 * errno.
 */
#include "core/util/read_file_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(ReadFileText, TheWholeFileOrTheFailure) {
    testsupport::TempDir dir("readtext");
    // Data comes in three pieces, 8192, 8192 and 3616 bytes, before the read that returns 0.
    const std::string large(20000, 'x');  // more than one read
    struct Case {
        std::string path;
        bool read;
        std::string text;
        int error;
    };
    // A directory can be opened read-only; it is the read that then fails with EISDIR.
    const Case cases[] = {
        {dir.WriteFile("small", std::string("a\0b\n", 4)), true, std::string("a\0b\n", 4), 0},
        {dir.WriteFile("large", large), true, large, 0},
        {dir.WriteFile("empty", ""), true, "", 0},
        {dir / "missing", false, "", ENOENT},
        {dir.Path().string(), false, "", EISDIR},
    };
    for (const Case& c : cases) {
        std::string text = "left over";
        errno = 0;
        EXPECT_EQ(util::ReadFileText(c.path, text), c.read) << c.path;
        EXPECT_EQ(text, c.text) << c.path;
        if (!c.read) {
            EXPECT_EQ(errno, c.error) << c.path;
        }
    }
}

}  // namespace
