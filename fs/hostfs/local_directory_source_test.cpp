/*
 * Checks CLocalDirectorySource against Python's os.scandir, across a rename of the parent, and
 * with stat failures injected through a replaced system-call table. Listing drains a source into
 * sorted text, so the tests do not depend on the order in which the file system returns names.
 */
#include "fs/hostfs/local_directory_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "posix/files/sys_calls.h"
#include "tests/support/failure_lines.h"
#include "tests/support/python_oracle.h"
#include "tests/support/temp_dir.h"

namespace fslib {
namespace {

// "name|type|size" per entry, sorted: type d for directories, l for links, f for files.
std::string Listing(IDirectoryEnumSource& source, size_t batch) {
    // Keyed by name, which sorts the lines and merges all batches.
    std::map<std::string, std::string> lines;
    // An empty batch is the end signal, so Fetch must not return one while entries remain.
    for (auto entries = source.Fetch(batch); !entries.empty(); entries = source.Fetch(batch)) {
        EXPECT_LE(entries.size(), batch);
        for (const util::CFileInfo& e : entries) {
            // IsDirectory is asked first, so a link reported as a directory would show up as "d"
            // and fail the comparison.
            const char* type = e.IsDirectory() ? "d" : e.IsSymLink() ? "l" : "f";
            lines[e.Name.value] =
                e.Name.value + "|" + type + "|" + (e.IsDirectory() ? "" : std::to_string(e.Size.value));
        }
    }
    std::string text;
    for (const auto& [name, line] : lines)
        text += line + "\n";
    return text;
}

// Prints the same line format as Listing. Links are not followed for the kind or the size, and
// directory sizes are left blank because they depend on the file system.
const char* const kScandirOracle = R"PY(
import os, sys
lines = []
for e in os.scandir(sys.argv[1]):
    kind = 'd' if e.is_dir(follow_symlinks=False) else 'l' if e.is_symlink() else 'f'
    size = '' if kind == 'd' else str(e.stat(follow_symlinks=False).st_size)
    lines.append('%s|%s|%s' % (e.name, kind, size))
for line in sorted(lines):
    print(line)
)PY";

TEST(LocalDirectorySource, ListsInBatchesAsScandirSees) {
    testsupport::TempDir dir("localsrc");
    // Sizes run from 0 to 600 bytes in steps of 100, so each file can be told apart by its size.
    for (int i = 0; i < 7; ++i)
        dir.WriteFile("root/file " + std::to_string(i), std::string(static_cast<size_t>(i * 100), 'x'));
    std::filesystem::create_directories(dir / "root/sub dir/inner");
    std::filesystem::create_symlink(dir / "root/sub dir", dir / "root/link to dir");
    const std::string root = dir / "root";
    std::string expected;
    // Nine lines: seven files, "sub dir" and the link. The directory "inner" lies one level deeper
    // and must not appear.
    for (const std::string& line : testsupport::PythonOracle(kScandirOracle, "", 9, {root}))
        expected += line + "\n";
    // One entry at a time, a size that divides the nine entries evenly so the last full batch is
    // followed by an empty one, and a size larger than the directory.
    for (const size_t batch : {size_t{1}, size_t{3}, size_t{100000}}) {
        SCOPED_TRACE(batch);
        CLocalDirectorySource source(root);
        EXPECT_EQ(Listing(source, batch), expected);
        EXPECT_TRUE(source.Fetch(batch).empty());  // exhausted stays exhausted
    }
    CLocalDirectorySource source(root);
    EXPECT_EQ(source.GetPath(), root);
    EXPECT_EQ(source.GetSeparator(), "/");
    EXPECT_EQ(source.NormalizeMask(L"Docs\\*.TXT"), L"Docs\\*.TXT");
}

TEST(LocalDirectorySource, SubdirectoriesOpenRelativeToTheirParent) {
    testsupport::TempDir dir("localsub");
    dir.WriteFile("old/child/f", "abc");
    // Must be opened before the rename, since the test is about a descriptor that outlives the
    // path.
    auto parent = boost::make_shared<CLocalDirectorySource>(dir / "old");
    // The parent's descriptor still names the directory after the rename; its path does not.
    std::filesystem::rename(dir / "old", dir / "new");
    const auto child = parent->OpenSubdirectory("child");
    // The path is text composed from the parent's old path; it is not looked up again.
    EXPECT_EQ(child->GetPath(), dir / "old/child");
    EXPECT_EQ(Listing(*child, 10), "f|f|3\n");
    EXPECT_EQ(testsupport::FailureLines([&] { parent->OpenSubdirectory("missing"); }, "-"),
              std::string(std::strerror(ENOENT)) + "\nopen 'missing' failed.");
    // Opening by the old path fails, which shows that the child above was reached through the
    // descriptor.
    EXPECT_NE(
        testsupport::FailureLines([&] { CLocalDirectorySource(dir / "old"); }, "-").find("Dirent opendir("),
        std::string::npos);
}

// An entry removed between the listing and its stat is left out; another stat failure fails the
// fetch with the entry's path.
class StatFailures : public posix::CRealSysCalls {
public:
    // Compares bare names, because the source passes entry names relative to its descriptor. The
    // comma expression sets errno and then returns -1, as a failing system call would.
    int statx(int dirFd, const char* path, int flags, unsigned int mask, struct statx* buf) override {
        if (std::strcmp(path, "gone") == 0) return errno = ENOENT, -1;
        if (std::strcmp(path, "locked") == 0) return errno = EACCES, -1;
        return posix::CRealSysCalls::statx(dirFd, path, flags, mask, buf);
    }
};

TEST(LocalDirectorySource, EntriesThatVanishOrCannotBeStatted) {
    testsupport::TempDir dir("localstat");
    dir.WriteFile("a/gone", "");
    dir.WriteFile("a/kept", "12");
    dir.WriteFile("b/locked", "");
    // Declared before scoped, so it is destroyed after the scope that uses it.
    StatFailures calls;
    const posix::CScopedSysCalls scoped(calls);
    CLocalDirectorySource a(dir / "a");
    EXPECT_EQ(Listing(a, 10), "kept|f|2\n");
    CLocalDirectorySource b(dir / "b");
    EXPECT_EQ(testsupport::FailureLines([&] { b.Fetch(10); }, "-"),
              std::string(std::strerror(EACCES)) + "\nFailed to perform [stat] operation on the file '" +
                  (dir / "b") + "/locked'");
}

}  // namespace
}  // namespace fslib
