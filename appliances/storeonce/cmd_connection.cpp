#include "appliances/storeonce/cmd_connection.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "appliances/storeonce/catalyst_errors.h"
#include "appliances/storeonce/raw_cmd_connection.h"
#include "appliances/storeonce/retry_timing.h"
#include "appliances/storeonce/session_log_path.h"
#include "appliances/storeonce/store_once_api.h"
#include "appliances/storeonce/store_once_credentials.h"
#include "appliances/storeonce/store_once_exc.h"
#include "appliances/storeonce/store_once_lib_ctx.h"
#include "appliances/storeonce/store_once_log.h"
#include "appliances/storeonce/store_once_path.h"
#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/text/number_text.h"
#include "logging/trace.h"

namespace storeonce {

namespace {

constexpr uint32_t kCreateBlockSize = 2048;

std::string Narrow(const std::wstring& text) {
    return WideToMultiByte(text);
}

template <class Record>
void Zero(Record& record) {
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
}

bool IsAllZero(const uint8_t (&bytes)[8]) {
    for (uint8_t b : bytes)
        if (b != 0) return false;
    return true;
}

}  // namespace

CStoreOnceCmdConnection::CStoreOnceCmdConnection(const std::wstring& storage,
                                                 const CStoreOnceCredentials& credentials)
    : m_api(CStoreOnceLibCtx::Instance()->GetApi()),
      m_session(CStoreOnceRawCmdConnection::Create(storage, credentials.GetUserName(),
                                                   credentials.GetPassword(), false, false)) {}

CStoreOnceCmdConnection::CStoreOnceCmdConnection(const std::wstring& storage, const std::wstring& store)
    : m_api(CStoreOnceLibCtx::Instance()->GetApi()),
      m_session(CStoreOnceRawCmdConnection::Create(storage, store)) {}

CStoreOnceCmdConnection::CStoreOnceCmdConnection(boost::shared_ptr<CStoreOnceRawCmdConnection> session)
    : m_api(CStoreOnceLibCtx::Instance()->GetApi()), m_session(std::move(session)) {}

CStoreOnceCmdConnection::~CStoreOnceCmdConnection() = default;

boost::shared_ptr<CStorageInfo> CStoreOnceCmdConnection::GetStorageInfo() {
    logging::trace_t trace(
        logging::storeonce_section,
        FormatMessage("Getting information about storage: [{}].", m_session->GetStorageName()));
    const SServerProperties& p = m_session->GetServerProperties();
    auto info = boost::make_shared<CStorageInfo>(
        MultiByteToWide(GetSerialNumber(p)), MultiByteToWide(GetSoftwareVersion(p)), p.diskCapacity,
        p.diskSpaceFree, p.maximumDataSessions, p.freeDataSessions, p.maximumObjectsPerListIteration,
        p.maximumOpenParentsPerSession, p.immutabilityEnabled != 0, p.complianceModeSupported != 0);
    trace.Leave();
    return info;
}

std::vector<CStoreOnceCmdConnection::store_pair_t> CStoreOnceCmdConnection::ListStoreRecords(
    const SStoreListFilter& filter) {
    logging::trace_t trace(logging::storeonce_section,
                           FormatMessage("Listing stores on storage '{}'. Filter: '{}'",
                                         m_session->GetStorageName(), DescribeStoreFilter(filter)));
    const uint32_t pageSize = CStoreOnceLibCtx::Instance()->GetOptions()->GetStoreListPageSize();
    auto context = boost::make_shared<SStoreListingContext>();
    Zero(*context);
    uint8_t more = 1;
    std::vector<SStoreRecord> stores;
    std::vector<SStorePropertiesRecord> properties;
    std::vector<SStoreRecord> pageStores(pageSize);
    std::vector<SStorePropertiesRecord> pageProperties(pageSize);
    while (more != 0) {
        for (auto& record : pageStores)
            Zero(record);
        for (auto& record : pageProperties)
            Zero(record);
        uint32_t count = 0;
        const int32_t result = m_session->ListObjectStores(
            &filter, pageSize, pageStores.data(), pageProperties.data(), 0, context.get(), &more, &count);
        if (result != 0) throw storeonce_exc_t(result, "Failed to list object store.");
        // The count comes from the library: never past what the page holds.
        const uint32_t taken = std::min(count, pageSize);
        stores.insert(stores.end(), pageStores.begin(), pageStores.begin() + taken);
        properties.insert(properties.end(), pageProperties.begin(), pageProperties.begin() + taken);
        // A page that brings nothing while more is promised would loop for ever: the listing ends
        // with what it has, as the object listing does.
        if (more != 0 && taken == 0) {
            logging::storeonce_section.Warning(FormatMessage(
                "The store listing promised more stores but brought none; it ends with {} stores.",
                stores.size()));
            break;
        }
    }
    const auto pairs = PairStoreRecords(stores, properties);
    for (const auto& [store, props] : pairs) {
        logging::storeonce_section.MessageFmt(
            "Cloud Store flags state was obtained. ObjectStore: [{}]. IsCloudCloneEnabled: [{}], "
            "IsCloudWriteEnabled: [{}]",
            FieldText(store.name, sizeof(store.name)), props.isCloudCloneEnabled != 0,
            props.isCloudWriteEnabled != 0);
    }
    trace.Leave();
    return pairs;
}

std::vector<CStoreOnceCmdConnection::store_pair_t> CStoreOnceCmdConnection::PairStoreRecords(
    const std::vector<SStoreRecord>& stores, const std::vector<SStorePropertiesRecord>& properties) {
    if (stores.size() != properties.size())
        throw exc::COrselInternalError("The stores size is not equal to the properties size");
    std::vector<store_pair_t> pairs;
    pairs.reserve(stores.size());
    for (std::size_t i = 0; i < stores.size(); ++i)
        pairs.emplace_back(stores[i], properties[i]);
    return pairs;
}

int32_t CStoreOnceCmdConnection::ChooseDedupMode(const SStoreRecord& store) {
    const int32_t preferred = CStoreOnceLibCtx::Instance()->GetOptions()->GetPreferredDedupMode();
    if (preferred == 0 && store.acceptsMode0 != 0) return 0;
    if (preferred == 2 && store.acceptsMode2 != 0) return 2;
    if (store.acceptsMode1 != 0) return 1;
    if (store.acceptsMode2 != 0) return 2;
    return 0;
}

OSCLT_sClientPropertiesType CStoreOnceCmdConnection::ReadClientProperties() {
    OSCLT_sClientPropertiesType properties;
    Zero(properties);
    const int32_t result = m_api->osClt_GetClientProperties(&properties);
    if (result != 0)
        throw MakeCatalystError(result, "Failed to get HP StoreOnce client property. Storage: %1",
                                m_session->GetStorageName());
    return properties;
}

SCombinedCapabilities CStoreOnceCmdConnection::CombineCapabilities(
    const OSCLT_sClientPropertiesType& clientProperties, const SStoreRecord& store) {
    SCombinedCapabilities combined;
    Zero(combined);
    const int32_t result = m_api->osClt_CombineCapabilities(clientProperties.capabilities,
                                                            m_session->GetServerProperties().capabilities,
                                                            &store.acceptsMode1, &store.storeMode, &combined);
    if (result != 0)
        throw MakeCatalystError(result, "Failed to get HP StoreOnce data session property. Storage: %1",
                                m_session->GetStorageName());
    return combined;
}

boost::shared_ptr<CDataSessionSettings> CStoreOnceCmdConnection::MakeSettings(
    const OSCLT_sClientPropertiesType& clientProperties, const SStoreRecord& store, bool lowBandwidth) {
    const SCombinedCapabilities combined = CombineCapabilities(clientProperties, store);
    return CDataSessionSettings::Make(combined, store.storeMode, ChooseDedupMode(store),
                                      m_session->GetServerProperties(), lowBandwidth);
}

void CStoreOnceCmdConnection::CreateFile(const std::wstring& store, const std::wstring& path) {
    const auto stores = ListStoreRecords(MakeStoreFilter(store, true));
    if (stores.empty())
        throw exc::runtime_exc_t(FormatMessage("HP Object Store was not found. Store: {}", Narrow(store)));
    const int32_t mode = ChooseDedupMode(stores.front().first);
    CreateObjectWithRetries(store, path, mode, kCreateBlockSize, ReadClientProperties());
}

void CStoreOnceCmdConnection::CreateObjectWithRetries(const std::wstring& store, const std::wstring& path,
                                                      int32_t dedupMode, uint32_t blockSize,
                                                      const OSCLT_sClientPropertiesType& clientProperties) {
    const std::string pathA = Narrow(path);
    const std::string storeA = Narrow(store);
    logging::trace_t trace(logging::storeonce_section,
                           FormatMessage("Creating StoreOnce file. Path: [%1], Store: [%2], DedupMode: [%3], "
                                         "BlockSize: [%4]",
                                         pathA, storeA, dedupMode, blockSize));
    try {
        const auto storeKey = MakeKey(store);
        const auto objectKey = MakeKey(path);
        OSCMN_sObjectStorageModeType storageMode;
        Zero(storageMode);
        storageMode.dedupMode = static_cast<uint32_t>(dedupMode);
        storageMode.blockSize = dedupMode == 2 ? blockSize : 0;
        const auto tags = MakeTagList(MakeDefaultObjectTags(path));
        const SClientInfoMeta clientInfo = MakeClientInfoMeta(clientProperties);
        const int32_t retries = CStoreOnceLibCtx::Instance()->GetOptions()->GetRetryCountForFSOperation();
        if (retries < 0) throw storeonce_exc_t(0);
        for (int32_t n = 0;;) {
            const int32_t result = m_session->CreateObject(storeKey.get(), objectKey.get(), &storageMode,
                                                           tags.get(), clientInfo.meta.get());
            if (result == 0) break;
            if (result == catalyst_error::kObjectInvalid) {
                logging::storeonce_section.Warning(
                    MakeCatalystError(result, "Failed to create Object [%1]", pathA));
                logging::storeonce_section.MessageFmt("Removing object [%1]", pathA);
                const int32_t removed = m_session->DeleteObject(storeKey.get(), objectKey.get());
                if (removed != 0) {
                    logging::storeonce_section.Warning(
                        MakeCatalystError(removed, "Failed to remove invalid object [%1]", pathA));
                    LogStorageState();
                }
            } else if (result == catalyst_error::kObjectBusy || result == catalyst_error::kResourcesBusy) {
                logging::storeonce_section.Warning(
                    MakeCatalystError(result, "Failed to create Object [%1]", pathA));
                LogStorageState();
            } else {
                throw storeonce_exc_t(result);
            }
            ++n;
            if (n > retries) throw storeonce_exc_t(result);
            const uint32_t wait = RetryWaitSeconds(static_cast<uint32_t>(n));
            logging::storeonce_section.MessageFmt("Retrying create Object. Retry: [%1], Wait: [%2] sec", n,
                                                  wait);
            SleepSeconds(wait);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to create StoreOnce file. Path: [%1], Store: [%2], DedupMode: [%3], BlockSize: [%4]",
            pathA, storeA, dedupMode, blockSize, e);
    }
    trace.Leave();
}

void CStoreOnceCmdConnection::UpdateFileTags(const std::wstring& store, const std::wstring& path) {
    ApplyTagsFromPath(store, path, ReadClientProperties());
}

void CStoreOnceCmdConnection::ApplyTagsFromPath(const std::wstring& store, const std::wstring& path,
                                                const OSCLT_sClientPropertiesType& clientProperties) {
    const std::string pathA = Narrow(path);
    logging::trace_fail_t trace(
        logging::storeonce_section,
        FormatMessage("Updating metadata of file [{}] on store [{}]", pathA, Narrow(store)));
    const auto storeKey = MakeKey(store);
    const auto objectKey = MakeKey(path);
    const tags_t tags = MakeDefaultObjectTags(path);
    const auto tagList = MakeTagList(tags);
    const SClientInfoMeta clientInfo = MakeClientInfoMeta(clientProperties);
    logging::storeonce_section.MessageFmt("Tags: [{}]", TagsToText(tags));
    const int32_t result =
        m_session->ModifyObjectMeta(storeKey.get(), objectKey.get(), tagList.get(), clientInfo.meta.get());
    if (result != 0) throw MakeCatalystError(result, "Failed to update metadata of object '%1'.", pathA);
    trace.SetOk();
}

void CStoreOnceCmdConnection::UpdateFileMetadata(const std::wstring& store, const std::wstring& path,
                                                 const tags_t& tags) {
    const std::string pathA = Narrow(path);
    const std::string storeA = Narrow(store);
    const std::string tagsText = TagsToText(tags);
    logging::trace_fail_t trace(
        logging::storeonce_section,
        FormatMessage("Updating metadata of file [{}] on store [{}]. New metadata: [{}]", pathA, storeA,
                      tagsText));
    try {
        const auto storeKey = MakeKey(store);
        const auto objectKey = MakeKey(path);
        const auto tagList = MakeTagList(tags);
        OSCMN_sObjectMetaType noMetadata;
        Zero(noMetadata);
        noMetadata.data = nullptr;
        const int32_t result =
            m_session->ModifyObjectMeta(storeKey.get(), objectKey.get(), tagList.get(), &noMetadata);
        if (result != 0) throw MakeCatalystError(result, "Failed to update metadata of object [%1]", pathA);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to update metadata of file [{}] on store [{}]. New metadata: [{}]",
                              pathA, storeA, tagsText, e);
    }
    trace.SetOk();
}

