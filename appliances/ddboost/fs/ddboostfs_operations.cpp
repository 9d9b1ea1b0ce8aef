/*
 * Provides the file system operations for paths that begin with the DD Boost prefix, under which a
 * factory is registered with the library context. A typical call parses the path text, takes a
 * connection from the object's cache for the path's storage and unit, runs one storage operation
 * on it and gives the connection back. File items differ: they share the tracker and keep the
 * connection until they are dropped. Streams and the backup media are created without the cache.
 * Disks and symbolic links are refused or reported as absent.
 */
#include "appliances/ddboost/fs/ddboostfs_operations.h"

#include <boost/make_shared.hpp>

#include "appliances/ddboost/directory/directory_walks.h"
#include "appliances/ddboost/fs/ddboostfs_media.h"
#include "appliances/ddboost/fs/ddboostfs_streams.h"
#include "appliances/ddboost/path/ddboost_path.h"
#include "appliances/ddboost/storage/storage_operations.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "fs/context/fs_lib_context.h"
#include "fs/options/fs_lib_options.h"

namespace fslib::ddboostfs {
namespace {

using path_ptr_t = ddboost::CDDBoostPath::ptr_t;
using tracker_ptr_t = boost::shared_ptr<CDDBoostConnectionTracker>;

// The time-outs the recursive removals pass on; the removal reads them as seconds.
constexpr uint64_t kRemoveDirRecursiveTimeout = 60000;
constexpr uint64_t kDeleteDirRecursiveTimeout = 1814400000;
// The whole directory in one reading.
constexpr uint64_t kEnumerateMaxCount = 2147483647;

// The pool size is read from the global options when an operations object is built, so a later
// change of the option does not reach caches that exist already. Without the pool, the maximum is
// 0 and the option is not consulted.
uint32_t CacheMaximum(const SFsOperationsParams& params) {
    if (!params.useConnectionPool) return 0;
    return static_cast<uint32_t>(GetFsLibOptions().GetDDBoostConnectionPoolSize());
}

// The record of one item, named by the caller. The modification time is the item's own, not its
// creation time: a copy that compares modification times would otherwise see every file as
// changed since its creation only.
util::CFileInfo InfoOf(const ddboost::CFsItemInfo& item, std::string name) {
    util::CFileInfo info;
    info.FileType.Set(item.IsDirectory() ? util::ftDirectory : util::ftRegularFile);
    info.Name.Set(std::move(name));
    info.Size.Set(static_cast<int64_t>(item.GetTotalSize()));
    info.FileMeta.CreationTime = util::CUnixTime(static_cast<int64_t>(item.GetCreationTime()));
    info.FileMeta.LastWriteTime = util::CUnixTime(static_cast<int64_t>(item.GetModificationTime()));
    info.FileMeta.LastAccessTime = util::CUnixTime(static_cast<int64_t>(item.GetAccessTime()));
    return info;
}

}  // namespace

// The prefix is the key under which the context finds the factory, so this must run before DD
// Boost paths are given to the library.
void RegisterDDBoostFsOperations() {
    CFsLibContext::Instance()->RegisterFsOperationsFactory(
        GetPathPrefix(), boost::make_shared<ddboostfs_operations_factory_t>());
}

std::string GetPathPrefix() {
    return WideToUtf8(L"ddboost://");
}

bool IsDDBoostPath(const std::string& path) {
    return ddboost::CDDBoostPath::IsDDBoostPath(path);
}

// The cache belongs to this object and is sized once, from the constructor's argument and not from
// m_params, so the order in which the members are declared does not matter.
ddboostfs_operations_t::ddboostfs_operations_t(const SFsOperationsParams& params)
    : m_params(params), m_cache(CacheMaximum(params)) {}

// The stream gets the parsed path and no tracker, so reading through it does not hold a connection
// of this object's cache.
file_rstream_ptr_t ddboostfs_operations_t::OpenFile4Read(const std::string& path) {
    return boost::make_shared<ddboostfs_file_rstream_t>(ddboost::CDDBoostPath::Parse(path));
}

// No share mode is passed on: callers get the same stream from either method.
file_rstream_ptr_t ddboostfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
    return OpenFile4Read(path);
}

file_rstream_ptr_t ddboostfs_operations_t::OpenDisk4Read(const std::string& path) {
    throw exc::runtime_exc_t("DDBoost FS doesn't support disk operations. Disk path: [%1].", path);
}

