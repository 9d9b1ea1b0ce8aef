#include "disk/vhdx/vhdx_create.h"

#include <boost/make_shared.hpp>
#include <filesystem>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/utils/vhdx_format.h"
#include "disk/vhdx/vhdx_disk.h"
#include "fs/filesys/host_file_object.h"
#include "fs/filesys/sparse_memory_file.h"
#include "logging/log_section.h"
#include "posix/files/posix_file.h"

namespace disklib::vhdx {

filesys::filesys_object_ptr_t CreateVhdxFile(const std::wstring& path,
                                             const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                                             const guid::guid_t& mountInvariant, bool inMemory) {
    auto memory = boost::make_shared<base::CMemCachedPartition>();
    const uint64_t length = utils::FormatNewVhdx(memory, scheme, mountInvariant);
    filesys::filesys_object_ptr_t file;
    if (inMemory) {
        file = boost::make_shared<filesys::CSparseMemoryFileObject>(path);
        file->ngiResize(length);
        base::CVhdxFilePartition partition(file);
        memory->CopyNonZeroPagesTo(partition);
        return file;
    }
    try {
        auto host = posix::posix_file_t::CreateFile(util::str_t(path), length, true);
        file = boost::make_shared<filesys::host_file_object_t>(path, host);
        // The file was just made empty and reads as zeros: only the pages that hold the structures
        // need writing (a few KiB instead of whole MiB of zeros).
        base::CVhdxFilePartition partition(file);
        memory->CopyNonZeroPagesTo(partition);
        // The reservation of its space only logs a refusal, and may reserve blocks without giving
        // the file its length: a file that ended short would be refused past its end by our own
        // open. It gets its whole length here, or its creation fails.
        if (file->GetSize() < length) file->ngiResize(length);
        if (file->GetSize() != length)
            throw exc::runtime_exc_t(
                FormatMessage("The new file holds %1 bytes instead of %2.", file->GetSize(), length));
        return file;
    } catch (const std::exception& e) {
        // What is left at the path is no image: it goes.
        try {
            if (file) file->Close();
        } catch (const std::exception&) {
        }
        std::error_code ignored;
        std::filesystem::remove(WideToUtf8(path), ignored);
        exc::RethrowWithTrace("VHDX: Failed to create the file [%1].", WideToUtf8(path), e);
    }
}

void CreateVhdxDiskFile(const std::wstring& path, const boost::shared_ptr<detail::CVhdxScheme>& scheme,
                        const guid::guid_t& mountInvariant) {
    CreateVhdxFile(path, scheme, mountInvariant, false)->Close();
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
        CreateVhdxDiskFile(path, scheme, guid::guid_t());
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
