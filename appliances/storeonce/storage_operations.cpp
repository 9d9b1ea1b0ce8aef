#include "appliances/storeonce/storage_operations.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "appliances/storeonce/cmd_connection.h"
#include "appliances/storeonce/cmd_connection_factory.h"
#include "appliances/storeonce/data_connection_pool.h"
#include "appliances/storeonce/object_iterator.h"
#include "appliances/storeonce/object_tags.h"
#include "appliances/storeonce/raw_cmd_connection.h"
#include "appliances/storeonce/store_once_credentials.h"
#include "appliances/storeonce/store_once_file.h"
#include "appliances/storeonce/store_once_lib_ctx.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "logging/trace.h"

namespace storeonce {

namespace {

constexpr uint64_t kCopyChunkSize = 4194304;

boost::shared_ptr<IStoreOnceCmdConnection> SharedConnection(const store_once_path_ptr& path) {
    return boost::shared_ptr<IStoreOnceCmdConnection>(GetCmdConnection(path->GetServer(), path->GetStore()));
}

// Whether a directory iterator over the path lists at least one object.
bool HasObjectBelow(const boost::shared_ptr<IStoreOnceCmdConnection>& connection,
                    const store_once_path_ptr& path) {
    CStoreOnceObjectIterator iterator(path, true, connection);
    std::vector<boost::shared_ptr<CFsItemInfo>> items;
    iterator.GetNext(1, items);
    return !items.empty();
}

boost::shared_ptr<OSCMN_sObjectCopyJobListFilterType> EmptyCopyJobFilter() {
    auto filter = boost::make_shared<OSCMN_sObjectCopyJobListFilterType>();
    std::memset(filter.get(), 0, sizeof(OSCMN_sObjectCopyJobListFilterType));
    return filter;
}

}  // namespace

std::unique_ptr<IStoreOnceCmdConnection> GetCmdConnection(const std::wstring& server,
                                                          const std::wstring& store) {
    const auto credentials = CStoreOnceLibCtx::Instance()->GetCredentials(server, store);
    return CreateCmdConnection(server, *credentials);
}

boost::shared_ptr<IStoreOnceObjectIterator> CreateObjectIterator(const store_once_path_ptr& path,
                                                                 bool asDirectory) {
    return boost::make_shared<CStoreOnceObjectIterator>(path, asDirectory, SharedConnection(path));
}

boost::shared_ptr<CFsItemInfo> FindObject(const boost::shared_ptr<IStoreOnceCmdConnection>& connection,
                                          const store_once_path_ptr& path) {
    CStoreOnceObjectIterator iterator(path, false, connection);
    return CStoreOnceObjectIterator::GetFirstObject(iterator);
}

bool IsFileExist(const store_once_path_ptr& path) {
    return FindObject(SharedConnection(path), path) != nullptr;
}

bool IsObjectExist(const store_once_path_ptr& path) {
    const auto connection = SharedConnection(path);
    return FindObject(connection, path) != nullptr || HasObjectBelow(connection, path);
}

bool IsDirectoryEmpty(const store_once_path_ptr& path) {
    return !HasObjectBelow(SharedConnection(path), path);
}

boost::shared_ptr<CFsItemInfo> GetObjectInfo(const store_once_path_ptr& path) {
    auto item = FindObject(SharedConnection(path), path);
    if (!item) throw exc::runtime_exc_t(FormatMessage("File '%1' was not found.", path->ToStringA()));
    return item;
}

uint64_t GetDirectorySize(const store_once_path_ptr& path) {
    logging::trace_t trace(logging::storeonce_section,
                           FormatMessage("Getting directory size. Path: '%1'.", path->ToLogString()));
    try {
        CStoreOnceObjectIterator iterator(path, true, SharedConnection(path));
        uint64_t size = 0;
        while (!iterator.IsDone()) {
            std::vector<boost::shared_ptr<CFsItemInfo>> items;
            iterator.GetNext(iterator.GetBatchLimit(), items);
            for (const auto& item : items)
                size += item->GetDataSize();
            if (items.empty()) break;
        }
        trace.Leave();
        return size;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get directory size %1", path->ToLogString(), e);
    }
}

void CreateFile(const store_once_path_ptr& path) {
    GetCmdConnection(path->GetServer(), path->GetStore())->CreateFile(path->GetStore(), path->GetObjectKey());
}

void DeleteFile(const store_once_path_ptr& path) {
    GetCmdConnection(path->GetServer(), path->GetStore())->DeleteFile(path->GetStore(), path->GetObjectKey());
}

void RemoveDirRecursive(const store_once_path_ptr& path) {
    const auto connection = SharedConnection(path);
    CStoreOnceObjectIterator iterator(path, true, connection);
    while (!iterator.IsDone()) {
        std::vector<boost::shared_ptr<CFsItemInfo>> items;
        iterator.GetNext(iterator.GetBatchLimit(), items);
        for (const auto& item : items) {
            const auto listed = CStoreOncePath::Parse(item->GetLink());
            connection->DeleteFile(listed->GetStore(), listed->GetObjectKey());
        }
        if (items.empty()) break;
    }
}

void PrepareObjectForWrite(const store_once_path_ptr& path) {
    try {
        const auto connection = SharedConnection(path);
        if (FindObject(connection, path))
            connection->UpdateFileTags(path->GetStore(), path->GetObjectKey());
        else
            connection->CreateFile(path->GetStore(), path->GetObjectKey());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to prepare object for write. Path: [{}]", path, e);
    }
}

CTempFileRemover::~CTempFileRemover() {
    if (!m_path) return;
    try {
        logging::storeonce_section.MessageFmt("Removing temporary file. Path: [{}]", m_path);
        DeleteFile(m_path);
    } catch (const std::exception& e) {
        logging::storeonce_section.Error(FormatMessage("Failed to remove temporary file. Path: [{}]", m_path),
                                         e);
    }
}

namespace {

// Copies through one buffer; a read that brings nothing before the end fails rather than spin.
void CopyThroughBuffer(IStoreOnceFile& source, IStoreOnceFile& target,
                       const store_once_path_ptr& sourcePath) {
    const uint64_t size = source.GetSize();
    std::vector<unsigned char> buffer(kCopyChunkSize, 0);
    for (uint64_t offset = 0; offset < size;) {
        const uint64_t read =
            source.Read(offset, buffer.data(), std::min<uint64_t>(kCopyChunkSize, size - offset));
        if (read == 0)
            throw exc::runtime_exc_t(
                FormatMessage("Failed to copy file: the source ended at [%1] before its size [%2]. Path: %3",
                              offset, size, sourcePath->ToLogString()));
        target.Write(offset, read, buffer.data());
        offset += read;
    }
}

}  // namespace

void MoveFile(const store_once_path_ptr& source, const store_once_path_ptr& target, bool failIfExists,
              bool fastCopyDisabled) {
    logging::trace_t trace(logging::storeonce_section,
                           FormatMessage("Moving file. Source: %1, Target: %2, FastCopyDisabled: %3",
                                         source->ToLogString(), target->ToLogString(), fastCopyDisabled));
    // Both objects are reached through the source's connection and credentials: a target of
    // another appliance would be written to the source's instead.
    if (!EqualsNoCase(source->GetServer(), target->GetServer()))
        throw exc::runtime_exc_t(
            FormatMessage("The target is expected on the source's server. Source: %1, Target: %2",
                          source->ToLogString(), target->ToLogString()));
    const auto credentials =
        CStoreOnceLibCtx::Instance()->GetCredentials(source->GetServer(), source->GetStore());
    const boost::shared_ptr<IStoreOnceCmdConnection> connection(
        CreateCmdConnection(source->GetServer(), *credentials));
    const StoreOnceCmdConnectionKeepAliveHolder keepAlive(connection);
    const auto sourceItem = FindObject(connection, source);
    if (!sourceItem)
        throw exc::runtime_exc_t(FormatMessage("Source file was not found. Path: %1", source->ToLogString()));
    CTempFileRemover remover;
    boost::shared_ptr<IStoreOnceFile> targetFile;
    if (!FindObject(connection, target)) {
        connection->CreateFile(target->GetStore(), target->GetObjectKey());
        remover.Hold(target);
        targetFile = OpenFileReadWrite(target, credentials, false, *connection);
    } else if (failIfExists) {
        throw exc::runtime_exc_t(FormatMessage("File already exists. Path: %1", target->ToLogString()));
    } else {
        remover.Hold(target);
        targetFile = OpenFileReadWrite(target, credentials, false, *connection);
        targetFile->SetSize(0);
    }
    if (!fastCopyDisabled) {
        targetFile->WriteSynthetic(0, source, 0, sourceItem->GetDataSize());
    } else {
        const auto sourceFile = OpenFileReadOnly(source, credentials);
        CopyThroughBuffer(*sourceFile, *targetFile, source);
    }
    targetFile->Flush();
    targetFile.reset();
    remover.Release();
    connection->DeleteFile(source->GetStore(), source->GetObjectKey());
    trace.Leave();
}

boost::optional<uint64_t> GetImmutableTill(const store_once_path_ptr& path) {
    try {
        const auto item = FindObject(SharedConnection(path), path);
        if (!item) return boost::none;
        return GetImmutablePeriod(ParseTagList(item->GetTags()));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get immutability for file {}", path, e);
    }
}

bool SetImmutableTill(const store_once_path_ptr& path, uint64_t period) {
    try {
        const auto connection = SharedConnection(path);
        const auto item = FindObject(connection, path);
        if (!item) return false;
        tags_t tags = ParseTagList(item->GetTags());
        if (!SetImmutablePeriod(tags, period)) return false;
        connection->UpdateFileMetadata(path->GetStore(), path->GetObjectKey(), tags);
        return true;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to set immutability for file {}. ImmutableTill: {}", path, period, e);
    }
}

boost::shared_ptr<CStorageInfo> GetStorageInfo(const std::wstring& server) {
    return GetCmdConnection(server, std::wstring())->GetStorageInfo();
}

std::vector<boost::shared_ptr<CStoreObjectInfo>> ListStores(const std::wstring& server) {
    return GetCmdConnection(server, std::wstring())->ListStores(MakeStoreFilter(std::wstring(), false));
}

boost::shared_ptr<CStoreObjectInfo> FindStore(const std::wstring& server, const std::wstring& store) {
    const auto stores = GetCmdConnection(server, store)->ListStores(MakeStoreFilter(store, true));
    return stores.empty() ? boost::shared_ptr<CStoreObjectInfo>() : stores.front();
}

boost::shared_ptr<CStoreObjectInfo> GetStore(const std::wstring& server, const std::wstring& store) {
    auto found = FindStore(server, store);
    if (!found)
        throw exc::runtime_exc_t(FormatMessage("Object Store '%1' on storage '%2' was not found",
                                               WideToMultiByte(store), WideToMultiByte(server)));
    return found;
}

void EnumerateFcServers(std::vector<boost::shared_ptr<CFcServerInfo>>& servers) {
    logging::trace_t trace(logging::storeonce_section, "Listing FC servers");
    try {
        ListFcServers(servers);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to list FC servers", e);
    }
    trace.Leave();
}

void CheckServerCompatibility(const std::wstring& server, const std::wstring& user,
                              const std::wstring& password) {
    CStoreOnceRawCmdConnection::CheckStorageCompatibility(server, user, password);
}

uint64_t QueueObjectCopy(const store_once_path_ptr& source, const store_once_path_ptr& target,
                         uint64_t extentOffset, uint64_t option, uint64_t extentSize) {
    const auto connection = GetCmdConnection(source->GetServer(), source->GetStore());
    const auto targetCredentials =
        CStoreOnceLibCtx::Instance()->GetCredentials(target->GetServer(), target->GetStore());
    return connection->QueueObjectCopyJob(source->GetStore(), source->GetObjectKey(),
                                          targetCredentials->GetUserName(), targetCredentials->GetPassword(),
                                          target->GetServer(), target->GetStore(), target->GetObjectKey(),
                                          extentOffset, option, extentSize);
}

void CancelObjectCopyJob(const std::wstring& server, const std::wstring& store, uint64_t jobId, bool origin) {
    GetCmdConnection(server, store)->CancelObjectCopyJob(store, origin, jobId);
}

void ListObjectCopyJobs(const std::wstring& server, const std::wstring& store, bool status, bool origin,
                        std::vector<boost::shared_ptr<CStoreOnceObjectCopyInfo>>& jobs,
                        SObjectCopyJobListResult& result) {
    const auto filter = EmptyCopyJobFilter();
    filter->filterByStatus = 1;
    filter->status = status ? 1 : 0;
    GetCmdConnection(server, store)->ListObjectCopyJobs(store, origin, filter, jobs, result);
}

void ListObjectCopyJobsForObject(const store_once_path_ptr& path, bool origin,
                                 std::vector<boost::shared_ptr<CStoreOnceObjectCopyInfo>>& jobs,
                                 SObjectCopyJobListResult& result) {
    const auto filter = EmptyCopyJobFilter();
    const std::string key = path->GetObjectKeyA();
    if (key.size() >= 256) throw exc::runtime_exc_t("Failed to copy string");
    if (origin) {
        filter->originObjectKeyLength = static_cast<uint32_t>(key.size());
        std::memcpy(filter->originObjectKey, key.data(), key.size());
    } else {
        filter->destinationObjectKeyLength = static_cast<uint32_t>(key.size());
        std::memcpy(filter->destinationObjectKey, key.data(), key.size());
    }
    GetCmdConnection(path->GetServer(), path->GetStore())
        ->ListObjectCopyJobs(path->GetStore(), origin, filter, jobs, result);
}

boost::shared_ptr<CStoreOnceObjectCopyInfo> GetObjectCopyJob(const std::wstring& server,
                                                             const std::wstring& store, uint64_t jobId,
                                                             bool origin, SObjectCopyJobListResult& result) {
    const auto filter = EmptyCopyJobFilter();
    (origin ? filter->originJobIds : filter->destinationJobIds)[0] = jobId;
    std::vector<boost::shared_ptr<CStoreOnceObjectCopyInfo>> jobs;
    GetCmdConnection(server, store)->ListObjectCopyJobs(store, origin, filter, jobs, result);
    if (jobs.empty())
        throw exc::runtime_exc_t(FormatMessage(
            "'%1' object copy job with id '%2' was not found on storage '%3', object store '%4'",
            origin ? "Outbound" : "Inbound", jobId, WideToMultiByte(server), WideToMultiByte(store)));
    return jobs.front();
}

void SetCredentials(const std::wstring& server, const std::wstring& store, const std::wstring& user,
                    const std::wstring& password) {
    CStoreOnceLibCtx::Instance()->SetCredentials(server, store, user, password);
}

void SetPayloadOptions(bool checksumsEnabled, bool compressionEnabled) {
    const auto ctx = CStoreOnceLibCtx::Instance();
    ctx->SetPayloadChecksumsDisabled(checksumsEnabled ? 0 : 1);
    ctx->SetBodyPayloadCompressionDisabled(compressionEnabled ? 0 : 1);
}

void SetReadFromParentDisabled(bool disabled) {
    CStoreOnceLibCtx::Instance()->SetReadFromParentDisabled(disabled);
}

void EnableFcDataConnectionPool(uint32_t connectionsLimit) {
    const auto& pools = CStoreOnceLibCtx::Instance()->GetDataConnectionPoolsManager();
    if (!pools) throw exc::COrselInternalError("The data connection pools manager is missing");
    pools->Enable(connectionsLimit);
}

}  // namespace storeonce
