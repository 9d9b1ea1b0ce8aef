#pragma once

// The records of Catalyst object copy jobs: the listing filter that callers build, the job record
// that the listings fill, and what a listing reports besides the jobs. The operations themselves
// belong to the command connection (cmd_connection.h).

#include <cstddef>
#include <cstdint>
#include <string>

namespace storeonce {

constexpr std::size_t kCopyJobIdsPerFilter = 250;

struct OSCMN_sObjectCopyJobListFilterType {
    uint64_t originJobIds[kCopyJobIdsPerFilter];  // up to the first 0
    uint64_t destinationJobIds[kCopyJobIdsPerFilter];
    unsigned char reserved0[532];
    uint32_t originObjectKeyLength;  // 0: no key
    char originObjectKey[788];
    uint32_t destinationObjectKeyLength;
    char destinationObjectKey[1612];
    uint8_t filterByStatus;
    unsigned char reserved1[3];
    uint32_t status;
    unsigned char reserved2[1052];
};
static_assert(sizeof(OSCMN_sObjectCopyJobListFilterType) == 8000);
static_assert(offsetof(OSCMN_sObjectCopyJobListFilterType, destinationJobIds) == 2000);
static_assert(offsetof(OSCMN_sObjectCopyJobListFilterType, originObjectKeyLength) == 4532);
static_assert(offsetof(OSCMN_sObjectCopyJobListFilterType, originObjectKey) == 4536);
static_assert(offsetof(OSCMN_sObjectCopyJobListFilterType, destinationObjectKeyLength) == 5324);
static_assert(offsetof(OSCMN_sObjectCopyJobListFilterType, destinationObjectKey) == 5328);
static_assert(offsetof(OSCMN_sObjectCopyJobListFilterType, filterByStatus) == 6940);
static_assert(offsetof(OSCMN_sObjectCopyJobListFilterType, status) == 6944);

struct SObjectCopyJobRecord {
    uint64_t originJobId;
    uint64_t destinationJobId;
    unsigned char reserved0[1064];
    uint64_t originObjectExtentOffset;
    uint64_t originObjectExtentSize;
    unsigned char reserved1[3680];
    int32_t status;  // the low 8 bits count
    unsigned char reserved2[4];
    uint64_t jobObjectDataSize;
    uint64_t jobBytesCopied;
    uint8_t percentComplete;
    unsigned char reserved3[7];
    uint64_t statistics[21];
    unsigned char reserved4[3120];
    int32_t lastJobPauseCancelReason;
    int32_t lastJobFailedRunReason;
    unsigned char reserved5[24];
    uint8_t isMarkedForCancellation;
    unsigned char reserved6[71];
};
static_assert(sizeof(SObjectCopyJobRecord) == 8200);
static_assert(offsetof(SObjectCopyJobRecord, originObjectExtentOffset) == 1080);
static_assert(offsetof(SObjectCopyJobRecord, originObjectExtentSize) == 1088);
static_assert(offsetof(SObjectCopyJobRecord, status) == 4776);
static_assert(offsetof(SObjectCopyJobRecord, jobObjectDataSize) == 4784);
static_assert(offsetof(SObjectCopyJobRecord, jobBytesCopied) == 4792);
static_assert(offsetof(SObjectCopyJobRecord, percentComplete) == 4800);
static_assert(offsetof(SObjectCopyJobRecord, statistics) == 4808);
static_assert(offsetof(SObjectCopyJobRecord, lastJobPauseCancelReason) == 8096);
static_assert(offsetof(SObjectCopyJobRecord, lastJobFailedRunReason) == 8100);
static_assert(offsetof(SObjectCopyJobRecord, isMarkedForCancellation) == 8128);

// Kept between the pages of one copy-job listing.
struct SCopyJobListingContext {
    unsigned char bytes[40];
};

// What a listing reports besides the jobs: whether origin jobs were listed, and for those the
// library's extra value of the last page (a destination listing leaves it as it was).
struct SObjectCopyJobListResult {
    uint8_t isOrigin = 0;
    uint32_t value = 0;
};

// "status: 2, origin job id(s): 17, 18": the filter's set criteria joined by ", " (empty when
// none). Key texts are read up to their length, their NUL or their field's end.
std::string DescribeCopyJobFilter(const OSCMN_sObjectCopyJobListFilterType& filter);

}  // namespace storeonce
