/*
 * Exercises the free-space checks against two substitutes: a shell script in place of the
 * datastore tool, whose printed report decides the outcome, and a private tmpfs whose free bytes
 * Python measures separately. The datastore tests call CheckFreeSpace or CheckVmfsFreeSpace, which
 * run the script, and then read back the arguments it recorded. The tool path is shared by the
 * whole process, so the fixture swaps it in before each test and puts the old one back afterwards.
 */
#include "os/paths/free_space.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/failure_lines.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FailureLines;

// The prefix needs both its leading and its closing slash, so "vmfs/volumes/ds1" and
// "/vmfs/volumesX/ds1" are ordinary paths, while the bare prefix matches and is its own root. The
// root keeps the letter case of the input.
TEST(FreeSpaceTest, VmfsPathsAndTheirVolumeRoots) {
    const struct {
        std::string path;
        bool vmfs;
        std::string root;
    } cases[] = {
        {"/vmfs/volumes/ds1/vm/disk.vmdk", true, "/vmfs/volumes/ds1"},
        {"/VMFS/Volumes/ds1", true, "/VMFS/Volumes/ds1"},
        {"/vmfs/volumes/", true, "/vmfs/volumes/"},
        {"/vmfs/volumes/ds1\\vm\\disk", true, "/vmfs/volumes/ds1"},
        {"/vmfs/volume", false, "<untouched>"},
        {"/vmfs/volumesX/ds1", false, "<untouched>"},
        {"vmfs/volumes/ds1", false, "<untouched>"},
    };
    for (const auto& c : cases) {
        // The marker is no possible root, so a false result that still wrote to the output would
        // show.
        std::string root = "<untouched>";
        EXPECT_EQ(util::IsVmfsPath(c.path, root), c.vmfs) << c.path;
        EXPECT_EQ(root, c.root) << c.path;
    }
}

// A stand-in for the datastore tool: prints a report with the given available bytes and keeps
// its arguments, one a line, in "args" beside it.
class VmfsToolTest : public ::testing::Test {
protected:
    // Only the path is set here; the script appears when a test calls WriteTool, so a test that
    // skips that call runs with a missing tool.
    void SetUp() override { m_previous = util::SetVmfsToolPath(m_dir / "vmkfstools"); }
    void TearDown() override { util::SetVmfsToolPath(m_previous); }

    // The report must end with a newline, or the closing END would join its last line and the
    // here-document would not stop there. The quoted 'END' keeps the shell from expanding anything
    // in the report, and the quoted "$@" keeps an argument with spaces whole.
    void WriteTool(const std::string& report) {
        const std::string tool =
            m_dir.WriteFile("vmkfstools", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_dir / "args" +
                                              "'\ncat <<'END'\n" + report + "END\n");
        ::chmod(tool.c_str(), 0755);
    }
    // The count is passed as text so that a test can give a number that no 64-bit integer holds.
    static std::string Report(const std::string& available) {
        return "VMFS-6.82 (Raw Major Version: 24) file system spanning 1 partitions.\n"
               "File system label (if any): datastore1\n"
               "Mode: public\n"
               "Capacity 10000 (10 file blocks * 1000), " +
               available + " (6 blocks) avail, max supported file size 1000\n";
    }
    std::string Arguments() const { return testsupport::ReadFile(m_dir / "args"); }

    testsupport::TempDir m_dir;
    std::string m_previous;
};