// Goes through OpenForUpdate, while CreateNewFile goes through CreateNew and lets the caller
// choose about overwriting.
file_wstream_ptr_t ddboostfs_operations_t::OpenFile4Write(const std::string& path, stream_size_t length) {
    return ddboostfs_file_wstream_t::OpenForUpdate(ddboost::CDDBoostPath::Parse(path), length, DspCheck());
}

file_wstream_ptr_t ddboostfs_operations_t::CreateNewFile(const std::string& path, stream_size_t initialSize,
                                                         bool overwrite) {
    return ddboostfs_file_wstream_t::CreateNew(ddboost::CDDBoostPath::Parse(path), initialSize, overwrite,
                                               true, DspCheck());
}

namespace {

// Runs the call with a connection of the cache taken for the path's storage and unit; the
// tracker ends with the call, however it ends.
template <class Call>
auto WithCachedConnection(CDDBoostConnectionCache& cache, const path_ptr_t& path, Call&& call) {
    // The local share keeps the connection reserved while the call runs and is dropped on return
    // or exception. A callee that copies the tracker, as the cached file items do, extends the
    // reservation beyond this function.
    const tracker_ptr_t tracker = cache.GetConnection(path->GetStorage(), path->GetUnit());
    // The result is complete before the local tracker is released, so a returned file item already
    // holds its own share. The form also serves calls that return nothing.
    return call(tracker);
}

}  // namespace

void ddboostfs_operations_t::CreateDir(const std::string& path) {
    const path_ptr_t parsed = ddboost::CDDBoostPath::Parse(path);
    WithCachedConnection(m_cache, parsed, [&](const tracker_ptr_t& tracker) {
        ddboost::CreateDirectory(parsed, tracker->GetConnectionId());
    });
}

void ddboostfs_operations_t::RemoveDirRecursive(const std::string& path) {
    const path_ptr_t parsed = ddboost::CDDBoostPath::Parse(path);
    WithCachedConnection(m_cache, parsed, [&](const tracker_ptr_t& tracker) {
        ddboost::RemoveDirectoryRecursively(parsed, kRemoveDirRecursiveTimeout, tracker->GetConnectionId());
    });
}

// The recursive form passes a far larger time-out than RemoveDirRecursive does, 1814400000 against
// 60000, so the two are not interchangeable for large trees. The other form takes no time-out and
// asks for the removal of this one directory.
void ddboostfs_operations_t::DeleteDir(const std::string& path, bool recursive) {
    const path_ptr_t parsed = ddboost::CDDBoostPath::Parse(path);
    WithCachedConnection(m_cache, parsed, [&](const tracker_ptr_t& tracker) {
        if (recursive)
            ddboost::RemoveDirectoryRecursively(parsed, kDeleteDirRecursiveTimeout,
                                                tracker->GetConnectionId());
        else
            ddboost::RemoveDirectory(parsed, tracker->GetConnectionId());
    });
}

bool ddboostfs_operations_t::IsObjectExist(const std::string& path) {
    const path_ptr_t parsed = ddboost::CDDBoostPath::Parse(path);
    return WithCachedConnection(m_cache, parsed, [&](const tracker_ptr_t& tracker) {
        return ddboost::IsFileExists(parsed, tracker->GetConnectionId());
    });
}

void ddboostfs_operations_t::DeleteFile(const std::string& path) {
    const path_ptr_t parsed = ddboost::CDDBoostPath::Parse(path);
    WithCachedConnection(m_cache, parsed, [&](const tracker_ptr_t& tracker) {
        ddboost::RemoveFile(parsed, tracker->GetConnectionId());
    });
}

bool ddboostfs_operations_t::IsRenameSupported() {
    return true;
}

// Both paths are parsed before a connection is taken, so a malformed target fails without using
// the cache. The connection is chosen by the source path's storage and unit, and the target is
// handled on that same connection.
void ddboostfs_operations_t::RenameFile(const std::string& currentPath, const std::string& newPath) {
    const path_ptr_t from = ddboost::CDDBoostPath::Parse(currentPath);
    const path_ptr_t to = ddboost::CDDBoostPath::Parse(newPath);
    WithCachedConnection(m_cache, from, [&](const tracker_ptr_t& tracker) {
        ddboost::Rename(from, to, tracker->GetConnectionId());
    });
}

// Each call makes a new media object that carries only the DspCheck() setting. It has no link to
// this object's cache, so it can outlive these operations.
backup_media_ptr_t ddboostfs_operations_t::GetBackupMedia() {
    return boost::make_shared<ddboostfs_backup_media_t>(DspCheck());
}

