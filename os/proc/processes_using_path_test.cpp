#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "logging/log_capture.h"
#include "os/proc/find_processes.h"
#include "os/proc/testing/proc_test_support.h"
#include "posix/files/link_paths.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using posix::proc::FindProcessesUsingPath;
using proctest::FuserPids;

std::set<int> PidsUsing(const std::string& path) {
    std::set<int> pids;
    for (const auto& info : FindProcessesUsingPath(path))
        pids.insert(info->pid);
    return pids;
}

class ProcessesUsingPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_base = posix::RealPath(m_dir.Path().string());
        m_open = m_dir.WriteFile("open/file", "open");
        m_mapped = m_dir.WriteFile("mapped/file", std::string(4096, 'm'));
        m_folder = m_base + "/folder";
        std::filesystem::create_directories(m_folder + "/sub");
    }

    testsupport::TempDir m_dir{"zu_using"};
    std::string m_base;
    std::string m_open;
    std::string m_mapped;
    std::string m_folder;
};

TEST_F(ProcessesUsingPathTest, ChildrenAgreeWithFuser) {
    const std::string open = m_base + "/open/file";
    const std::string mapped = m_base + "/mapped/file";
    const std::string folder = m_folder;
    const std::string sub = m_folder + "/sub";
    proctest::CHeldChild opener([&open] { return ::open(open.c_str(), O_RDONLY) >= 0; });
    proctest::CHeldChild mapper([&mapped] {
        const int fd = ::open(mapped.c_str(), O_RDONLY);
        if (fd < 0) return false;
        const bool ok = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) != MAP_FAILED;
        ::close(fd);  // only the mapping uses the file now
        return ok;
    });
    proctest::CHeldChild inFolder([&folder] { return ::chdir(folder.c_str()) == 0; });
    proctest::CHeldChild below([&sub] { return ::chdir(sub.c_str()) == 0; });

    logging::log_capture_t capture;
    EXPECT_EQ(PidsUsing(open), std::set<int>{opener.Pid()});
    EXPECT_EQ(PidsUsing(open), FuserPids({open}));
    EXPECT_EQ(PidsUsing(mapped), std::set<int>{mapper.Pid()});
    EXPECT_EQ(PidsUsing(mapped), FuserPids({mapped}));
    // fuser counts only what is the folder itself; below it only the direct check holds.
    EXPECT_EQ(FuserPids({folder}), std::set<int>{inFolder.Pid()});
    EXPECT_EQ(PidsUsing(folder), (std::set<int>{inFolder.Pid(), below.Pid()}));
    EXPECT_EQ(PidsUsing(sub), std::set<int>{below.Pid()});
    // Names differ, canonical paths do not.
    EXPECT_EQ(PidsUsing(m_dir / "folder/./sub/../sub/"), std::set<int>{below.Pid()});
    // The records are those of the processes.
    const auto records = FindProcessesUsingPath(open);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->executable, posix::ReadLink("/proc/self/exe"));
    EXPECT_FALSE(records[0]->commandLine.empty());
    // Other processes of the machine may be unreadable and reported; the children are not.
    for (const pid_t pid : {opener.Pid(), mapper.Pid(), inFolder.Pid(), below.Pid()})
        EXPECT_EQ(capture.GetText().find("/proc/" + std::to_string(pid) + "\n"), std::string::npos)
            << capture.GetText();
}

TEST_F(ProcessesUsingPathTest, UnusedAndMissingPaths) {
    EXPECT_TRUE(FindProcessesUsingPath(m_base + "/open/file").empty());
    EXPECT_TRUE(FindProcessesUsingPath(m_folder).empty());
    EXPECT_TRUE(FindProcessesUsingPath(m_base + "/missing").empty());
    EXPECT_TRUE(FindProcessesUsingPath(m_base + "/open/file/below").empty());
}

}  // namespace
