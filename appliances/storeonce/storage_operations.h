#pragma once

// What the file-system back-end does on an appliance without holding a connection: each operation
// opens its own command connection with the credentials registered for the path's server and store
// and closes it on return. Any thread; the only shared state is the library context's.

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "appliances/storeonce/info_records.h"
#include "appliances/storeonce/object_copy_jobs.h"
#include "appliances/storeonce/store_once_path.h"

namespace storeonce {

class IStoreOnceCmdConnection;
class IStoreOnceObjectIterator;

std::unique_ptr<IStoreOnceCmdConnection> GetCmdConnection(const std::wstring& server,
                                                          const std::wstring& store);
boost::shared_ptr<IStoreOnceObjectIterator> CreateObjectIterator(const store_once_path_ptr& path,
                                                                 bool asDirectory);
// The object whose key is exactly the path's key, or an empty pointer.
boost::shared_ptr<CFsItemInfo> FindObject(const boost::shared_ptr<IStoreOnceCmdConnection>& connection,
                                          const store_once_path_ptr& path);

bool IsFileExist(const store_once_path_ptr& path);
// The object, or else any object below the path as a directory.
bool IsObjectExist(const store_once_path_ptr& path);
bool IsDirectoryEmpty(const store_once_path_ptr& path);
// "File '<path>' was not found." when there is no such object.
boost::shared_ptr<CFsItemInfo> GetObjectInfo(const store_once_path_ptr& path);
uint64_t GetDirectorySize(const store_once_path_ptr& path);
void CreateFile(const store_once_path_ptr& path);
void DeleteFile(const store_once_path_ptr& path);
void RemoveDirRecursive(const store_once_path_ptr& path);
// Refreshes the tags of an existing object, creates a missing one.
void PrepareObjectForWrite(const store_once_path_ptr& path);
// Copies the source to the target on the source's appliance (a clone of the whole object, or a
// copy through a 4 MiB buffer when fast copy is disabled) and deletes the source. The target must
// name the source's server; a target that fails midway is removed and the source kept.
void MoveFile(const store_once_path_ptr& source, const store_once_path_ptr& target, bool failIfExists,
              bool fastCopyDisabled);
boost::optional<uint64_t> GetImmutableTill(const store_once_path_ptr& path);
// True when the tags changed: the period only grows.
bool SetImmutableTill(const store_once_path_ptr& path, uint64_t period);

boost::shared_ptr<CStorageInfo> GetStorageInfo(const std::wstring& server);
std::vector<boost::shared_ptr<CStoreObjectInfo>> ListStores(const std::wstring& server);
boost::shared_ptr<CStoreObjectInfo> FindStore(const std::wstring& server, const std::wstring& store);
// "Object Store '<store>' on storage '<server>' was not found" when missing.
boost::shared_ptr<CStoreObjectInfo> GetStore(const std::wstring& server, const std::wstring& store);
void EnumerateFcServers(std::vector<boost::shared_ptr<CFcServerInfo>>& servers);
// The password goes to the library only.
void CheckServerCompatibility(const std::wstring& server, const std::wstring& user,
                              const std::wstring& password);

uint64_t QueueObjectCopy(const store_once_path_ptr& source, const store_once_path_ptr& target,
                         uint64_t extentOffset, uint64_t option, uint64_t extentSize);
void CancelObjectCopyJob(const std::wstring& server, const std::wstring& store, uint64_t jobId, bool origin);
void ListObjectCopyJobs(const std::wstring& server, const std::wstring& store, bool status, bool origin,
                        std::vector<boost::shared_ptr<CStoreOnceObjectCopyInfo>>& jobs,
                        SObjectCopyJobListResult& result);
void ListObjectCopyJobsForObject(const store_once_path_ptr& path, bool origin,
                                 std::vector<boost::shared_ptr<CStoreOnceObjectCopyInfo>>& jobs,
                                 SObjectCopyJobListResult& result);
// "'Outbound' object copy job with id '<id>' was not found on storage '<server>', object store
// '<store>'" ("Inbound" for a destination job) when none is listed.
boost::shared_ptr<CStoreOnceObjectCopyInfo> GetObjectCopyJob(const std::wstring& server,
                                                             const std::wstring& store, uint64_t jobId,
                                                             bool origin, SObjectCopyJobListResult& result);

// The password is kept by the credentials store only.
void SetCredentials(const std::wstring& server, const std::wstring& store, const std::wstring& user,
                    const std::wstring& password);
void SetPayloadOptions(bool checksumsEnabled, bool compressionEnabled);
void SetReadFromParentDisabled(bool disabled);
void EnableFcDataConnectionPool(uint32_t connectionsLimit);

// Deletes the object it still holds when it goes, so a half-made target does not stay behind.
class CTempFileRemover {
public:
    explicit CTempFileRemover(store_once_path_ptr path = store_once_path_ptr()) : m_path(std::move(path)) {}
    ~CTempFileRemover();
    CTempFileRemover(const CTempFileRemover&) = delete;
    CTempFileRemover& operator=(const CTempFileRemover&) = delete;

    void Hold(store_once_path_ptr path) { m_path = std::move(path); }
    void Release() { m_path.reset(); }

private:
    store_once_path_ptr m_path;
};

}  // namespace storeonce
