/*
 * Gives read-only file-system access to disks described by multi path specifications. Opening a
 * path parses it, creates the disk and wraps it in a stream that keeps its own position and turns
 * sequential reads into reads at an offset. The stream holds the disk until it is finalised; reads
 * and size queries then throw, while the queries about underlying files return nothing. Changing
 * operations are refused with an error. A registration function ties the scheme to these
 * operations in the library context.
 */
#include "fs/multi/multi_path_fs_operations.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "disk/core/hosted_flat_disk.h"
#include "fs/context/fs_lib_context.h"
#include "fs/ops/fs_operations_factory.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "options/context/common_lib_ctx.h"

namespace fslib::multi {

// The size is taken once here, and seeks and reads are bounded by this value from then on.
multi_path_fs_disk_rstream_t::multi_path_fs_disk_rstream_t(
    const disklib::multi::SMultiDiskSpec& spec, const boost::shared_ptr<disklib::multi::CMultiDisk>& disk)
    : m_size(disk->GetDiskSize()), m_spec(spec), m_disk(disk) {}

// The common check for calls that need the disk; it throws once the stream has been finalised.
const boost::shared_ptr<disklib::multi::CMultiDisk>& multi_path_fs_disk_rstream_t::GetDisk() const {
    if (!m_disk)
        throw exc::runtime_exc_t("Multi path disk pointer refers to disposed disk object. Disk path: [%1].",
                                 m_spec.path);
    return m_disk;
}

// Asks the disk again instead of returning the stored size, so it fails after finalisation.
stream_size_t multi_path_fs_disk_rstream_t::GetFileSize() {
    return GetDisk()->GetDiskSize();
}

void multi_path_fs_disk_rstream_t::SeekTo(stream_size_t offset) {
    // An offset equal to the size is allowed, and the next read there returns 0. A refused seek
    // leaves the position unchanged.
    if (offset > m_size)
        throw exc::runtime_exc_t("Failed to seek to offset [%1] for multi path read stream: [%2].", offset,
                                 m_spec.path);
    m_position = offset;
}

size_t multi_path_fs_disk_rstream_t::Read(void* buffer, size_t count) {
    // Fetched before anything else, so a read after finalisation throws even when no bytes are
    // left or asked for.
    const auto& disk = GetDisk();
    // Taking the smaller value keeps the unsigned subtraction from wrapping. With size 100,
    // position 90 and a count of 20, 10 bytes are left and 10 are read.
    const uint64_t left = m_size - std::min(m_position, m_size);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, left));
    if (n == 0) return 0;
    disk->Read(m_position, n, buffer);
    // Advanced only after the disk read returns, so a read that throws can be repeated from the
    // same position.
    m_position += n;
    return n;
}

// Gives up this stream's reference; the disk itself goes away when no one else holds it. A second
// call finds an empty pointer and does no harm.
void multi_path_fs_disk_rstream_t::FinishRead() {
    try {
        logging::trace_t trace(logging::default_section,
                               FormatMessage("Finalizing multi path read stream. Paths: [%1].", m_spec.path));
        m_disk.reset();
        trace.Done("Multi path read stream was finalized.");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to finalize multi path read stream. Paths: [%1].", m_spec.path, e);
    }
}

// Describes the file behind the part the disk is using at the moment, so the answer can differ
// between calls. There is none when the stream is finalised or that part is not a hosted flat
// disk.
std::optional<opened_file_t> multi_path_fs_disk_rstream_t::OpenedFile() {
    if (!m_disk) return std::nullopt;
    const auto hosted = boost::dynamic_pointer_cast<disklib::hosted::CHostedFlatDisk>(m_disk->CurrentPart());
    if (!hosted) return std::nullopt;
    return OpenedFileOf(hosted->GetFile()->GetFd());
}