void CStoreOnceCmdConnection::DeleteFile(const std::wstring& store, const std::wstring& path) {
    const std::string pathA = Narrow(path);
    const std::string storeA = Narrow(store);
    logging::trace_t trace(logging::storeonce_section,
                           FormatMessage("Deleting file '%1' on store '%2'.", pathA, storeA));
    const auto storeKey = MakeKey(store);
    const auto objectKey = MakeKey(path);
    const int32_t retries = CStoreOnceLibCtx::Instance()->GetOptions()->GetRetryCountForFSOperation();
    for (int64_t i = 0;; ++i) {
        const int32_t result = m_session->DeleteObject(storeKey.get(), objectKey.get());
        if (result == 0 || result == catalyst_error::kObjectNotFound) break;
        if (result != catalyst_error::kResourcesBusy || i >= retries)
            throw MakeCatalystError(result, "Failed to delete Object %1 on Store %2", pathA, storeA);
        logging::storeonce_section.Error(
            MakeCatalystError(result, "Failed to delete Object %1. Retrying: %2 of %3, Wait: %4 sec", pathA,
                              i + 1, retries, i));
        LogStorageState();
        SleepSeconds(static_cast<uint32_t>(i));
    }
    trace.Leave();
}

std::vector<boost::shared_ptr<CStoreObjectInfo>> CStoreOnceCmdConnection::ListStores(
    const SStoreListFilter& filter) {
    const auto pairs = ListStoreRecords(filter);
    const OSCLT_sClientPropertiesType clientProperties = ReadClientProperties();
    const bool lowBandwidth = CStoreOnceLibCtx::Instance()->GetOptions()->IsLowBandwidthMode();
    std::vector<boost::shared_ptr<CStoreObjectInfo>> stores;
    for (const auto& [record, properties] : pairs) {
        const auto settings = MakeSettings(clientProperties, record, lowBandwidth);
        stores.push_back(CStoreObjectInfo::Create(
            record.id, MultiByteToWide(FieldText(record.name, sizeof(record.name))), record.userDataStored,
            record.sizeOnDisk, record.userDataSizeLimit, record.sizeOnDiskLimit, record.isTeamed != 0,
            settings->IsLowBandwidthMode(), ChooseDedupMode(record),
            properties.maximumObjectImmutabilityInSeconds, properties.kind == kCloudBankStoreKind,
            properties.isCloudWriteEnabled != 0, properties.isCloudCloneEnabled != 0,
            properties.isAligned4KBOverrideEnabled != 0));
    }
    return stores;
}

