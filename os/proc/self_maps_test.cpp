#include "os/proc/self_maps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sstream>

#include "os/proc/proc_root.h"
#include "posix/files/link_paths.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using posix::proc::SMapsEntry;

constexpr uint32_t kR = SMapsEntry::kReadable;
constexpr uint32_t kW = SMapsEntry::kWritable;
constexpr uint32_t kX = SMapsEntry::kExecutable;
constexpr uint32_t kS = SMapsEntry::kShared;

std::vector<SMapsEntry> Parse(const std::string& text) {
    std::istringstream lines(text);
    return posix::proc::ReadMaps(lines);
}

TEST(SelfMaps, FixtureLines) {
    const std::vector<SMapsEntry> entries = Parse(
        "00400000-00452000 r-xp 00000000 08:02 173521                     /usr/bin/daemon\n"
        "7f0b897ec000-7f0b898b0000 rw-p 00000000 00:00 0 \n"
        "7f0b898b0000-7f0b898b1000 ---p 00000000 00:00 0\n"
        "not a maps line\n"
        "7f0b898b1000-7f0b898b2000 rw-s\n"
        "7f0b898b2000-7f0b898b4000 rw-s 00002000 fd:1a 42                         /dev/shm/a b  c\n"
        "7ffd0000f000-7ffd00030000 rw-p 00000000 00:00 0                          [stack]\n"
        "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]");
    const std::vector<SMapsEntry> expected = {
        {0x400000, 0x452000, 0, makedev(8, 2), 173521, kR | kX, "/usr/bin/daemon"},
        {0x7f0b897ec000, 0x7f0b898b0000, 0, 0, 0, kR | kW, ""},
        {0x7f0b898b0000, 0x7f0b898b1000, 0, 0, 0, 0, ""},
        {0x7f0b898b2000, 0x7f0b898b4000, 0x2000, makedev(0xfd, 0x1a), 42, kR | kW | kS, "/dev/shm/a b  c"},
        {0x7ffd0000f000, 0x7ffd00030000, 0, 0, 0, kR | kW, "[stack]"},
        {0xffffffffff600000, 0xffffffffff601000, 0, 0, 0, kX, "[vsyscall]"},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(Parse("").empty());
}

TEST(SelfMaps, MissingFileGivesNothing) {
    testsupport::TempDir dir("zu_maps");
    posix::proc::CScopedProcRoot root(dir.Path().string());
    EXPECT_TRUE(posix::proc::ReadSelfMaps().empty());
}

// The entries as Python reads /proc/<pid>/maps, each line split at blanks into five fields and
// the rest.
std::vector<SMapsEntry> PythonMaps(pid_t pid) {
    const auto result = testsupport::RunPython(R"(
import os, sys
for line in open(f"/proc/{sys.argv[1]}/maps"):
    fields = line.rstrip("\n").split(None, 5)
    start, end = (int(x, 16) for x in fields[0].split("-"))
    major, minor = (int(x, 16) for x in fields[3].split(":"))
    bits = sum(bit for bit, c, on in ((1, 0, "r"), (2, 1, "w"), (4, 2, "x"), (8, 3, "s")) if fields[1][c] == on)
    path = fields[5] if len(fields) > 5 else ""
    print(start, end, int(fields[2], 16), os.makedev(major, minor), int(fields[4]), bits, path, sep="|")
)",
                                               {std::to_string(pid)});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<SMapsEntry> entries;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        SMapsEntry entry;
        char bar;
        std::istringstream fields(line);
        fields >> entry.start >> bar >> entry.end >> bar >> entry.offset >> bar >> entry.device >> bar >>
            entry.inode >> bar >> entry.permissions >> bar;
        std::getline(fields, entry.path);
        entries.push_back(entry);
    }
    return entries;
}

const SMapsEntry* Containing(const std::vector<SMapsEntry>& entries, const void* address) {
    const auto at = reinterpret_cast<uint64_t>(address);
    for (const SMapsEntry& entry : entries)
        if (entry.start <= at && at < entry.end) return &entry;
    return nullptr;
}

std::vector<SMapsEntry> FileMappings(const std::vector<SMapsEntry>& entries) {
    std::vector<SMapsEntry> files;
    for (const SMapsEntry& entry : entries)
        if (!entry.path.empty() && entry.path[0] == '/') files.push_back(entry);
    return files;
}

TEST(SelfMaps, OwnMappingsAgreeWithPython) {
    testsupport::TempDir dir("zu_maps");
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::string path = posix::RealPath(dir.WriteFile("mapped file", std::string(2 * page, 'm')));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    void* file = ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, page);
    ::close(fd);
    ASSERT_NE(file, MAP_FAILED);
    void* anonymous = ::mmap(nullptr, 3 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anonymous, MAP_FAILED);

    const std::vector<SMapsEntry> ours = posix::proc::ReadSelfMaps();
    const std::vector<SMapsEntry> python = PythonMaps(::getpid());

    const SMapsEntry* fileEntry = Containing(ours, file);
    ASSERT_NE(fileEntry, nullptr);
    EXPECT_EQ(*fileEntry,
              (SMapsEntry{reinterpret_cast<uint64_t>(file), reinterpret_cast<uint64_t>(file) + page,
                          static_cast<uint64_t>(page), st.st_dev, st.st_ino, kR | kS, path}));
    const SMapsEntry* anonymousEntry = Containing(ours, anonymous);
    ASSERT_NE(anonymousEntry, nullptr);
    EXPECT_EQ(anonymousEntry->path, "");
    EXPECT_EQ(anonymousEntry->inode, 0u);
    ASSERT_NE(Containing(python, anonymous), nullptr);
    EXPECT_EQ(*anonymousEntry, *Containing(python, anonymous));
    // Mapped files do not change between the two readings; anonymous memory may.
    EXPECT_EQ(FileMappings(ours), FileMappings(python));

    ::munmap(file, page);
    ::munmap(anonymous, 3 * page);
}

}  // namespace
