/*
 * Maps file-system calls on in-memory paths to the process-wide slot table. Each call strips the
 * prefix from the path, which throws for any other scheme, and then looks up, creates, renames or
 * removes the slot of that name. Opened streams and items hold the file itself, so later changes
 * to the slot do not reach them. Calls with no in-memory meaning throw, except the metadata query,
 * which returns an empty record.
 */
#include "fs/memfs/memfs_operations.h"

#include <boost/make_shared.hpp>

#include "core/exc/not_impl_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "fs/memfs/memfs_files.h"
#include "fs/memfs/memfs_path.h"
#include "fs/ops/mem_rstream.h"
#include "logging/log_section.h"

namespace fslib::memfs {

namespace {

// Being noreturn, it can end a function that has a return type without a return statement after
// it.
[[noreturn]] void Unsupported(const char* operation) {
    throw exc::runtime_exc_t("MEMFS: operation does not supported. Operation: [%1].", operation);
}

}  // namespace

// Only the logging flag is taken from the parameters; the slots are shared by all instances in the
// process.
memfs_operations_t::memfs_operations_t(const SFsOperationsParams& params)
    : m_log(params.logMemFsOperations) {}

file_rstream_ptr_t memfs_operations_t::OpenFile4Read(const std::string& path) {
    try {
        const memory_file_ptr_t file = GetMemorySlots().Get(GetMemFsName(path));
        // Both pointers share ownership with the file, so the stream can use the bytes and their
        // lock even after the slot is removed or bound to another file.
        return boost::make_shared<mem_rstream_t>(
            path, boost::shared_ptr<cnt::array_t<char>>(file, &file->bytes),
            boost::shared_ptr<synch::stack_shared_mutex_t>(file, &file->lock));
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("MemFS: Cannot open file. File path: [%1].", path, e);
    }
}

// Writers are not kept out: this is the ordinary open, and bytes written afterwards become visible
// to the reader.
file_rstream_ptr_t memfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
    return OpenFile4Read(path);
}

file_rstream_ptr_t memfs_operations_t::OpenDisk4Read(const std::string& path) {
    throw exc::runtime_exc_t("MemFS doesn't support disk operations. Disk path: [%1].", path);
}

file_wstream_ptr_t memfs_operations_t::OpenFile4Write(const std::string& path, stream_size_t /*length*/) {
    throw exc::runtime_exc_t("Failed to open file '%1' for incremental update.", path);
}

// The size is used only in the log and error texts and reserves nothing. The overwrite flag is
// ignored: a file already bound to the name is replaced even when it is false.
file_wstream_ptr_t memfs_operations_t::CreateNewFile(const std::string& path, stream_size_t initialSize,
                                                     bool /*overwrite*/) {
    if (m_log)
        logging::default_section.Message(
            FormatMessage("MemFS: Creating new file. File path: [%1]. File size: [%2].", path, initialSize));
    try {
        const std::string name = GetMemFsName(path);
        // The inner handler covers only the stream's construction. A bad path skips it and gets
        // just the outer text, while a failed construction gets both.
        try {
            return boost::make_shared<memfs_file_wstream_t>(name);
        } catch (const std::exception& e) {
            exc::RethrowWithMessage("MemFS: Unable to initialize write stream. File path: [%1].",
                                    MakeMemFsPath(name), e);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("MemFS: Cannot create new file: [%1]. File size: [%2].", path, initialSize, e);
    }
}

void memfs_operations_t::CreateDir(const std::string& /*path*/) {
    Unsupported("CreateDir");
}

// A path of another scheme is an error here, not a plain false.
bool memfs_operations_t::IsObjectExist(const std::string& path) {
    try {
        return GetMemorySlots().Exists(GetMemFsName(path));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("MemFS: Cannot check whether file exitst: [%1].", path, e);
    }
}

// A name without a slot is no error. Streams already open on the file go on working.
void memfs_operations_t::DeleteFile(const std::string& path) {
    if (m_log) logging::default_section.Message(FormatMessage("MemFS: Deleting file: [%1].", path));
    try {
        GetMemorySlots().Remove(GetMemFsName(path));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("MemFS: Cannot delete file: [%1].", path, e);
    }
}

// Never replaces: the new name must be unbound, and renaming a file to itself fails too. Both
// paths are checked before the table is touched.
void memfs_operations_t::RenameFile(const std::string& currentPath, const std::string& newPath) {
    try {
        GetMemorySlots().Rename(GetMemFsName(currentPath), GetMemFsName(newPath));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to rename MemFs file from [{}] to [{}]", currentPath, newPath, e);
    }
}

backup_media_ptr_t memfs_operations_t::GetBackupMedia() {
    Unsupported("GetBackupMedia");
}

// Succeeds for any path, even one with no file behind it, so the result says nothing about
// existence.
util::CFileInfo memfs_operations_t::GetFileMetadata(const std::string& /*path*/, uint32_t /*selector*/) {
    return {};
}

void memfs_operations_t::SetFileMetadata(const util::CFileInfo& /*info*/, const std::string& /*path*/) {
    Unsupported("SetFileMetadata");
}

void memfs_operations_t::CreateSymLink(const std::string& /*path*/, const CSymlinkData& /*link*/) {
    Unsupported("CreateSymLink");
}

util::file_info_list_t memfs_operations_t::EnumerateDirectoryContent(const std::string& /*path*/) {
    throw exc::CNotImplExc("memfs_operations_t", "EnumerateDirectoryContent");
}

// The new item has no size limit and replaces any file already bound to the name.
file_item_ptr_t memfs_operations_t::CreateNewFileItem(const std::string& path) {
    if (m_log) logging::default_section.Message(FormatMessage("MemFs: file created. Path: [%1]", path));
    try {
        return boost::make_shared<memfs_file_item_t>(path);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to initialize in memory file. Path: [%1]", path, e);
    }
}

// The returned item is dropped at once; the slot keeps the empty file alive.
void memfs_operations_t::CreateEmptyFileItem(const std::string& path) {
    CreateNewFileItem(path);
}

// The item is writable despite the method's name. The 0 means no limit, and a missing slot's error
// passes on without added text.
file_item_ptr_t memfs_operations_t::OpenFileItem4Read(const std::string& path) {
    const std::string name = GetMemFsName(path);
    return boost::make_shared<memfs_file_item_t>(name, GetMemorySlots().Get(name), 0);
}

// Existing content is kept, and the item starts at position 0, so the first write overwrites from
// the beginning.
file_item_ptr_t memfs_operations_t::OpenFileItem4Write(const std::string& path) {
    return OpenFileItem4Read(path);
}

}  // namespace fslib::memfs