// The limit is inclusive: 6000 available bytes satisfy a request for 6000 and fail one for 6001. A
// count of 23 digits still counts as enough, and a blank label fails like a missing label line.
TEST_F(VmfsToolTest, AvailableBytesDecide) {
    const struct {
        std::string report;
        uint64_t required;
        std::string failure;
    } cases[] = {
        {Report("6000"), 6000, testsupport::kNoFailure},
        {Report("6000"), 6001,
         "Insufficient disk space. VMFS volume [/vmfs/volumes/ds1]. Requested space: [6,001]."},
        {Report("99999999999999999999999"), 1048577, testsupport::kNoFailure},
        // The regular expression's choices: the last ", " that is followed by a count and "avail".
        {"File system label (if any): ds\nCapacity 1 (a, b), 7000 (c) avail, max 5 (d)\n", 7000,
         testsupport::kNoFailure},
        {"File system label (if any): ds\nCapacity 1 (a, b), 7000 (c) avail, max 5 (d)\n", 7001,
         "Insufficient disk space. VMFS volume [/vmfs/volumes/ds1]. Requested space: [7,001]."},
        {"File system label (if any):   \nCapacity 1 (a), 7000 (c) avail\n", 1,
         "Insufficient disk space. VMFS volume [/vmfs/volumes/ds1]. Requested space: [1]."},
        {"File system label (if any): datastore1\n", 1,
         "Insufficient disk space. VMFS volume [/vmfs/volumes/ds1]. Requested space: [1]."},
        {"Capacity 10000 (10 file blocks * 1000), 6000 (6 blocks) avail\n", 1,
         "Insufficient disk space. VMFS volume [/vmfs/volumes/ds1]. Requested space: [1]."},
    };
    for (const auto& c : cases) {
        WriteTool(c.report);
        EXPECT_EQ(FailureLines([&] { util::CheckFreeSpace("/vmfs/volumes/ds1/vm", c.required); }, ""),
                  c.failure)
            << c.report;
        // The folder lies below the volume, yet the tool gets only the root, cut from the path
        // beforehand. The script truncates "args" on each run, so this is the current case's call.
        EXPECT_EQ(Arguments(), "-P\n/vmfs/volumes/ds1\n");
    }
}

TEST_F(VmfsToolTest, MissingToolMeansNoSpace) {
    EXPECT_EQ(FailureLines([&] { util::CheckFreeSpace("/vmfs/volumes/ds1", 1); }, ""),
              "Insufficient disk space. VMFS volume [/vmfs/volumes/ds1]. Requested space: [1].");
    // Zero bytes fail too: without a report there is no count that could satisfy even an empty
    // request.
    EXPECT_FALSE(util::CheckVmfsFreeSpace("/vmfs/volumes/ds1", 0));
}

// Each name would create "made" if a shell parsed it: by closing double or single quotes, through
// backquotes, or as a second command after the semicolon.
TEST_F(VmfsToolTest, VolumeNamesNeverRunCommands) {
    WriteTool(Report("6000"));
    // Relative names: a shell would create the file in the working folder, the test's own here.
    const auto previousFolder = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
    for (const std::string name :
         {"ds\"$(touch made)\"", "ds'$(touch made)'", "ds`touch made`", "ds;touch made"}) {
        const std::string root = "/vmfs/volumes/" + name;
        EXPECT_TRUE(util::CheckVmfsFreeSpace(root, 1)) << name;
        EXPECT_EQ(Arguments(), "-P\n" + root + "\n");
        EXPECT_FALSE(std::filesystem::exists(m_dir / "made")) << name;
    }
    // The working folder belongs to the whole process, so later tests would otherwise resolve
    // relative names inside this test's folder.
    std::filesystem::current_path(previousFolder);
}

class FreeSpaceOnTmpfs : public testsupport::PrivateTmpfsTest {};

// The file makes the available space differ from the size of the whole file system, and its stream
// is closed before anything is measured. Nothing may write to the mount between Python's reading
// and the calls below, since the comparison is exact to the byte.
TEST_F(FreeSpaceOnTmpfs, ExactlyTheAvailableBytesPass) {
    { std::ofstream(m_mountPoint + "/some") << std::string(10000, 'x'); }
    // The available bytes, and the two numbers of the failure text grouped by Python's "," format.
    const auto python = testsupport::RunPython(
        "import os, sys\n"
        "s = os.statvfs(sys.argv[1]); n = s.f_bavail * s.f_frsize\n"
        "print(n); print(f'{n + 1:,}'); print(f'{n:,}')",
        {m_mountPoint});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    std::istringstream lines(python.out);
    std::string count, groupedAbove, grouped;
    lines >> count >> groupedAbove >> grouped;
    // No "file.bin" exists; only the folder before the last separator is measured.
    const uint64_t available = util::GetFreeSpace(m_mountPoint + "/file.bin");
    EXPECT_EQ(std::to_string(available), count);
    EXPECT_GT(available, 0u);

    const std::string folder = m_mountPoint + "/";
    EXPECT_NO_THROW(util::CheckFreeSpace(folder, available));
    EXPECT_EQ(FailureLines([&] { util::CheckFreeSpace(folder, available + 1); }, ""),
              "Insufficient disk space. Folder: [" + folder + "]. Requested space: [" + groupedAbove +
                  "]. Available free space: [" + grouped + "].");
}

}  // namespace