// Lists the files that the specification's links lead to, in link order, whether or not a part is
// using them now. The result may be shorter than the list of links.
std::vector<opened_file_t> multi_path_fs_disk_rstream_t::FailoverFiles() {
    std::vector<opened_file_t> files;
    if (!m_disk) return files;
    for (const std::string& link : m_spec.speclinks) {
        // The part opens its link through the process's path mapping, the scheme still on.
        const std::string mapped = CCommonLibCtx::Instance()->ResolvePath(link);
        std::string path;
        // A hosted link loses its scheme, a path without any scheme is used as it is, and a link
        // of another scheme is skipped because it names no local file.
        if (disklib::hosted::CHostedFlatDisk::IsHostedPath(mapped))
            path = mapped.substr(disklib::hosted::CHostedFlatDisk::GetScheme().size());
        else if (mapped.find("://") == std::string::npos)
            path = mapped;
        else
            continue;
        // A link for which no file is found is left out without an error.
        if (const std::optional<opened_file_t> file = FileAtPath(path)) files.push_back(*file);
    }
    return files;
}

file_rstream_ptr_t multi_path_fs_operations_t::OpenFile4Read(const std::string& path) {
    // Parsed outside the try block, because the handler needs the parsed path for its text; a
    // parse failure therefore reaches the caller as it was thrown.
    const disklib::multi::SMultiDiskSpec spec = disklib::multi::ParseMultiDiskSpec(path);
    try {
        logging::trace_t trace(logging::default_section,
                               FormatMessage("Opening file [%1] for reading.", spec.path));
        const auto disk = disklib::multi::CMultiDisk::Create(spec, true, m_throttlingCtx, false);
        auto stream = boost::make_shared<multi_path_fs_disk_rstream_t>(spec, disk);
        // Reached only when both the disk and the stream were made; a failure leaves through the
        // handler instead.
        trace.Done(FormatMessage("File [%1] was opened.", spec.path));
        return stream;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to open file [%1] for reading.", spec.path, e);
    }
}

// Adds no protection against writers; it is the same open as for plain reading.
file_rstream_ptr_t multi_path_fs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
    return OpenFile4Read(path);
}

// A multi path names a disk already, so the file open serves here too.
file_rstream_ptr_t multi_path_fs_operations_t::OpenDisk4Read(const std::string& path) {
    return OpenFile4Read(path);
}

file_wstream_ptr_t multi_path_fs_operations_t::OpenFile4Write(const std::string& path,
                                                              stream_size_t /*length*/) {
    // Refused before the path is parsed, so even a malformed path gets this text.
    throw exc::runtime_exc_t(
        "Failed to open multi path write stream: operation is not supported. File path: [%1].", path);
}

file_wstream_ptr_t multi_path_fs_operations_t::CreateNewFile(const std::string& path,
                                                             stream_size_t /*initialSize*/,
                                                             bool /*overwrite*/) {
    throw exc::runtime_exc_t(
        "Failed to open multi path write stream: operation is not supported. File path: [%1].", path);
}

void multi_path_fs_operations_t::CreateDir(const std::string& /*path*/) {
    throw exc::runtime_exc_t("Multi path doesn't support 'CreateDir'.");
}

void multi_path_fs_operations_t::DeleteFile(const std::string& path) {
    throw exc::runtime_exc_t("Failed to delete multi path file: operation is not supported. File path: [%1].",
                             path);
}

void multi_path_fs_operations_t::RenameFile(const std::string& currentPath, const std::string& newPath) {
    throw exc::runtime_exc_t(
        "Failed to rename multi path file: operation is not supported. Current file path: [%1]. New file "
        "path: [%2].",
        currentPath, newPath);
}

void multi_path_fs_operations_t::CreateSymLink(const std::string& /*path*/, const CSymlinkData& /*link*/) {
    throw exc::runtime_exc_t("Multi path does not support 'CreateSymLink'.");
}

// Has to run before the library context can find these operations by the multi path scheme. The
// factory creates them by its default means.
void RegisterMultiPathFsOperations() {
    CFsLibContext::Instance()->RegisterFsOperationsFactory(
        disklib::multi::GetMultiScheme(),
        boost::make_shared<CDefaultFsOperationsFactory<multi_path_fs_operations_t>>());
}

}  // namespace fslib::multi
