/*
 * Checks the text, the stored number and the copies of errno_exc_t, and that building one leaves
 * errno alone. Expected system texts come from strerror, so the tests don't depend on the wording
 * of the C library, apart from the one for unknown numbers.
 */
#include "core/exc/errno_exc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using posix::errno_exc_t;

TEST(ErrnoExcTest, SystemTextComesBeforeTheMessage) {
    // Copied into a string because a later strerror call may overwrite the text it points to.
    const std::string einval = std::strerror(EINVAL);
    struct Case {
        errno_exc_t exc;
        std::string what;
    };
    // The "%2 then %1" case shows that placeholders are filled by number, not by position.
    const Case cases[] = {
        {errno_exc_t("sem_post failed.", EINVAL), einval + "\nsem_post failed."},
        {errno_exc_t(EINVAL), einval},
        {errno_exc_t("Failed to lock file [%1].", "/tmp/a b", EINVAL),
         einval + "\nFailed to lock file [/tmp/a b]."},
        {errno_exc_t("%2 then %1", "one", "two", EINVAL), einval + "\ntwo then one"},
        {errno_exc_t("%1 %2 %3", "a", "b", "c", EINVAL), einval + "\na b c"},
        // A placeholder without its text stays as written.
        {errno_exc_t("copy %1 to %2", "src", EINVAL), einval + "\ncopy src to %2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.what, c.exc.what());
        EXPECT_EQ(EINVAL, c.exc.GetErrno());
    }
}

TEST(ErrnoExcTest, BuildingKeepsErrno) {
    // errno and the number passed in differ on purpose: the text must come from EBADF while errno
    // stays ENOSPC. With equal values, a constructor that read errno itself would go unnoticed.
    errno = ENOSPC;
    const errno_exc_t first("flock() call has failed.", EBADF);
    const errno_exc_t second("%1", "x", EBADF);
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(std::string(std::strerror(EBADF)) + "\nflock() call has failed.", first.what());
}

TEST(ErrnoExcTest, CloneAndThrowKeepTypeNumberAndText) {
    const errno_exc_t original("mmap failed.", ENOMEM);
    // The clone is held by a base pointer, so the handler below matches only if both Clone and
    // Throw keep the derived type.
    const boost::shared_ptr<exc::exc_base_t> clone = original.Clone();
    try {
        clone->Throw();
    } catch (const errno_exc_t& e) {
        EXPECT_EQ(ENOMEM, e.GetErrno());
        EXPECT_STREQ(original.what(), e.what());
        return;
    }
    FAIL() << "the clone was not thrown as errno_exc_t";
}

TEST(ErrnoExcTest, ErrnoTextOfUnknownNumbers) {
    EXPECT_EQ(std::strerror(ENOENT), posix::GetErrnoText(ENOENT));
    // glibc has a text for every number ("Unknown error N"); the fallback never shows there.
    EXPECT_EQ("Unknown error 100000", posix::GetErrnoText(100000));
}

}  // namespace