boost::shared_ptr<CDataSessionSettings> CStoreOnceCmdConnection::GetDataSessionSettings(
    const std::wstring& store, bool lowBandwidth) {
    const auto stores = ListStoreRecords(MakeStoreFilter(store, true));
    if (stores.empty())
        throw exc::runtime_exc_t(
            FormatMessage("HP StoreOnce object store was not found. Path: {}", Narrow(store)));
    return MakeSettings(ReadClientProperties(), stores.front().first, lowBandwidth);
}

bool CStoreOnceCmdConnection::ListObjects(const std::wstring& store, const std::wstring& key, bool matchOnly,
                                          uint32_t count, SObjectListingContext& context,
                                          std::vector<boost::shared_ptr<CFsItemInfo>>& items) {
    logging::trace_t trace(
        logging::storeonce_section,
        FormatMessage("Listing objects on store '%1'. ObjectKey: '%2'. MatchOnly: '%3'. Count: '%4'",
                      Narrow(store), Narrow(key), matchOnly, count));
    const auto storeKey = MakeKey(store);
    const auto filter = MakeObjectListFilter(key, matchOnly);
    std::vector<SObjectRecord> records(count);
    for (auto& record : records)
        Zero(record);
    unsigned char position[16] = {};
    uint8_t more = 0;
    uint32_t returned = 0;
    const int32_t result = m_session->ListObjects(storeKey.get(), filter.get(), 0, 0, count, records.data(),
                                                  0, position, &context, &more, &returned);
    if (result != 0) throw MakeCatalystError(result, "Failed to list object on store '%1'.", Narrow(store));
    const std::wstring storage = MultiByteToWide(m_session->GetStorageName());
    const uint32_t taken = std::min(returned, count);
    for (uint32_t i = 0; i < taken; ++i) {
        const SObjectRecord& record = records[i];
        const std::wstring objectKey = MultiByteToWide(FieldText(record.key, sizeof(record.key)));
        const auto path = CStoreOncePath::Create(storage, store, CStoreOncePath::ObjectKeyToPath(objectKey));
        const uint64_t created = CatalystTimeToFileTime(record.creationTime);
        const uint64_t modified =
            IsAllZero(record.modificationTime) ? created : CatalystTimeToFileTime(record.modificationTime);
        items.push_back(CFsItemInfo::Create(record.id, path->ToString(), record.dataSize, record.dataStored,
                                            created, modified, FieldText(record.tags, sizeof(record.tags))));
    }
    trace.Leave();
    return more != 0;
}

