#include "logging/files/log_rotation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "core/exc/errno_exc.h"
#include "logging/files/posix_log_file.h"
#include "logging/files/testing/gzip_oracle.h"
#include "logging/receiver/stdout_log_file.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace {

namespace fs = std::filesystem;
using logging::SAgentLogLimits;

SAgentLogLimits Limits(uint64_t maxSize, int maxCount) {
    return SAgentLogLimits{true, maxSize, maxCount};
}

std::string RandomText(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string text(size, '\0');
    for (char& c : text)
        c = static_cast<char>(engine() & 0xff);
    return text;
}

boost::shared_ptr<logging::receiver::log_file_t> OpenLog(const std::string& path) {
    return boost::make_shared<posix::posix_log_file_t>(path);
}

TEST(LogRotation, AtTheLimitAndNotOneByteBefore) {
    testsupport::TempDir dir("rotate");
    const std::string path = dir / "agent.log";
    const std::string content = std::string(999, 'x');
    dir.WriteFile("agent.log", content);
    const auto log = OpenLog(path);
    EXPECT_FALSE(logging::RotateIfNeeded(log, Limits(1000, 10)));
    EXPECT_EQ(log->GetSize(), 999u);
    EXPECT_FALSE(fs::exists(path + ".gz"));

    log->Write("y");
    EXPECT_TRUE(logging::RotateIfNeeded(log, Limits(1000, 10)));
    EXPECT_EQ(log->GetSize(), 0u);
    EXPECT_EQ(testsupport::ReadFile(path), "");
    EXPECT_EQ(logging::testing::Gunzip(path + ".gz"), content + "y");
    struct stat st {};
    ASSERT_EQ(::stat((path + ".gz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // whatever the umask
    log->Write("next\n");
    EXPECT_EQ(testsupport::ReadFile(path), "next\n");
}

TEST(LogRotation, TheArchiveCountIsKeptAndTheOldestDropped) {
    struct Case {
        int maxCount;
        int rotations;
        std::vector<std::string> archives;  // newest first: name.log.gz, name.1.log.gz, ...
    };
    const Case cases[] = {
        {0, 3, {"content 3"}},
        {2, 3, {"content 3", "content 2", "content 1"}},
        {2, 5, {"content 5", "content 4", "content 3"}},
        {1000, 3, {"content 3", "content 2", "content 1"}},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir("rotate");
        const std::string path = dir / "name.log";
        const auto log = OpenLog(path);
        for (int i = 1; i <= c.rotations; ++i) {
            log->Write("content " + std::to_string(i));
            ASSERT_TRUE(logging::RotateIfNeeded(log, Limits(5, c.maxCount)));
        }
        std::vector<std::string> found;
        for (int age = 0; age <= c.maxCount + 1 && age < 10; ++age) {
            const std::string archive =
                age == 0 ? dir / "name.log.gz" : dir / ("name." + std::to_string(age) + ".log.gz");
            if (fs::exists(archive)) found.push_back(logging::testing::Gunzip(archive));
        }
        EXPECT_EQ(found, c.archives) << "count " << c.maxCount << ", rotations " << c.rotations;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path()))
            ++files;
        EXPECT_EQ(files, c.archives.size() + 1) << "count " << c.maxCount;
    }
}

TEST(LogRotation, NoLimitOrNoSizeNoRotation) {
    testsupport::TempDir dir("rotate");
    const std::string path = dir / "big.log";
    dir.WriteFile("big.log", std::string(100000, 'b'));
    EXPECT_FALSE(logging::RotateIfNeeded(OpenLog(path), Limits(0, 10)));
    EXPECT_FALSE(fs::exists(path + ".gz"));

    std::FILE* out = std::tmpfile();
    {
        const auto console = boost::make_shared<logging::receiver::stdout_log_file_t>(out);
        EXPECT_FALSE(logging::RotateIfNeeded(console, Limits(1, 10)));
    }
    std::fclose(out);
}

TEST(LogRotation, ArchivesThatCannotBeAgedLeaveEverythingAsItWas) {
    testsupport::TempDir dir("rotate");
    const std::string path = dir / "name.log";
    dir.WriteFile("name.log", "the log\n");
    dir.WriteFile("name.log.gz", "newest archive");
    dir.WriteFile("name.1.log.gz", "older archive");
    dir.WriteFile("name.2.log.gz/blocker", "a folder where the oldest archive would be dropped");
    const auto log = OpenLog(path);
    try {
        logging::RotateIfNeeded(log, Limits(5, 2));
        FAIL() << "rotated";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("--tr:Unable to validate log size limit. Log path: [" + path + "]."),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Cannot age file. File path: [" + path +
                            ".gz]. Extension: [.log.gz]. Ages limit: [2]."),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(testsupport::ReadFile(path), "the log\n");
    EXPECT_EQ(testsupport::ReadFile(dir / "name.log.gz"), "newest archive");
    EXPECT_EQ(testsupport::ReadFile(dir / "name.1.log.gz"), "older archive");
}

// In a child process: files may not grow beyond 64 KiB there, so the archive of a 1 MiB log of
// random bytes breaks off part-way. Exits 0 when everything was left as it should be.
void CompressBeyondTheFileSizeLimit(const std::string& dirPath) {
    const std::string path = dirPath + "/name.log";
    const std::string content = RandomText(1 << 20, 5);
    const auto log = OpenLog(path);
    log->Write(content);
    {
        std::FILE* old = std::fopen((path + ".gz").c_str(), "w");
        std::fputs("previous archive", old);
        std::fclose(old);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65536, 65536};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    bool failed = false;
    try {
        logging::RotateIfNeeded(log, Limits(1000, 3));
    } catch (const std::exception& e) {
        failed = std::string(e.what()).find("Unable to validate log size limit") != std::string::npos;
    }
    if (!failed) ::_exit(11);
    if (log->GetSize() != content.size()) ::_exit(12);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::string back(content.size(), '\0');
    const bool same = std::fread(back.data(), 1, back.size(), in) == back.size() && back == content;
    std::fclose(in);
    if (!same) ::_exit(13);
    if (fs::exists(path + ".gz")) ::_exit(14);  // the broken archive is gone
    std::FILE* aged = std::fopen((dirPath + "/name.1.log.gz").c_str(), "r");
    if (aged == nullptr) ::_exit(15);
    char text[64] = {};
    const bool read = std::fgets(text, sizeof(text), aged) != nullptr;
    std::fclose(aged);
    if (!read) ::_exit(17);
    if (std::string(text) != "previous archive") ::_exit(16);
    ::_exit(0);
}

TEST(LogRotationDeathTest, ShortArchiveWriteLeavesTheLogAsItWas) {
    testsupport::TempDir dir("rotate");
    EXPECT_EXIT(CompressBeyondTheFileSizeLimit(dir.Path().string()), ::testing::ExitedWithCode(0), "");
    // A second attempt later does not push the older archives out again.
    const auto log = OpenLog(dir / "name.log");
    EXPECT_TRUE(logging::RotateIfNeeded(log, Limits(1000, 3)));
    EXPECT_EQ(logging::testing::Gunzip(dir / "name.log.gz").size(), std::size_t(1) << 20);
    EXPECT_EQ(testsupport::ReadFile(dir / "name.1.log.gz"), "previous archive");
    EXPECT_FALSE(fs::exists(dir / "name.2.log.gz"));
}

TEST(LogRotation, PlantedSymbolicLinkAtTheArchiveNameIsNeverFollowed) {
    testsupport::TempDir dir("rotate");
    const std::string target = dir.WriteFile("precious", "not a log archive\n");
    const std::string archive = dir / "name.log.gz";
    fs::create_symlink(target, archive);
    // Creating the archive there is refused outright.
    try {
        logging::CreateArchiveFile(archive);
        FAIL() << "created through the link";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), EEXIST);
        EXPECT_NE(std::string(e.what()).find("Cannot create a log file."), std::string::npos);
    }
    const std::string dangling = dir / "dangling.gz";
    fs::create_symlink(dir / "would-be-created", dangling);
    EXPECT_THROW(logging::CreateArchiveFile(dangling), posix::errno_exc_t);
    EXPECT_FALSE(fs::exists(dir / "would-be-created"));

    // A rotation moves the link aside like an old archive and writes a file of its own.
    const auto log = OpenLog(dir / "name.log");
    log->Write("log content\n");
    EXPECT_TRUE(logging::RotateIfNeeded(log, Limits(5, 3)));
    EXPECT_EQ(testsupport::ReadFile(target), "not a log archive\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(archive)));
    EXPECT_EQ(logging::testing::Gunzip(archive), "log content\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "name.1.log.gz")));
}

// A log whose compression puts another file at the archive's path and then fails: the rotation
// takes back only the archive it made, never what stands at the path by then.
class CReplacingLog : public logging::receiver::log_file_t {
public:
    CReplacingLog(std::string path, std::string other) : m_path(std::move(path)), m_other(std::move(other)) {}
    void Write(const std::string&) override {}
    const std::string& GetPath() const override { return m_path; }
    const std::string& GetEol() const override { return m_eol; }
    std::uint64_t GetSize() override { return 100; }
    void Compress(const boost::shared_ptr<util::zip_writer_t>&) override {
        fs::rename(m_other, m_path + ".gz");
        throw std::runtime_error("the log could not be read");
    }

private:
    std::string m_path;
    std::string m_other;
    std::string m_eol = "\n";
};

TEST(LogRotation, AFailedArchiveTakesBackOnlyItsOwnFile) {
    testsupport::TempDir dir("rotate");
    const std::string other = dir.WriteFile("other", "another file");
    const auto log = boost::make_shared<CReplacingLog>(dir / "name.log", other);
    EXPECT_THROW(logging::RotateIfNeeded(log, Limits(5, 3)), std::exception);
    EXPECT_EQ(testsupport::ReadFile(dir / "name.log.gz"), "another file");
}

TEST(LogRotation, NoThrowFormDropsFailures) {
    testsupport::TempDir dir("rotate");
    lin::SetAgentConfigPath(dir.WriteFile("config", "AgentMaxLogSize=1\nAgentMaxLogCount=0\n"));
    dir.WriteFile("name.log", "x");
    dir.WriteFile("name.log.gz/blocker", "");
    const auto log = OpenLog(dir / "name.log");
    EXPECT_THROW(logging::RotateIfNeeded(log), std::exception);
    EXPECT_NO_THROW(logging::RotateIfNeededNoThrow(log));
    EXPECT_EQ(testsupport::ReadFile(dir / "name.log"), "x");
    lin::SetAgentConfigPath("");
}

}  // namespace
