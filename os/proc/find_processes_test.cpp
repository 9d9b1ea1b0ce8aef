#include "os/proc/find_processes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "logging/log_capture.h"
#include "os/proc/proc_root.h"
#include "os/proc/testing/proc_test_support.h"
#include "posix/files/link_paths.h"
#include "tests/support/temp_dir.h"

namespace {

using proctest::Pids;

using posix::proc::FindProcesses;
using posix::proc::process_info_ptr_t;

const posix::proc::SProcessInfo* WithPid(const std::vector<process_info_ptr_t>& found, int pid) {
    for (const process_info_ptr_t& info : found)
        if (info->pid == pid) return info.get();
    return nullptr;
}

TEST(FindProcesses, FixtureTree) {
    testsupport::TempDir dir("zu_find");
    const std::string program = dir.WriteFile("bin/prog", "");
    const std::string root = dir / "proc";
    const auto process = [&](const std::string& name, const std::string& cmdline, const std::string& exe) {
        std::filesystem::create_directories(root + "/" + name);
        if (!cmdline.empty()) dir.WriteFile("proc/" + name + "/cmdline", cmdline);
        if (!exe.empty()) std::filesystem::create_symlink(exe, root + "/" + name + "/exe");
    };
    process("12", std::string("prog\0--flag\0", 12), program);
    process("fb", std::string("prog\0", 5), program);  // a hexadecimal name is no process id
    process("14", std::string("/usr/lib/other\0", 15), program);
    process("15", std::string("other\0", 6), "exe");  // a link that loops cannot be read
    process("16", "", "");                            // ended while the walk ran: nothing left
    process("17", std::string("prog\0", 5), dir / "bin/gone");
    dir.WriteFile("proc/18", "not a directory");
    posix::proc::CScopedProcRoot scoped(root);

    logging::log_capture_t capture;
    const struct {
        std::string name;
        std::vector<int> pids;
    } cases[] = {
        {"prog", {12, 14}},                  // 12: first argument; 14: the executable's file name
        {"/somewhere/else/prog", {12, 14}},  // the same file names
        {program, {12, 14}},                 // 14: the executable itself
        {"Prog", {}},                        // letter case counts
        {"other", {14}},                     // 14's first argument has the file name; 15 cannot be read
    };
    for (const auto& c : cases) {
        std::vector<int> pids = Pids(FindProcesses(c.name));
        std::sort(pids.begin(), pids.end());
        EXPECT_EQ(pids, c.pids) << c.name;
    }
    const auto found = FindProcesses(program);
    ASSERT_NE(WithPid(found, 14), nullptr);
    EXPECT_EQ(WithPid(found, 14)->executable, program);
    EXPECT_EQ(WithPid(found, 14)->commandLine, std::vector<std::string>{"/usr/lib/other"});
    ASSERT_NE(WithPid(found, 12), nullptr);
    EXPECT_EQ(WithPid(found, 12)->commandLine, (std::vector<std::string>{"prog", "--flag"}));

    // Every search reaches 15's looping link and reports it; nothing else is reported.
    const std::string text = capture.GetText();
    const std::string failure = "Failed to read process information at " + root + "/15";
    size_t reported = 0;
    for (size_t at = text.find(failure); at != std::string::npos; at = text.find(failure, at + 1))
        ++reported;
    EXPECT_EQ(reported, std::size(cases) + 1) << text;
    EXPECT_EQ(text.find(root + "/16"), std::string::npos) << text;
    EXPECT_EQ(text.find(root + "/17"), std::string::npos) << text;
}

TEST(FindProcesses, MissingRootThrows) {
    testsupport::TempDir dir("zu_find");
    posix::proc::CScopedProcRoot scoped(dir / "none");
    try {
        FindProcesses("prog");
        FAIL() << "walked a missing /proc";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to iterate /proc. File system error: "),
                  std::string::npos)
            << e.what();
    }
}

// Copies of cat: started through another folder, and through a link of another name.
TEST(FindProcesses, ProgramsByFileNameAndByExecutable) {
    testsupport::TempDir dir("zu_find");
    const std::string base = posix::RealPath(dir.Path().string());
    const std::string cat = posix::RealPath("/bin/cat");
    std::filesystem::create_directories(base + "/a");
    std::filesystem::create_directories(base + "/b");
    std::filesystem::create_directories(base + "/link");
    const std::string searched = base + "/a/zu_cat";
    const std::string other = base + "/b/zu_cat";
    const std::string link = base + "/link/other_name";
    std::filesystem::copy_file(cat, searched);
    std::filesystem::copy_file(cat, other);
    std::filesystem::create_symlink(searched, link);

    proctest::CPipedProgram byName({other});
    proctest::CPipedProgram byLink({link});
    ASSERT_TRUE(byName.Echo());
    ASSERT_TRUE(byLink.Echo());

    const auto found = FindProcesses(searched);
    ASSERT_NE(WithPid(found, byName.Pid()), nullptr);
    EXPECT_EQ(WithPid(found, byName.Pid())->executable, other);
    EXPECT_EQ(WithPid(found, byName.Pid())->commandLine, std::vector<std::string>{other});
    ASSERT_NE(WithPid(found, byLink.Pid()), nullptr);
    EXPECT_EQ(WithPid(found, byLink.Pid())->executable, searched);
    EXPECT_EQ(WithPid(found, byLink.Pid())->commandLine, std::vector<std::string>{link});
    EXPECT_EQ(found.size(), 2u);
}

// A process that has ended but is not yet reaped still has its /proc entry, with nothing to read.
TEST(FindProcesses, EndedProcessIsSkippedQuietly) {
    const std::string self = posix::ReadLink("/proc/self/exe");
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);

    logging::log_capture_t capture;
    const auto found = FindProcesses(self);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(WithPid(found, ::getpid()), nullptr);
    EXPECT_EQ(WithPid(found, child), nullptr);
    // Other processes of the machine may be unreadable and reported; the ended one is not.
    EXPECT_EQ(capture.GetText().find("/proc/" + std::to_string(child) + "\n"), std::string::npos)
        << capture.GetText();
}

}  // namespace