int32_t CStoreOnceCmdConnection::ReadFreshServerProperties(SServerProperties& properties) {
    Zero(properties);
    return m_session->ReadServerProperties(properties);
}

std::string CStoreOnceCmdConnection::DescribeState(const SServerProperties& p) const {
    return FormatMessage("FreeDataSession: [%1], FreeCmdSession: [%2], ResourcesUnavailable: [%3]",
                         FormatMessage("%1 of %2", p.freeDataSessions, p.maximumDataSessions),
                         FormatMessage("%1 of %2", p.freeCommandSessions, p.maximumCommandSessions),
                         p.resourcesUnavailable != 0);
}

void CStoreOnceCmdConnection::LogStorageState() noexcept {
    try {
        auto properties = boost::make_shared<SServerProperties>();
        const int32_t result = ReadFreshServerProperties(*properties);
        if (result != 0) {
            logging::storeonce_section.Error(MakeCatalystError(
                result, "Failed to get server [%1] info to log current number of opened data sessions.",
                m_session->GetStorageName()));
            return;
        }
        logging::storeonce_section.Message("Current storage state: " + DescribeState(*properties));
    } catch (const std::exception& e) {
        logging::storeonce_section.Error(e);
    }
}

void CStoreOnceCmdConnection::CheckConnection() {
    logging::trace_t trace(logging::storeonce_section,
                           FormatMessage("Checking connection to server [%1]", m_session->GetStorageName()));
    auto properties = boost::make_shared<SServerProperties>();
    const int32_t result = ReadFreshServerProperties(*properties);
    if (result != 0)
        throw MakeCatalystError(result, "Failed to get server [%1] info.", m_session->GetStorageName());
    trace.Done("Connection established. " + DescribeState(*properties));
}

