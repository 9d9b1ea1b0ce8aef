#include "os/paths/path_parts.h"

#include <gtest/gtest.h>

namespace {

TEST(LogPathParts, FileName) {
    const std::pair<std::string, std::string> cases[] = {
        {"dir/sub/file.log", "file.log"},
        {"a/b\\c", "c"},
        {"name", "name"},
        {"dir/", ""},
        {"\\\\srv", "srv"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(util::GetFileName(path), expected) << path;
}

TEST(LogPathParts, FolderPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"dir/sub/file", "dir/sub/"},
        {"file", "file"},
        {"/file", "/file"},
        {"\\\\server", "\\\\server"},
        {"\\\\server\\share", "\\\\server\\"},
        {"\\\\server\\share\\x", "\\\\server\\share\\"},
        {"a\\b", "a\\"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(util::GetFolderPath(path), expected) << path;
}

}  // namespace
