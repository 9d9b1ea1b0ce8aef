#include "posix/files/copy_to_new_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "posix/files/copy_readers.h"
#include "posix/files/file_open_params.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/sys_calls.h"

namespace posix {

namespace {

constexpr size_t kCopyChunk = 1048576;
constexpr char kPermissionsFailed[] = "POSIX: Failed to set the permissions of file [%1].";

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

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

[[noreturn]] void ThrowTargetIsSource(const util::str_t& source, const util::str_t& target) {
    throw errno_exc_t("The copy's target [%1] is its source [%2].", target.GetUtf8String(),
                      source.GetUtf8String(), EEXIST);
}

void RefuseTargetOfSource(const struct stat& from, const util::str_t& source, const util::str_t& target) {
    struct stat entry {};
    if (NfsRetry::lstat(target.GetUtf8String().c_str(), &entry) == 0 && SameFile(from, entry))
        ThrowTargetIsSource(source, target);
}

void SetMode(const posix_file_t& file, mode_t mode) {
    if (SysCalls().fchmod(file.GetFd(), mode) == 0) return;
    const int error = errno;
    throw errno_exc_t(kPermissionsFailed, file.GetPath(), error);
}

// The source, opened without waiting for a FIFO's writer or a device, so that what was opened can be
// refused.
posix_file_ptr_t OpenSource(const util::str_t& source, copy_source_link_t sourceLink) {
    SFileOpenParams params;  // an existing file, for reading
    params.flags = SFileOpenParams::kNoWaitingOpen;
    if (sourceLink == copy_source_link_t::kRefuse) params.flags |= SFileOpenParams::kNoFollow;
    return posix_file_t::OpenFile(source, params);
}

// The copy once the source is open and known to be a regular file.
void MakeCopy(const posix_file_ptr_t& input, const struct stat& from, const util::str_t& source,
              const util::str_t& target, new_file_mode_t mode) {
    // A file the copy makes opens to no one whom the source keeps out while the bytes go in (a
    // descriptor opened meanwhile would read on once the bits are set); the caller may write it.
    new_file_t output(target, 0, mode, new_file_start_t::kDeferred,
                      (from.st_mode & 0777) | S_IRUSR | S_IWUSR);
    output.SetWorkName("copy");
    const struct stat to = StatOpen(*output.File());
    // Emptying the target would empty the source.
    if (SameFile(from, to)) ThrowTargetIsSource(source, target);
    // A new file gets the source's bits; an older file the open found keeps its own, narrowed so that
    // no one reads it whom the source keeps out, before it is emptied: a refusal leaves it as it was.
    mode_t wanted = from.st_mode & 07777;
    if (!output.Identity().ours) {
        const file_access_t older = AccessOf(output.File()->GetFd(), to);
        const file_access_t reader = AccessOf(input->GetFd(), from);
        NarrowCopyTarget(output.File()->GetFd(), older, reader, target.GetUtf8String(),
                         source.GetUtf8String());
        wanted = NarrowedCopyBits(older, reader);
        // A set-ID bit it keeps is cleared by the emptying and the writes of a copier without the
        // right to keep it, and set again after them: whether it can be is found out now.
        if ((wanted & (S_ISUID | S_ISGID)) != 0) SetMode(*output.File(), wanted);
    }
    CompleteCreation({&output}, [&] {
        std::vector<char> buffer(kCopyChunk);
        for (size_t n; (n = input->Read(buffer.data(), buffer.size())) > 0;)
            output.File()->Write(n, buffer.data());
        if ((StatOpen(*output.File()).st_mode & 07777) != wanted) SetMode(*output.File(), wanted);
        output.Close();
    });
}

}  // namespace

void CopyToNewFile(const util::str_t& source, const util::str_t& target, new_file_mode_t mode,
                   const std::function<void()>& clearTarget, copy_source_link_t sourceLink) {
    const posix_file_ptr_t input = OpenSource(source, sourceLink);
    const struct stat from = StatOpen(*input);
    if (!S_ISREG(from.st_mode)) ThrowNotRegular(source);
    if (!clearTarget) return MakeCopy(input, from, source, target, mode);
    RefuseTargetOfSource(from, source, target);
    struct stat entry {};
    const removed_entry_t older = NfsRetry::lstat(target.GetUtf8String().c_str(), &entry) == 0
                                      ? removed_entry_t::Of(entry)
                                      : removed_entry_t();
    clearTarget();
    try {
        MakeCopy(input, from, source, target, mode);
    } catch (const std::exception& e) {
        RethrowNamingLeftovers(RemovedEntryLine(target.GetUtf8String(), older, "copy"), e);
    }
}

std::string LinkAtTargetText(const std::string& path) {
    return FormatMessage("A symbolic link stands at [%1]; a copy never writes through one.", path);
}

}  // namespace posix