// Looks the item up by path without opening it, and names the record by the last part of the path,
// not the whole text.
util::CFileInfo ddboostfs_operations_t::GetFileMetadata(const std::string& path, uint32_t selector) {
    // Only the low byte of the selector counts: 0x301 & 0xFF is 1, so it gets the empty record
    // just as 1 does. This comes before parsing, so the path is not examined and no connection is
    // taken.
    if ((selector & 0xFFu) == 1) return util::CFileInfo();
    const path_ptr_t parsed = ddboost::CDDBoostPath::Parse(path);
    return WithCachedConnection(m_cache, parsed, [&](const tracker_ptr_t& tracker) {
        const ddboost::CFsItemInfo::ptr_t item = ddboost::LookupItemInfo(parsed, tracker->GetConnectionId());
        return InfoOf(*item, WideToMultiByte(parsed->GetName()));
    });
}

// Accepts the record and stores nothing. A copy that sets times or attributes afterwards goes on
// without an error, but the file keeps what the server gave it.
void ddboostfs_operations_t::SetFileMetadata(const util::CFileInfo&, const std::string&) {}

// Answers false for every path and leaves the output argument untouched, so callers treat each
// item as an ordinary file or directory.
bool ddboostfs_operations_t::TryGetSymLinkInfo(const std::string&, CSymlinkData&) {
    return false;
}

// Throws instead of ignoring the request, since a link that was silently not created would be
// lost.
void ddboostfs_operations_t::CreateSymLink(const std::string&, const CSymlinkData&) {
    throw exc::runtime_exc_t("Not supported.");
}

// Builds the list while the connection is still held and returns plain records, so the result does
// not depend on the connection. A directory without items gives an empty list.
util::file_info_list_t ddboostfs_operations_t::EnumerateDirectoryContent(const std::string& path) {
    const path_ptr_t parsed = ddboost::CDDBoostPath::Parse(path);
    return WithCachedConnection(m_cache, parsed, [&](const tracker_ptr_t& tracker) {
        std::vector<ddboost::CFsItemInfo::ptr_t> items;
        // Reads from position 0 with the largest signed 32-bit number as the limit, so no paging
        // loop is needed here.
        ddboost::EnumerateDirectory(parsed, 0, kEnumerateMaxCount, items, tracker->GetConnectionId());
        util::file_info_list_t list;
        for (const auto& item : items)
            list.push_back(InfoOf(*item, WideToUtf8(item->GetPath()->GetName())));
        return list;
    });
}

std::string ddboostfs_operations_t::MergePath(const std::string& basePath, const std::string& subPath) {
    try {
        // Works on the path alone and takes no connection. Parsing the base first means that text
        // which is not a DD Boost path is rejected instead of being joined as a plain string.
        return ddboost::CDDBoostPath::Parse(basePath)->Append(Utf8ToWide(subPath))->ToString();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to merge ddboost path. Prefix: [{}], Suffix: [{}]", basePath, subPath,
                              e);
    }
}

// The returned item keeps the tracker, so a caller that holds many items also holds that many
// connections and should drop each one when done. Closing an item closes its file but does not
// give the connection back.
file_item_ptr_t ddboostfs_operations_t::CreateNewFileItem(const std::string& path) {
    const path_ptr_t parsed = ddboost::CDDBoostPath::Parse(path);
    return WithCachedConnection(m_cache, parsed, [&](const tracker_ptr_t& tracker) {
        return CreateNewCachedFileItem(parsed, DspCheck(), tracker);
    });
}

void ddboostfs_operations_t::CreateEmptyFileItem(const std::string& path) {
    // Dropping the item closes the new file and gives its connection back before we return.
    CreateNewFileItem(path);
}

// The item is read-only and occupies its connection until it is dropped, just like one opened for
// writing.
file_item_ptr_t ddboostfs_operations_t::OpenFileItem4Read(const std::string& path) {
    const path_ptr_t parsed = ddboost::CDDBoostPath::Parse(path);
    return WithCachedConnection(m_cache, parsed, [&](const tracker_ptr_t& tracker) {
        return OpenCachedFileItem4Read(parsed, tracker);
    });
}

// Requires an existing file; CreateNewFileItem is the counterpart that requires a free name.
file_item_ptr_t ddboostfs_operations_t::OpenFileItem4Write(const std::string& path) {
    const path_ptr_t parsed = ddboost::CDDBoostPath::Parse(path);
    return WithCachedConnection(m_cache, parsed, [&](const tracker_ptr_t& tracker) {
        return OpenCachedFileItem4Write(parsed, DspCheck(), tracker);
    });
}

}  // namespace fslib::ddboostfs
