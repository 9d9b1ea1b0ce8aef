/*
 * Turns the file-system library's calls, which name files by text, into operations on StoreOnce
 * objects. A path is parsed before the storage functions or the streams see it, so malformed text
 * fails without touching the store. Listings and metadata share one conversion from an object's
 * record to a file entry, while directory entries are derived from the paths of deeper objects.
 * The log section is the one thing kept between calls, and the file items get it along with their
 * path.
 */
#include "appliances/storeonce/fs/storeoncefs_operations.h"

#include <boost/make_shared.hpp>
#include <set>
#include <vector>

#include "appliances/storeonce/fs/storeoncefs_media.h"
#include "appliances/storeonce/fs/storeoncefs_streams.h"
#include "appliances/storeonce/info_records.h"
#include "appliances/storeonce/object_iterator.h"
#include "appliances/storeonce/storage_operations.h"
#include "appliances/storeonce/store_once_path.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/time/date_time.h"
#include "fs/context/fs_lib_context.h"
#include "os/fileinfo/file_type.h"

namespace fslib::storeoncefs {

namespace {

using storeonce::CStoreOncePath;
using storeonce::store_once_path_ptr;

store_once_path_ptr ParseOperationPath(const std::string& path) {
    return CStoreOncePath::Parse(path);
}

util::CFileInfo FileEntry(const storeonce::CFsItemInfo& object) {
    util::CFileInfo info;
    info.FileType.Set(util::ftRegularFile);
    // The link holds the whole path of the object and an entry wants the last level alone, so /d/x
    // gives x.
    info.Name.Set(WideToMultiByte(CStoreOncePath::Parse(object.GetLink())->GetFileName()));
    info.Size.Set(static_cast<int64_t>(object.GetDataSize()));
    info.FileMeta.CreationTime = util::CUnixTime(util::FileTimeToUnixTime(object.GetCreationTime()));
    const util::CUnixTime written(util::FileTimeToUnixTime(object.GetLastModifiedTime()));
    info.FileMeta.LastWriteTime = written;
    // The last write time also fills the access time, so the two are equal in each file entry.
    info.FileMeta.LastAccessTime = written;
    return info;
}

// There is no record to read for a directory, so the entry has a type, a name and size 0. Its
// times stay unset, and a reader has to check that they are valid before using them.
util::CFileInfo DirectoryEntry(const CStoreOncePath& directory) {
    util::CFileInfo info;
    info.FileType.Set(util::ftDirectory);
    info.Name.Set(WideToMultiByte(directory.GetFileName()));
    info.Size.Set(0);
    return info;
}

}  // namespace

std::string GetPathPrefix() {
    return WideToUtf8(L"storeonce://");
}

void RegisterStoreOnceFsOperations() {
    CFsLibContext::Instance()->RegisterFsOperationsFactory(
        GetPathPrefix(), boost::make_shared<storeoncefs_operations_factory_t>());
}

storeoncefs_operations_t::storeoncefs_operations_t(const SFsOperationsParams& params)
    : m_section(boost::make_shared<logging::log_section_conditional_t>("fs ", params.logOperations)) {}

// The stream's constructor opens the object, so a missing one fails here and not at the first
// read.
file_rstream_ptr_t storeoncefs_operations_t::OpenFile4Read(const std::string& path) {
    return boost::make_shared<storeoncefs_file_rstream_t>(ParseOperationPath(path));
}

file_rstream_ptr_t storeoncefs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
    return OpenFile4Read(path);
}

file_rstream_ptr_t storeoncefs_operations_t::OpenDisk4Read(const std::string& path) {
    throw exc::runtime_exc_t("HPStoreOnce FS doesn't support disk operations. Disk path: [" + path + "].");
}

// The length can cut the object but not extend it: with 2, an object holding "hello" becomes "he",
// and with a length above the present size the object stays as it is.
file_wstream_ptr_t storeoncefs_operations_t::OpenFile4Write(const std::string& path, stream_size_t length) {
    return OpenFileForUpdate(ParseOperationPath(path), length);
}

// The new object starts empty whatever initialSize says; the stream uses that number to decide
// which runs of zeroes need not be sent.
file_wstream_ptr_t storeoncefs_operations_t::CreateNewFile(const std::string& path, stream_size_t initialSize,
                                                           bool overwrite) {
    return CreateOutputStream(ParseOperationPath(path), initialSize, overwrite);
}

void storeoncefs_operations_t::RemoveDirRecursive(const std::string& path) {
    storeonce::RemoveDirRecursive(ParseOperationPath(path));
}

