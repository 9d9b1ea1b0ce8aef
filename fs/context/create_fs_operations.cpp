#include "fs/context/create_fs_operations.h"

#include <strings.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <optional>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "fs/context/fs_lib_context.h"
#include "fs/hostfs/hostfs_file_stream.h"
#include "fs/hostfs/hostfs_operations.h"
#include "fs/hostfs/make_hostfs_operations.h"
#include "fs/hostfs/mount_hostfs_operations.h"
#include "fs/log/fs_log_section.h"
#include "fs/ops/file_rstream.h"
#include "fs/ops/file_wstream.h"
#include "fs/ops/fs_operations.h"
#include "fs/ops/opened_file.h"
#include "fs/ops/socket_fs_dispatch.h"
#include "fs/path/fs_path.h"
#include "fs/queuefs/queuefs_operations.h"
#include "fs/queuefs/queuefs_path.h"
#include "fs/relative/relative_fs_operations.h"
#include "logging/trace.h"
#include "options/context/common_lib_ctx.h"
#include "posix/files/copy_to_new_file.h"
#include "posix/files/new_file.h"
#include "posix/files/nfs_retry.h"

namespace fslib {

namespace {

constexpr size_t kCopyBufferSize = 262144;

// Schemes whose back-ends live in components that register their factories when they start. Without
// that registration their paths must not reach the host back-end, which would take "ddboost://x" for
// a relative local path.
constexpr const char* kRegisteredElsewhere[] = {"ddboost://", "storeonce://", "nfs://", "multi://",
                                                "FlrFS://"};

fs_operations_ptr_t Create(const std::string& path, SFsOperationsParams params, bool resolved) {
    params.path = path;
    params.pathCopy = path;
    if (!resolved) {
        const auto context = CCommonLibCtx::Instance();
        const std::string mapped = context->ResolvePath(path);
        if (mapped != path)
            return boost::make_shared<relative::relative_fs_operations>(Create(mapped, params, true));
        if (context->AreNonPrefixPathsDisabled()) throw exc::runtime_exc_t("Non prefix paths are disabled.");
    }
    const std::string prefix = CFsPath::Parse(path).GetSchemePrefix();
    CFsLibContext* const fsContext = CFsLibContext::Instance();
    if (const auto factory = fsContext->GetFsOperationsFactory(prefix)) return factory->Create(params);
    if (IsSocketFsPath(path)) return CreateSocketFsOperations(path);
    if (queuefs::IsQueueFsPath(path)) return boost::make_shared<queuefs::COperations>(params.logOperations);
    for (const char* scheme : kRegisteredElsewhere)
        if (::strcasecmp(prefix.c_str(), scheme) == 0)
            throw exc::runtime_exc_t(
                "No file system is registered for [%1] paths in this process. Path: [%2].", scheme, path);
    return hostfs::MakeHostFsOperations(params);
}

// The host back-end that carries out a path's operations: the object itself, the one inside a mapped
// prefix's wrapper, or the one under the mount-mapped operations of NFS exports; none for any other.
hostfs::hostfs_operations_t* HostBackEnd(fs_operations_t& operations) {
    fs_operations_t* inner = &operations;
    if (const auto mapped = dynamic_cast<relative::relative_fs_operations*>(inner))
        inner = mapped->Inner().get();
    if (const auto mount = dynamic_cast<hostfs::mount_hostfs_operations_t*>(inner)) return &mount->Inner();
    return dynamic_cast<hostfs::hostfs_operations_t*>(inner);
}

// The local path the host back-end of HostBackEnd is given for the path; none for another back-end.
std::optional<std::string> HostLocalTarget(fs_operations_t& operations, const std::string& path) {
    fs_operations_t* inner = &operations;
    std::string mapped = path;
    if (const auto wrapper = dynamic_cast<relative::relative_fs_operations*>(inner)) {
        inner = wrapper->Inner().get();
        mapped = CCommonLibCtx::Instance()->ResolvePath(path);
    }
    if (const auto mount = dynamic_cast<hostfs::mount_hostfs_operations_t*>(inner))
        return hostfs::HostLocalPath(mount->MapPath(mapped));
    if (dynamic_cast<hostfs::hostfs_operations_t*>(inner) != nullptr) return hostfs::HostLocalPath(mapped);
    return std::nullopt;
}

// Takes back the target of a failed copy, which its stream made or emptied: a host file by the
// same-file rule of new files (removed while its path still names it, else left empty, and emptied
// under any other name it has), any other through its back-end. Returns the lines the copy's failure
// gets: what was left at the path, and that an older file's data is gone (the host stream knows
// whether it emptied or removed one).
std::string TakeBackTarget(fs_operations_t& operations, file_wstream_ptr_t& output, const std::string& target,
                           bool overwritten) noexcept {
    std::string left;
    try {
        if (const auto host = boost::dynamic_pointer_cast<hostfs::hostfs_file_wstream_t>(output)) {
            left = host->TakeBack("copy");
            output.reset();
            return left;
        }
        output.reset();
        operations.DeleteFile(target);
    } catch (const std::exception& e) {
        left = FormatMessage("The partly written target [%1] could not be removed (%2); it is left there.",
                             target, std::string(e.what()));
    }
    if (overwritten) {
        if (!left.empty()) left += "\n";
        left += FormatMessage("The older file at [%1] was emptied by the copy: its data is lost.", target);
    }
    return left;
}

}  // namespace

fs_operations_ptr_t CreateFsOperations(const std::string& path, const SFsOperationsParams& params) {
    return Create(path, params, false);
}

fs_operations_ptr_t CreateFsOperations(const std::string& path, throttling_ctx_ptr_t throttlingCtx) {
    return CreateFsOperations(path, SFsOperationsParams(std::move(throttlingCtx)));
}

void CopyFile(const std::string& source, const std::string& target, bool overwrite) {
    logging::trace_t trace(fs_section, FormatMessage("Copying file [%1] to [%2].", source, target));
    const SFsOperationsParams params(boost::make_shared<io::CNetworkTrottlingCtx>());
    const fs_operations_ptr_t from = CreateFsOperations(source, params);
    const file_rstream_ptr_t input = from->OpenFile4Read(source);
    // The host file the source's stream opened, whichever back-end, names or links led to it (the host
    // streams never wait at the open of a FIFO). The copy never starts from what is no regular file (a
    // directory fails only at its first read, once the target is emptied), and never empties or
    // removes that file for its target: reusing it would empty the source before a byte of it is read,
    // removing it would leave its data to the copy alone.
    const std::optional<opened_file_t> opened = input->OpenedFile();
    if (opened && !opened->IsRegular())
        throw exc::runtime_exc_t(FormatMessage("The copy's source [%1] is not a regular file.", source));
    const fs_operations_ptr_t to = CreateFsOperations(target, params);
    const stream_size_t size = input->GetFileSize();
    hostfs::hostfs_operations_t* const host = HostBackEnd(*to);
    // A symbolic link at a host target, a dangling one too, is an existing entry, which the creation
    // replaces itself when overwriting, never writing where it leads.
    const std::optional<std::string> local = host ? HostLocalTarget(*to, target) : std::nullopt;
    struct stat entry {};
    const bool linked =
        local && posix::NfsRetry::lstat(local->c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    const bool existed = linked || to->IsObjectExist(target);
    if (existed && !overwrite) {
        exc::runtime_exc_t refusal("Target file exists.");
        if (linked) refusal.AddMessage(posix::LinkAtTargetText(*local));
        throw refusal;
    }
    // The creation compares what it finds at the target with what the source opened and with what a
    // fail-over of its reads would read instead, and a target it makes or reuses is never more open
    // than the source.
    std::vector<opened_file_t> failover = input->FailoverFiles();
    if (host && (opened || !failover.empty()))
        host->SetCopySource(hostfs::copy_source_t{source, opened, std::move(failover)});
    // Overwriting a host file reuses it instead of removing it first.
    if (host == to.get()) host->SetUseExistingFiles(true);
    // A new stream starts at 0; the memory and queue streams refuse to seek at all.
    file_wstream_ptr_t output;
    try {
        output = to->CreateNewFile(target, size, overwrite);
    } catch (const std::exception& e) {
        // The creation takes back what it made; a host creation says itself when an older file went
        // with it. Of another back-end, an older file that is gone is said here.
        bool gone = false;
        try {
            gone = !host && existed && !to->IsObjectExist(target);
        } catch (const std::exception&) {
            // What stands there cannot be told: the creation's failure says what it knows.
        }
        if (gone)
            exc::RethrowWithMessage(
                FormatMessage("The older file at [%1] is gone: the copy could not create its target.",
                              target),
                e);
        throw;
    }
    // From here on the target is the copy's (made, or an older file emptied): a copy that fails
    // leaves none, for a target of the source's length that holds part of it reads as finished.
    try {
        std::vector<char> buffer(kCopyBufferSize, 0);
        stream_size_t copied = 0;
        while (copied < size) {
            const size_t wanted =
                static_cast<size_t>(std::min<stream_size_t>(kCopyBufferSize, size - copied));
            const size_t read = input->Read(buffer.data(), wanted);
            if (file_rstream_t::IsEndOfData(read)) {
                fs_section.Message("Reached EOF in source file.");
                throw exc::runtime_exc_t(
                    FormatMessage("Source file ended after [%1] of [%2] bytes.", copied, size));
            }
            const size_t written = output->Write(buffer.data(), read);
            if (written != read)
                throw exc::runtime_exc_t(
                    written == file_wstream_t::kWriteFailed
                        ? std::string("Failed to write into target file.")
                        : FormatMessage("Failed to write into target file: [%1] of [%2] bytes written.",
                                        written, read));
            copied += read;
        }
        input->FinishRead();
        output->Flush();
        output->Close();
        // A host file's own close can fail too (a delayed write error): the copy hears of it.
        if (const auto host = boost::dynamic_pointer_cast<hostfs::hostfs_file_wstream_t>(output))
            host->CloseFile();
    } catch (const std::exception& e) {
        posix::RethrowNamingLeftovers(TakeBackTarget(*to, output, target, existed), e);
    }
    trace.Ok();
}

}  // namespace fslib
