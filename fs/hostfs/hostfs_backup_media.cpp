/*
 * Gives backup code its file operations on the local file system. Extent and storage operations
 * open devices through the same two helpers, so both follow the same rules on links, special files
 * and missing files. Truncate is the one operation with steps of its own: it looks at the path,
 * opens the file, and then trusts only what the descriptor says.
 */
#include "fs/hostfs/hostfs_backup_media.h"

#include <sys/stat.h>

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "fs/hostfs/hostfs_file_stream.h"
#include "fs/log/fs_log_section.h"
#include "logging/trace.h"
#include "os/hostfile/hosted_file_dev.h"
#include "os/paths/fs_functions.h"
#include "posix/files/nfs_retry.h"

namespace fslib::hostfs {

namespace {

// The size matters only when the file is missing and has to be created; a file that is already
// there keeps its length.
boost::shared_ptr<io::io_dev_t> OpenMediaDevice4Write(uint64_t size, const std::string& path) {
    return io::file::hosted_file_dev_t::Create(path, false, io::file::EOpenAlways,
                                               boost::make_shared<io::file::file_template_t>(size));
}

// Never creates: a missing file is a failure, which is why no template is passed.
boost::shared_ptr<io::IReadOnlyDev> OpenMediaDevice4Read(const std::string& path) {
    return io::file::hosted_file_dev_t::Create(path, true, io::file::EOpenExisting, {});
}

}  // namespace

// Built here rather than in the header's class body, where both operation classes are only
// declared and make_shared could not construct them.
hostfs_backup_media_t::hostfs_backup_media_t()
    : m_stgOperations(boost::make_shared<hostfs_backup_media_t::stg_operations_t>()),
      m_extentOperations(boost::make_shared<hostfs_backup_media_t::extent_operations_t>()) {}

file_wstream_ptr_t hostfs_backup_media_t::extent_operations_t::CreateFile(const std::string& path,
                                                                          stream_size_t size) {
    return hostfs_file_wstream_t::CreateNew(path, size, true, false, true);
}

stream_size_t hostfs_backup_media_t::extent_operations_t::GetFileSize(const std::string& path) {
    return util::fs_file_size(path);
}

boost::shared_ptr<io::io_dev_t> hostfs_backup_media_t::extent_operations_t::OpenDevice4Write(
    uint64_t size, const std::string& path) {
    return OpenMediaDevice4Write(size, path);
}

boost::shared_ptr<io::IReadOnlyDev> hostfs_backup_media_t::extent_operations_t::OpenDevice4Read(
    const std::string& path) {
    return OpenMediaDevice4Read(path);
}

void hostfs_backup_media_t::extent_operations_t::Truncate(const std::string& path, stream_size_t newSize) {
    // Declared outside the try so that the handler can print it; it stays 0 when the failure comes
    // before the size is known, as for a missing file.
    uint64_t current = 0;
    try {
        // A regular file of that size already is left unopened; what is changed is the file that was
        // opened, never through a link, and told by its descriptor.
        struct stat looked {};
        // lstat does not follow a link, so a link fails the S_ISREG test and goes on to the open,
        // which refuses it. A failing lstat is no error here either: the open meets the same path
        // and reports the reason. A match also succeeds on a file the process may not write to.
        if (posix::NfsRetry::lstat(path.c_str(), &looked) == 0 && S_ISREG(looked.st_mode) &&
            static_cast<uint64_t>(looked.st_size) == newSize)
            return;
        const auto file = posix::posix_file_t::OpenRegularFile4ReadWrite(util::str_t(path));
        // Asked again of the descriptor, since the file may have changed size after the look; the
        // second comparison then spares a needless change.
        current = file->GetSize();
        if (current == newSize) return;
        // Made only after the open and the size check, so a refused or unchanged file leaves no
        // "Truncating file" line.
        logging::trace_fail_t trace(
            fs_section, FormatMessage("Truncating file [%1]. Current size: [%2]. New size: [%3].", path,
                                      current, newSize));
        file->SetSize(newSize);
        // Here current is still the size before the change: cutting 10 bytes to 4 logs "Current
        // size: [10]. New size: [4]."
        trace.Done(FormatMessage("File [%1] truncated. Current size: [%2]. New size: [%3].", path, current,
                                 newSize));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to truncate file [%1]. Current size: [%2]. New size: [%3].", path,
                              current, newSize, e);
    }
}

boost::shared_ptr<io::io_dev_t> hostfs_backup_media_t::stg_operations_t::OpenDevice4Write(
    uint64_t size, const std::string& path) {
    return OpenMediaDevice4Write(size, path);
}

boost::shared_ptr<io::IReadOnlyDev> hostfs_backup_media_t::stg_operations_t::OpenDevice4Read(
    const std::string& path) {
    return OpenMediaDevice4Read(path);
}

}  // namespace fslib::hostfs