// The recursive form deletes what lies below without looking first. The other form deletes nothing
// at all: it returns for an empty directory and throws for one that still holds objects.
void storeoncefs_operations_t::DeleteDir(const std::string& path, bool recursive) {
    const auto parsed = ParseOperationPath(path);
    if (recursive) {
        storeonce::RemoveDirRecursive(parsed);
        return;
    }
    // An empty directory has nothing to delete: it is no object of its own.
    if (!storeonce::IsDirectoryEmpty(parsed))
        throw exc::runtime_exc_t("StoreOnce directory not empty. Path: [" + path + "]");
}

bool storeoncefs_operations_t::IsObjectExist(const std::string& path) {
    return storeonce::IsObjectExist(ParseOperationPath(path));
}

void storeoncefs_operations_t::DeleteFile(const std::string& path) {
    storeonce::DeleteFile(ParseOperationPath(path));
}

// IsRenameSupported answers false, so a caller that asks first does not come here.
void storeoncefs_operations_t::RenameFile(const std::string&, const std::string&) {
    throw exc::runtime_exc_t("Rename file operation is not implemented on StoreOnce platform.");
}

backup_media_ptr_t storeoncefs_operations_t::GetBackupMedia() {
    return boost::make_shared<storeoncefs_backup_media_t>();
}

// The selector is not looked at: the same fields are filled whatever the caller asks for.
util::CFileInfo storeoncefs_operations_t::GetFileMetadata(const std::string& path, uint32_t) {
    return FileEntry(*storeonce::GetObjectInfo(ParseOperationPath(path)));
}

void storeoncefs_operations_t::CreateSymLink(const std::string&, const CSymlinkData&) {
    throw exc::runtime_exc_t("Not supported.");
}

// Builds one level of a tree out of objects from all levels below by comparing depths. For /d with
// the keys |d|x, |d|e|y and |d|e|z, x lies at the target depth and becomes a file. The other two
// lie one level deeper, and their ancestor at the target depth is /d/e for both, so e is listed
// once as a directory.
util::file_info_list_t storeoncefs_operations_t::EnumerateDirectoryContent(const std::string& path) {
    const auto directory = ParseOperationPath(path);
    const std::size_t target = directory->GetDepth() + 1;
    const auto iterator = storeonce::CreateObjectIterator(directory, true);
    util::file_info_list_t result;
    // Has to outlive the loop: objects of one directory may arrive in different batches, and a set
    // made anew for each batch would list that directory again.
    std::set<std::wstring> directories;
    // The first batch is fetched before IsDone is asked; for a directory without objects it adds
    // nothing and the result is empty.
    do {
        std::vector<boost::shared_ptr<storeonce::CFsItemInfo>> batch;
        iterator->GetNext(iterator->GetBatchLimit(), batch);
        for (const auto& object : batch) {
            const auto objectPath = CStoreOncePath::Parse(object->GetLink());
            if (objectPath->GetDepth() == target) {
                result.push_back(FileEntry(*object));
                continue;
            }
            // A deeper object stands for the directory directly in this one that holds it.
            const auto ancestor = objectPath->GetAncestor(target);
            // The second part of the result of insert is true for a path not seen before, so just
            // the first object below a directory adds the entry.
            if (directories.insert(ancestor->ToString()).second) result.push_back(DirectoryEntry(*ancestor));
        }
    } while (!iterator->IsDone());
    return result;
}

std::string storeoncefs_operations_t::MergePath(const std::string& basePath, const std::string& subPath) {
    return ParseOperationPath(basePath)->Combine(Utf8ToWide(subPath))->ToStringA();
}

file_item_ptr_t storeoncefs_operations_t::CreateNewFileItem(const std::string& path) {
    return CreateItem(path, *m_section);
}

file_item_ptr_t storeoncefs_operations_t::OpenFileItem4Read(const std::string& path) {
    return OpenItem4Read(path, *m_section);
}

file_item_ptr_t storeoncefs_operations_t::OpenFileItem4Write(const std::string& path) {
    return OpenItem4Write(path, *m_section);
}

void storeoncefs_operations_t::CreateEmptyFileItem(const std::string& path) {
    try {
        // Parsing happens inside the try as well, so a malformed path is reported with its own
        // reason and with the text added below.
        storeonce::CreateFile(ParseOperationPath(path));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create empty file: " + path, e);
    }
}

}  // namespace fslib::storeoncefs
