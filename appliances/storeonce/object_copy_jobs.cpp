#include "appliances/storeonce/object_copy_jobs.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <vector>

#include "appliances/storeonce/cmd_connection.h"
#include "appliances/storeonce/raw_cmd_connection.h"
#include "appliances/storeonce/session_records.h"
#include "appliances/storeonce/store_once_lib_ctx.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "logging/trace.h"

namespace storeonce {

namespace {

std::string JobIds(const uint64_t (&ids)[kCopyJobIdsPerFilter]) {
    std::string text;
    for (uint64_t id : ids) {
        if (id == 0) break;
        if (!text.empty()) text += ", ";
        text += std::to_string(id);
    }
    return text;
}

std::string KeyText(uint32_t length, const char* field, std::size_t size) {
    return FieldText(field, std::min<std::size_t>(length, size));
}

}  // namespace

std::string DescribeCopyJobFilter(const OSCMN_sObjectCopyJobListFilterType& filter) {
    std::vector<std::string> parts;
    if (filter.filterByStatus != 0) parts.push_back(FormatMessage("status: %1", filter.status));
    if (filter.originObjectKeyLength != 0)
        parts.push_back("origin object key: " + KeyText(filter.originObjectKeyLength, filter.originObjectKey,
                                                        sizeof(filter.originObjectKey)));
    if (filter.destinationObjectKeyLength != 0)
        parts.push_back("destination object key: " + KeyText(filter.destinationObjectKeyLength,
                                                             filter.destinationObjectKey,
                                                             sizeof(filter.destinationObjectKey)));
    if (filter.originJobIds[0] != 0) parts.push_back("origin job id(s): " + JobIds(filter.originJobIds));
    if (filter.destinationJobIds[0] != 0)
        parts.push_back("destination job id(s): " + JobIds(filter.destinationJobIds));
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

uint64_t CStoreOnceCmdConnection::QueueObjectCopyJob(
    const std::wstring& originStore, const std::wstring& originObjectKey, const std::wstring& destinationUser,
    const std::wstring& destinationPassword, const std::wstring& destinationStorage,
    const std::wstring& destinationStore, const std::wstring& destinationObjectKey, uint64_t extentOffset,
    uint64_t copyOption, uint64_t extentSize) {
    const auto storeKey = MakeKey(originStore);
    const auto objectKey = MakeKey(originObjectKey);
    auto extent = boost::make_shared<OSCMN_sExtentType>();
    extent->offset = extentOffset;
    extent->size = extentSize;
    // Wiped when it goes: the password reaches the library and nothing else.
    const auto credentials = MakeCredentials(destinationUser, destinationPassword, std::wstring());
    auto destination = boost::make_shared<OSCMN_sAddressType>();
    std::memset(destination.get(), 0, sizeof(OSCMN_sAddressType));
    CopyCountedText(destinationStorage, *destination);
    const auto destinationStoreKey = MakeKey(destinationStore);
    const auto destinationKey = MakeKey(destinationObjectKey);
    const auto options = CStoreOnceLibCtx::Instance()->GetOptions();
    auto reference = boost::make_shared<OSCMN_sStringType>();
    std::memset(reference.get(), 0, sizeof(OSCMN_sStringType));
    CopyCountedText(L"A Job Reference Id", *reference);
    uint64_t jobId = 0;
    const int32_t result = m_session->QueueObjectCopyJob(
        storeKey.get(), objectKey.get(), extent.get(), destination.get(),
        static_cast<uint16_t>(options->GetCommandPort()), static_cast<uint16_t>(options->GetDataPort()),
        credentials.get(), destinationStoreKey.get(), destinationKey.get(), copyOption, reference.get(),
        &jobId);
    if (result != 0) throw storeonce_exc_t(result, "Failed to queue catalyst object copy job.");
    return jobId;
}

void CStoreOnceCmdConnection::CancelObjectCopyJob(const std::wstring& store, bool origin, uint64_t jobId) {
    const auto storeKey = MakeKey(store);
    const int32_t result = origin ? m_session->CancelOriginObjectCopyJob(storeKey.get(), jobId)
                                  : m_session->CancelDestinationObjectCopyJob(storeKey.get(), jobId);
    if (result != 0)
        throw MakeCatalystError(result, "Failed to cancel %1 catalyst object copy job.",
                                origin ? "origin" : "destination");
}

void CStoreOnceCmdConnection::ListObjectCopyJobs(
    const std::wstring& store, bool origin,
    const boost::shared_ptr<OSCMN_sObjectCopyJobListFilterType>& filter,
    std::vector<boost::shared_ptr<CStoreOnceObjectCopyInfo>>& jobs, SObjectCopyJobListResult& result) {
    logging::trace_t trace(
        logging::storeonce_section,
        FormatMessage("Listing %1 catalyst copy jobs on storage %2m StoreKey: %3, Filter: %4.",
                      origin ? "origin" : "destination", m_session->GetStorageName(), WideToMultiByte(store),
                      DescribeCopyJobFilter(*filter)));
    const uint32_t pageSize = CStoreOnceLibCtx::Instance()->GetOptions()->GetCopyJobListPageSize();
    const auto storeKey = MakeKey(store);
    SCopyJobListingContext context;
    std::memset(&context, 0, sizeof(context));
    uint8_t more = 1;
    std::vector<SObjectCopyJobRecord> records(pageSize);
    while (more != 0) {
        for (auto& record : records)
            std::memset(static_cast<void*>(&record), 0, sizeof(record));
        uint32_t count = 0;
        int32_t status = 0;
        if (origin) {
            uint32_t extra = 0;
            status = m_session->ListOriginObjectCopyJobs(storeKey.get(), filter.get(), 0, pageSize,
                                                         records.data(), &context, &more, &count, &extra);
            result.isOrigin = 1;
            result.value = extra;
        } else {
            status = m_session->ListDestinationObjectCopyJobs(storeKey.get(), filter.get(), 0, pageSize,
                                                              records.data(), &context, &more, &count);
            result.isOrigin = 0;
        }
        if (status != 0) throw storeonce_exc_t(status, "Failed to list catalyst object copy jobs.");
        const uint32_t taken = std::min(count, pageSize);
        for (uint32_t i = 0; i < taken; ++i) {
            const SObjectCopyJobRecord& r = records[i];
            uint64_t counters[CStoreOnceJobStatistics::kCounterCount];
            std::memcpy(counters, r.statistics, sizeof(counters));
            jobs.push_back(CStoreOnceObjectCopyInfo::Create(
                r.originJobId, r.destinationJobId, static_cast<uint32_t>(r.status), r.percentComplete,
                static_cast<uint32_t>(r.lastJobPauseCancelReason),
                static_cast<uint32_t>(r.lastJobFailedRunReason), r.isMarkedForCancellation != 0,
                r.jobObjectDataSize, r.jobBytesCopied, r.originObjectExtentOffset, r.originObjectExtentSize,
                CStoreOnceJobStatistics::Create(counters)));
        }
        // A page that brings nothing while more is promised would loop for ever: the listing ends
        // with what it has, as the object listing does.
        if (more != 0 && taken == 0) {
            logging::storeonce_section.Warning(FormatMessage(
                "The copy job listing promised more jobs but brought none; it ends with {} jobs.",
                jobs.size()));
            break;
        }
    }
    trace.Leave();
}

}  // namespace storeonce
