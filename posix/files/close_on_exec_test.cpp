/*
 * Opens a file in a temporary folder through each of a table of open functions and asks the kernel
 * whether the descriptor it got closes on exec.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "posix/files/file_open_params.h"
#include "posix/files/new_file.h"
#include "posix/files/posix_file.h"
#include "tests/support/temp_dir.h"

namespace {

using posix::posix_file_ptr_t;
using posix::posix_file_t;
using posix::SFileOpenParams;

// No descriptor the file layer opens reaches a child: every way of opening gives one that closes
// on exec.
TEST(CloseOnExec, EveryOpenOfTheFileLayer) {
    testsupport::TempDir dir("cloexec");
    const std::string existing = dir.WriteFile("existing", "data");
    // Each creating case gets a name of its own, so none finds a file that an earlier case made.
    const auto at = [&](const char* name) { return util::str_t(dir / name); };
    SFileOpenParams params;
    params.disposition = SFileOpenParams::kOpenAlways;
    params.access = SFileOpenParams::kAccessRead | SFileOpenParams::kAccessWrite;
    struct Case {
        const char* name;
        std::function<posix_file_ptr_t()> open;
    };
    // The lambdas hold dir, existing and params by reference and run only in the loop below, while
    // these still live.
    const std::vector<Case> cases = {
        {"OpenFile4Read", [&] { return posix_file_t::OpenFile4Read(util::str_t(existing)); }},
        {"OpenFile4ReadDirect", [&] { return posix_file_t::OpenFile4ReadDirect(util::str_t(existing)); }},
        {"OpenFile4ReadWrite", [&] { return posix_file_t::OpenFile4ReadWrite(util::str_t(existing)); }},
        {"OpenFile4ReadWriteDirect",
         [&] { return posix_file_t::OpenFile4ReadWriteDirect(util::str_t(existing)); }},
        {"OpenFile4ReadWriteSync",
         [&] { return posix_file_t::OpenFile4ReadWriteSync(util::str_t(existing)); }},
        {"OpenFile4Write", [&] { return posix_file_t::OpenFile4Write(util::str_t(existing)); }},
        {"CreateOrOpenFile", [&] { return posix_file_t::CreateOrOpenFile(at("a")); }},
        {"CreateOrOpenFile4Append", [&] { return posix_file_t::CreateOrOpenFile4Append(at("b")); }},
        {"CreateFile", [&] { return posix_file_t::CreateFile(at("c"), 0); }},
        {"CreateFileDirect", [&] { return posix_file_t::CreateFileDirect(at("d"), 0); }},
        {"CreateOrOpenFileDirect", [&] { return posix_file_t::CreateOrOpenFileDirect(at("e")); }},
        {"OpenFile with parameters", [&] { return posix_file_t::OpenFile(at("f"), params); }},
        {"a new file",
         [&] {
             // The new_file_t ends when the lambda returns, so Keep comes before that, and the
             // check is made on the file pointer handed out.
             posix::new_file_t file(at("g"), 0);
             file.Keep();
             return file.File();
         }},
    };
    for (const Case& c : cases) {
        const posix_file_ptr_t file = c.open();
        ASSERT_TRUE(file) << c.name;
        const int flags = ::fcntl(file->GetFd(), F_GETFD);
        // A failed fcntl gives -1, which has every bit set, so the FD_CLOEXEC test alone would
        // pass on it.
        ASSERT_NE(flags, -1) << c.name;
        EXPECT_NE(flags & FD_CLOEXEC, 0) << c.name;
    }
    // Setting the flag in the open itself leaves no moment in which another thread's fork and exec
    // could inherit the descriptor.
    EXPECT_NE(params.ToOpenFlags() & O_CLOEXEC, 0);
}

}  // namespace
