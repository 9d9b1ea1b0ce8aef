#pragma once

// The records that the Catalyst listings fill: stores with their properties, objects, and the
// Catalyst-over-Fibre-Channel servers this host sees. Only the fields named are read; each
// layout is checked field by field. Texts in them are read up to their NUL and never past their
// field, whatever the library wrote.

#include <cstddef>
#include <cstdint>

namespace storeonce {

struct SStoreRecord {
    uint64_t id;
    unsigned char reserved0[8];
    char name[552];
    // The store's capability block starts with its accepted dedupe modes.
    uint8_t acceptsMode1;
    uint8_t acceptsMode2;
    uint8_t acceptsMode0;
    unsigned char capabilities[9];
    uint32_t storeMode;
    uint64_t userDataSizeLimit;
    uint64_t sizeOnDiskLimit;
    unsigned char reserved1[32];
    uint8_t isTeamed;
    unsigned char reserved2[17247];
    uint64_t userDataStored;
    uint64_t sizeOnDisk;
    unsigned char reserved3[136];
};
static_assert(sizeof(SStoreRecord) == 18032);
static_assert(offsetof(SStoreRecord, name) == 16);
static_assert(offsetof(SStoreRecord, acceptsMode1) == 568);
static_assert(offsetof(SStoreRecord, acceptsMode2) == 569);
static_assert(offsetof(SStoreRecord, acceptsMode0) == 570);
static_assert(offsetof(SStoreRecord, storeMode) == 580);
static_assert(offsetof(SStoreRecord, userDataSizeLimit) == 584);
static_assert(offsetof(SStoreRecord, sizeOnDiskLimit) == 592);
static_assert(offsetof(SStoreRecord, isTeamed) == 632);
static_assert(offsetof(SStoreRecord, userDataStored) == 17880);
static_assert(offsetof(SStoreRecord, sizeOnDisk) == 17888);

struct SStorePropertiesRecord {
    int32_t kind;  // 2: cloud bank store
    uint8_t isCloudWriteEnabled;
    uint8_t isCloudCloneEnabled;
    uint8_t isAligned4KBOverrideEnabled;
    unsigned char reserved;
    uint64_t maximumObjectImmutabilityInSeconds;
};
static_assert(sizeof(SStorePropertiesRecord) == 16);
static_assert(offsetof(SStorePropertiesRecord, isCloudWriteEnabled) == 4);
static_assert(offsetof(SStorePropertiesRecord, maximumObjectImmutabilityInSeconds) == 8);
constexpr int32_t kCloudBankStoreKind = 2;

// Kept by the caller between the pages of one store listing.
struct SStoreListingContext {
    unsigned char bytes[2584];
};

struct SObjectRecord {
    uint64_t id;
    unsigned char reserved0[8];
    char key[264];
    uint64_t dataSize;
    uint64_t dataStored;
    uint8_t creationTime[8];
    unsigned char reserved1[8];
    uint8_t modificationTime[8];
    unsigned char reserved2[12];
    char tags[636];
};
static_assert(sizeof(SObjectRecord) == 968);
static_assert(offsetof(SObjectRecord, key) == 16);
static_assert(offsetof(SObjectRecord, dataSize) == 280);
static_assert(offsetof(SObjectRecord, dataStored) == 288);
static_assert(offsetof(SObjectRecord, creationTime) == 296);
static_assert(offsetof(SObjectRecord, modificationTime) == 312);
static_assert(offsetof(SObjectRecord, tags) == 332);

// Kept by the caller between the pages of one object listing (the object iterator owns one).
struct SObjectListingContext {
    unsigned char bytes[2584];
};

struct SFcPortRecord {
    int32_t deviceCount;
    unsigned char reserved[36];
};
static_assert(sizeof(SFcPortRecord) == 40);

struct SFcServerRecord {
    unsigned char reserved0[8];
    char identifier[260];  // UTF-8
    char alias[256];       // UTF-8
    uint8_t portCount;
    unsigned char reserved1[27];
    SFcPortRecord ports[15];
    unsigned char reserved2[16];
};
static_assert(sizeof(SFcServerRecord) == 1168);
static_assert(offsetof(SFcServerRecord, identifier) == 8);
static_assert(offsetof(SFcServerRecord, alias) == 268);
static_assert(offsetof(SFcServerRecord, portCount) == 524);
static_assert(offsetof(SFcServerRecord, ports) == 552);
constexpr std::size_t kFcPortRecordsPerServer = 15;

}  // namespace storeonce
