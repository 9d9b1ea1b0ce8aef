#include "posix/files/copy_to_new_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/sys_calls.h"
#include "posix/files_access_check.h"

namespace posix {

namespace {

constexpr size_t kCopyChunk = 1048576;

struct stat StatOpen(const posix_file_t& file) {
    struct stat st {};
    if (NfsRetry::fstat(file.GetFd(), &st) != 0) {
        const int error = errno;
        throw errno_exc_t("POSIX: Failed to get file status. File: [%1].", file.GetPath(), error);
    }
    return st;
}

[[noreturn]] void ThrowNotRegular(const util::str_t& source) {
    throw exc::runtime_exc_t(
        FormatMessage("The copy's source [%1] is not a regular file.", source.GetUtf8String()));
}

}  // namespace

void CopyToNewFile(const util::str_t& source, const util::str_t& target, new_file_mode_t mode) {
    // Looked at before the open, which would wait for a writer of a FIFO.
    security::CheckFilesAccess(source);
    struct stat entry {};
    if (NfsRetry::stat(source.GetUtf8String().c_str(), &entry) == 0 && !S_ISREG(entry.st_mode))
        ThrowNotRegular(source);
    const posix_file_ptr_t input = posix_file_t::OpenFile4Read(source);
    const struct stat from = StatOpen(*input);
    if (!S_ISREG(from.st_mode)) ThrowNotRegular(source);
    new_file_t output(target, 0, mode, new_file_start_t::kDeferred);
    const struct stat to = StatOpen(*output.File());
    // Emptying the target would empty the source.
    if (to.st_dev == from.st_dev && to.st_ino == from.st_ino)
        throw errno_exc_t("The copy's target [%1] is its source [%2].", target.GetUtf8String(),
                          source.GetUtf8String(), EEXIST);
    CompleteCreation({&output}, [&] {
        std::vector<char> buffer(kCopyChunk);
        for (size_t n; (n = input->Read(buffer.data(), buffer.size())) > 0;)
            output.File()->Write(n, buffer.data());
        if (SysCalls().fchmod(output.File()->GetFd(), from.st_mode & 07777) != 0) {
            const int error = errno;
            throw errno_exc_t("POSIX: Failed to set the permissions of file [%1].", target.GetUtf8String(),
                              error);
        }
        output.Close();
    });
}

}  // namespace posix
