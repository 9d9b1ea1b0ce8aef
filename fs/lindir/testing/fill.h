#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fs/lindir/entry_info.h"

namespace lindirtest {

// The record of a path as an enumeration fills it.
inline fslib::lindir::SEntryInfo Fill(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &status)) << path;
    fslib::lindir::SEntryInfo record;
    std::string name;
    std::string directory;
    fslib::lindir::SplitPath(path, name, directory);
    fslib::lindir::FillEntryInfo(record, status, name, directory, path);
    return record;
}

}  // namespace lindirtest
