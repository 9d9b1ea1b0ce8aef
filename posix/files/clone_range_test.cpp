#include "posix/files/clone_range.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/exc/errno_exc.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

// On a file system that shares extents (cp --reflink=always works there), the cloned range reads
// as the source's bytes at their new place.
TEST(CloneFileRange, SharesARangeWhereExtentsCanBeShared) {
    testsupport::TempDir dir("zu_clone");
    const long block = 65536;  // a multiple of every block size a reflinking file system uses
    std::string data;
    for (long i = 0; i < 3 * block; ++i)
        data += static_cast<char>('a' + (i / 4096) % 26);
    const std::string source = dir.WriteFile("source", data);
    const auto probe = testsupport::RunCommand({"cp", "--reflink=always", source, dir / "probe"});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "the temporary folder's file system cannot share extents: " << probe.err;

    const std::string target = dir.WriteFile("target", std::string(3 * block, 't'));
    const int sourceFd = ::open(source.c_str(), O_RDONLY);
    const int targetFd = ::open(target.c_str(), O_RDWR);
    ASSERT_GE(sourceFd, 0);
    ASSERT_GE(targetFd, 0);
    EXPECT_NO_THROW(posix::CloneFileRange(targetFd, 2 * block, sourceFd, block, block));
    ::close(sourceFd);
    ::close(targetFd);
    EXPECT_EQ(testsupport::ReadFile(target), std::string(2 * block, 't') + data.substr(block, block));
}

}  // namespace
