/*
 * Checks ReadLink and RealPath on real links in a temporary directory, comparing the narrow, str_t
 * and wide forms with each other, and then their failures. A substitute readlink stands in for the
 * one case that real links do not produce here, a target too long for every buffer.
 */
#include "posix/files/link_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

class LinkPathsTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir{"zu_links"};
};

TEST_F(LinkPathsTest, ReadLinkOfEveryLength) {
    // The lengths surround the first buffer of 256 bytes: 255 fits, 256 fills it and needs a
    // second round, 257 is cut at first. 1000 fits in the third buffer (1024) and 4095, the
    // longest target Linux accepts, in the fifth (4096).
    for (const size_t length : {1u, 255u, 256u, 257u, 1000u, 4095u}) {
        SCOPED_TRACE(length);
        // Nothing of this name needs to exist, because readlink returns the stored text without
        // following it.
        const std::string target(length, 't');
        const std::string link = m_dir / ("link" + std::to_string(length));
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(posix::ReadLink(link), target);
        EXPECT_EQ(posix::ReadLink(util::str_t(link)).GetUtf8String(), target);
        EXPECT_EQ(posix::ReadLink(util::str_t(link).GetUtf16String()), std::wstring(length, L't'));
    }
}

TEST_F(LinkPathsTest, ReadLinkFailures) {
    const std::string file = m_dir.WriteFile("file", "x");
    try {
        posix::ReadLink(file);
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        // The path exists but is no link, which readlink answers with EINVAL.
        EXPECT_EQ(e.GetErrno(), EINVAL);
        EXPECT_NE(std::string(e.what()).find("readlink(" + file + ") has failed."), std::string::npos);
    }

    // A target that never fits: eight attempts up to 32768 bytes, then a clear failure.
    struct endless_t : posixtest::CFaultSysCalls {
        std::vector<size_t> sizes;
        ssize_t readlink(const char*, char*, size_t size) override {
            sizes.push_back(size);
            // Claiming a full buffer every time looks like a cut target, so the loop keeps
            // doubling until its limit.
            return static_cast<ssize_t>(size);
        }
    } calls;
    posix::CScopedSysCalls installed(calls);
    try {
        posix::ReadLink(file);
        FAIL();
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to get symbolic link target path. Link: [" + file + "].");
    }
    EXPECT_EQ(calls.sizes, (std::vector<size_t>{256, 512, 1024, 2048, 4096, 8192, 16384, 32768}));
}

TEST_F(LinkPathsTest, RealPath) {
    ASSERT_EQ(::mkdir((m_dir / "real").c_str(), 0700), 0);
    const std::string file = m_dir.WriteFile("real/file", "x");
    ASSERT_EQ(::symlink((m_dir / "real").c_str(), (m_dir / "alias").c_str()), 0);
    // The expected value comes from RealPath too, as the temporary directory's own path may
    // contain links.
    const std::string canonical = posix::RealPath(file);
    // alias leads to real, the two dots go back up to the directory, and real/./file ends at the
    // same file.
    EXPECT_EQ(posix::RealPath(m_dir / "alias/../real/./file"), canonical);
    EXPECT_EQ(posix::RealPath(util::str_t(m_dir / "alias/file")).GetUtf8String(), canonical);
    EXPECT_EQ(posix::RealPath(util::str_t(m_dir / "alias/file").GetUtf16String()),
              util::str_t(canonical).GetUtf16String());

    const std::string missing = m_dir / "missing";
    try {
        posix::RealPath(missing);
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        // realpath needs the whole path to exist.
        EXPECT_EQ(e.GetErrno(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("realpath(" + missing + ") has failed."), std::string::npos);
    }
    try {
        posix::RealPath(util::str_t(missing).GetUtf16String());
        FAIL();
    } catch (const posix::errno_exc_t& e) {
        // The added trace must keep the exception's type and errno, so callers of the wide form
        // can still tell the cause.
        EXPECT_EQ(e.GetErrno(), ENOENT);
        EXPECT_NE(
            std::string(e.what()).find("Unable to get symbolic link real path, Link: [" + missing + "]."),
            std::string::npos)
            << e.what();
    }
}

}  // namespace
