#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/exc/internal_error.h"
#include "fs/symlink/symlink_data.h"
#include "io/devices/mem_stream.h"
#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "posix/files/sys_calls.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using fslib::CSymlinkData;

// Links are made and read back with the system's own ln and readlink.
class LocalLinks : public ::testing::Test {
protected:
    LocalLinks() {
        dir.WriteFile("file.txt", "content");
        dir.WriteFile("sub/inner.txt", "inner");
        std::filesystem::create_directory(dir.Path() / "empty");
    }

    std::string Ln(const std::string& target, const std::string& name) const {
        const std::string link = dir / name;
        const auto result = testsupport::RunCommand({"ln", "-s", target, link});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return link;
    }
    static std::string ReadLink(const std::string& link) {
        const auto result = testsupport::RunCommand({"readlink", link});
        return result.exitCode == 0 ? result.out : "(readlink failed)";
    }

    testsupport::TempDir dir{"fs-symlink"};
};

TEST_F(LocalLinks, FromPathReadsLinksMadeWithLn) {
    struct Row {
        const char* name;
        std::string target;
        int32_t type;
    } rows[] = {
        {"relative to a file", "file.txt", 1},
        {"absolute to a file", dir / "file.txt", 1},
        {"relative to a directory", "sub", 2},
        {"absolute to a directory", dir / "sub", 2},
        {"relative through dot-dot", "../" + dir.Path().filename().string() + "/sub", 2},
        {"dangling relative", "missing/nothing", 1},
        {"dangling absolute", dir / "gone", 1},
        {"blanks and UTF-8", "f\xc3\xa4 x.txt", 1},
        {"to a link to a directory", "dirlink-base", 2},
    };
    Ln("sub", "dirlink-base");
    for (const Row& row : rows) {
        const std::string link = Ln(row.target, std::string("link ") + row.name);
        const CSymlinkData data = CSymlinkData::FromPath(link);
        EXPECT_EQ(data.GetType(), row.type) << row.name;
        EXPECT_EQ(data.GetPosixTarget(), row.target) << row.name;  // as stored, not resolved
        EXPECT_EQ(data.GetFlags(), 0u) << row.name;
        EXPECT_EQ(ReadLink(link), row.target + "\n") << row.name;
    }
}

TEST_F(LocalLinks, FromPathWarnsWhenTheTypeCannotBeRead) {
    const std::string loop = Ln("loop", "loop");
    logging::log_capture_t log;
    const CSymlinkData data = CSymlinkData::FromPath(loop);
    EXPECT_EQ(data, CSymlinkData(1, "loop"));
    const auto lines =
        iotest::LinesWith(log, "Failed to check symlink type: Too many levels of symbolic links");
    ASSERT_EQ(lines.size(), 1u) << log.GetText();
    EXPECT_NE(lines[0].find("fs       | WARN|"), std::string::npos) << lines[0];
}

TEST_F(LocalLinks, FromPathRefusesWhatIsNoLink) {
    for (const std::string& path : {dir / "file.txt", dir / "sub", dir / "absent", dir / "absent/deeper"}) {
        const std::string text = iotest::FailureOf([&] { CSymlinkData::FromPath(path); });
        EXPECT_EQ(text.substr(0, text.find('\n')), "Path " + path + " is not a symlink or reparse point");
        EXPECT_NE(text.find("--tr:CSymlinkData: Failed to read symbolic link [" + path + "]."),
                  std::string::npos)
            << text;
    }
}

TEST_F(LocalLinks, CreateLinkMakesWhatLnWouldAndRoundTrips) {
    struct Row {
        const char* name;
        CSymlinkData link;
    } rows[] = {
        {"file link", CSymlinkData(1, "file.txt")},
        {"directory link", CSymlinkData(2, dir / "sub")},
        {"dangling", CSymlinkData(1, "not/there")},
        {"flags are not stored", CSymlinkData(2, 0x77u, {'s', 'u', 'b'})},
    };
    for (const Row& row : rows) {
        const std::string path = dir / (std::string("made ") + row.name);
        row.link.CreateLink(path);
        EXPECT_EQ(ReadLink(path), row.link.GetPosixTarget() + "\n") << row.name;
        const CSymlinkData back = CSymlinkData::FromPath(path);
        EXPECT_EQ(back, CSymlinkData(row.link.GetType(), row.link.GetPosixTarget())) << row.name;

        // Through the binary form and back onto the disk at a second path.
        io::mem_stream_tt<cnt::byte_array_t> stream;
        back.Serialize(stream);
        stream.GetDevice()->Seek(0);
        const std::string second = path + " again";
        CSymlinkData(stream).CreateLink(second);
        EXPECT_EQ(CSymlinkData::FromPath(second), back) << row.name;
    }
}