namespace {

// Gives the library's array back when the last holder goes; the library stays loaded for it.
struct SCoFCServerArrayDeleter {
    boost::shared_ptr<CStoreOnceApi> api;
    uint32_t count;
    void operator()(void* servers) const {
        if (servers) api->osClt_FreeCoFCServerArray(servers, count);
    }
};

}  // namespace

void ListFcServers(std::vector<boost::shared_ptr<CFcServerInfo>>& servers) {
    logging::trace_t trace(logging::storeonce_section, "Listing FC servers");
    const auto ctx = CStoreOnceLibCtx::Instance();
    const auto api = ctx->GetApi();
    const auto options = ctx->GetOptions();
    const auto descriptor = MakeSessionLogDescriptor(*api, GetSessionLogFilePath(L"CmdSession"),
                                                     options->GetLogLevel(), options->GetMaxLogfileSize());
    void* array = nullptr;
    uint32_t count = 0;
    const int32_t result = api->osClt_ListConnectedCoFCServers(descriptor.get(), &array, &count);
    if (result != 0) throw storeonce_exc_t(result, "Failed to list connected FC servers");
    const boost::shared_ptr<void> holder(array, SCoFCServerArrayDeleter{api, count});
    const auto* records = static_cast<const SFcServerRecord*>(array);
    for (uint32_t i = 0; records && i < count; ++i) {
        const SFcServerRecord& record = records[i];
        // The port count is the library's: never read past the entries the record holds.
        const std::size_t ports = std::min<std::size_t>(record.portCount, kFcPortRecordsPerServer);
        int64_t devices = 0;
        for (std::size_t p = 0; p < ports; ++p)
            devices += record.ports[p].deviceCount;
        servers.push_back(boost::make_shared<CFcServerInfo>(
            Utf8ToWide(FieldText(record.identifier, sizeof(record.identifier))),
            Utf8ToWide(FieldText(record.alias, sizeof(record.alias))), record.portCount,
            static_cast<int32_t>(devices)));
    }
    trace.Leave();
}

}  // namespace storeonce
