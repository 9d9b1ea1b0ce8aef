#include "disk/vhdx/vhdx_create.h"

#include <boost/make_shared.hpp>
#include <filesystem>

#include "core/exc/rethrow.h"
#include "core/text/encoding.h"
#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/region/vhdx_identifier.h"
#include "disk/vhdx/utils/vhdx_format.h"
#include "disk/vhdx/vhdx_disk.h"
#include "fs/filesys/host_file_object.h"
#include "fs/filesys/sparse_memory_file.h"
#include "logging/log_section.h"
#include "posix/files/new_file.h"

namespace disklib::vhdx {
namespace {

// The file identifier goes last, once everything else is durable: a creation cut short leaves a
// file that is refused as no VHDX image at all, never an identifier over structures not yet there.
void CopyStructures(const base::CMemCachedPartition& memory, base::IVhdxPartition& file) {
    memory.CopyNonZeroPagesTo(file, region::CVhdxIdentifier::GetSize());
}

// A new host file of the laid-out structures. A refused open leaves the path as it was; once the
// file is ours, any failure up to the end (its close, when the caller wants it closed) leaves
// nothing at the path.
filesys::filesys_object_ptr_t CreateHostFile(const std::wstring& path,
                                             const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                                             const guid::guid_t& mountInvariant, posix::new_file_mode_t mode,
                                             bool close) {
    auto memory = boost::make_shared<base::CMemCachedPartition>();
    const uint64_t length = utils::FormatNewVhdx(memory, scheme, mountInvariant);
    try {
        posix::new_file_t created(util::str_t(path), length, mode);
        filesys::filesys_object_ptr_t file;
        posix::CompleteCreation({&created}, [&] {
            // The reservation of its space only logs a refusal, and may reserve blocks without
            // giving the file its length: a file that ended short would be refused past its end by
            // our own open. It gets its whole length before the structures, so their flush covers
            // it too.
            created.GiveLength(length);
            file = boost::make_shared<filesys::host_file_object_t>(path, created.File());
            // The file was just made empty and reads as zeros: only the pages that hold the
            // structures need writing (a few KiB instead of whole MiB of zeros).
            {
                base::CVhdxFilePartition partition(file);
                CopyStructures(*memory, partition);
            }
            if (close) {
                file->Close();
                file.reset();
                created.Close();
            }
        });
        return file;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("VHDX: Failed to create the file [%1].", WideToUtf8(path), e);
    }
}

}  // namespace

filesys::filesys_object_ptr_t CreateVhdxFile(const std::wstring& path,
                                             const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                                             const guid::guid_t& mountInvariant, bool inMemory) {
    if (!inMemory)
        return CreateHostFile(path, scheme, mountInvariant, posix::new_file_mode_t::kReplace, false);
    auto memory = boost::make_shared<base::CMemCachedPartition>();
    const uint64_t length = utils::FormatNewVhdx(memory, scheme, mountInvariant);
    filesys::filesys_object_ptr_t file = boost::make_shared<filesys::CSparseMemoryFileObject>(path);
    file->ngiResize(length);
    base::CVhdxFilePartition partition(file);
    CopyStructures(*memory, partition);
    return file;
}

void CreateVhdxDiskFile(const std::wstring& path, const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                        const guid::guid_t& mountInvariant, posix::new_file_mode_t mode) {
    CreateHostFile(path, scheme, mountInvariant, mode, true);
}

filesys::filesys_object_ptr_t CreateVhdxMemoryFile(const std::wstring& path,
                                                   const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                                                   const guid::guid_t& mountInvariant) {
    return CreateVhdxFile(path, scheme, mountInvariant, true);
}

void CVhdxDisk::ReserveBlocks(const std::wstring& path,
                              const boost::shared_ptr<detail::CVhdxScheme>& scheme) {
    std::error_code error;
    if (!std::filesystem::exists(WideToUtf8(path), error)) {
        // Made only where nothing stands yet, atomically: a file put there since the look is never
        // replaced.
        CreateVhdxDiskFile(path, scheme, guid::guid_t(), posix::new_file_mode_t::kCreateNew);
        return;
    }
    auto disk = boost::make_shared<CVhdxDisk>();
    disk->OpenByPath(path, false);
    const uint64_t wanted = scheme->GetCapacity();
    const uint64_t current = disk->DiskSize();
    if (wanted > current)
        disk->Resize(wanted);
    else if (wanted < current)
        logging::dsk_section.Warning(
            "VHDX: Disk truncation was not performed to prevent data loss (bug work-around)");
}

}  // namespace disklib::vhdx