TEST_F(LocalLinks, CreateLinkReplacesALinkOrAnEmptyDirectory) {
    const std::string path = Ln("file.txt", "replace-me");
    CSymlinkData(2, "sub").CreateLink(path);
    EXPECT_EQ(CSymlinkData::FromPath(path), CSymlinkData(2, "sub"));
    CSymlinkData(2, "sub").CreateLink(path);  // an old link to a directory is replaced, not entered
    EXPECT_EQ(ReadLink(path), "sub\n");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.Path() / "sub" / "sub"));
    CSymlinkData(1, "file.txt").CreateLink(path);
    EXPECT_EQ(CSymlinkData::FromPath(path), CSymlinkData(1, "file.txt"));

    CSymlinkData(1, "file.txt").CreateLink(dir / "empty");
    EXPECT_EQ(CSymlinkData::FromPath(dir / "empty"), CSymlinkData(1, "file.txt"));
}

TEST_F(LocalLinks, CreateLinkLeavesFilesAndFullDirectories) {
    for (const std::string& path : {dir / "file.txt", dir / "sub"}) {
        const std::string text = iotest::FailureOf([&] { CSymlinkData(1, "x").CreateLink(path); });
        EXPECT_NE(text.find("--tr:CSymlinkData: Failed to create symbolic link [" + path + "]."),
                  std::string::npos)
            << text;
        EXPECT_FALSE(std::filesystem::is_symlink(path)) << path;
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "file.txt"), "content");
    EXPECT_EQ(testsupport::ReadFile(dir / "sub/inner.txt"), "inner");
}

// Renames a file of another user over one path when the file layer looks at it, once.
class RenameAtTheLook : public posix::CRealSysCalls {
public:
    std::string path;
    std::string replacement;

    int lstat(const char* name, struct stat* st) override {
        if (!replacement.empty() && path == name) {
            if (::rename(replacement.c_str(), name) != 0) ADD_FAILURE() << std::strerror(errno);
            replacement.clear();
        }
        return posix::CRealSysCalls::lstat(name, st);
    }
};

// The old link goes only once it is checked: a file renamed over the path between the look at the
// link and its removal stays, and no link is made in its place.
TEST_F(LocalLinks, CreateLinkNeverRemovesAFileRenamedOverTheOldLink) {
    const std::string path = Ln("file.txt", "replace-me");
    RenameAtTheLook calls;
    calls.path = path;
    calls.replacement = dir.WriteFile("other.txt", "another user's file");
    std::string text;
    {
        posix::CScopedSysCalls installed(calls);
        text = iotest::FailureOf([&] { CSymlinkData(1, "sub").CreateLink(path); });
    }
    EXPECT_NE(text.find("Another entry took the place of the link at [" + path + "] while it was removed"),
              std::string::npos)
        << text;
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(testsupport::ReadFile(path), "another user's file");
}

TEST_F(LocalLinks, CreateLinkRefusesRecordsItCannotMake) {
    const std::string path = Ln("file.txt", "keep");
    logging::log_capture_t log;
    try {
        CSymlinkData().CreateLink(path);
        ADD_FAILURE() << "an invalid record was created";
    } catch (const exc::COrselInternalError& e) {
        EXPECT_EQ(e.GetMessageParts().at(0).text, "Symlink data is not valid");
    }
    for (const int32_t type : {3, 4, 9}) {
        const std::string text = iotest::FailureOf([&] { CSymlinkData(type, 0u, {'r'}).CreateLink(path); });
        EXPECT_EQ(text.substr(0, text.find('\n')), "Unsupported symlink type: " + std::to_string(type));
    }
    EXPECT_EQ(ReadLink(path), "file.txt\n");  // the link found there stays
}

}  // namespace
