#pragma once

// The records of opening a Catalyst session and what the appliance reports about itself. Each
// layout is checked field by field below; bytes not named stay zero.

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace storeonce {

class CStoreOnceApi;

// Where the library writes the session's log.
struct OSCLT_sSessionLogDescriptorType {
    uint32_t nameLength;
    char name[32];  // "PID_" and the thread id, NUL-terminated
    unsigned char level[64];
    uint32_t pathLength;
    char path[4096];
    uint64_t maxFileSize;
    unsigned char reserved[8];
};
static_assert(sizeof(OSCLT_sSessionLogDescriptorType) == 4216);
static_assert(offsetof(OSCLT_sSessionLogDescriptorType, name) == 4);
static_assert(offsetof(OSCLT_sSessionLogDescriptorType, level) == 36);
static_assert(offsetof(OSCLT_sSessionLogDescriptorType, pathLength) == 100);
static_assert(offsetof(OSCLT_sSessionLogDescriptorType, path) == 104);
static_assert(offsetof(OSCLT_sSessionLogDescriptorType, maxFileSize) == 4200);

// The host and TCP port of a session.
struct OSCMN_sAddressPortType {
    uint32_t length;
    char host[256];  // at most 255 bytes and a NUL
    uint16_t port;
    unsigned char reserved[2];
};
static_assert(sizeof(OSCMN_sAddressPortType) == 264);
static_assert(offsetof(OSCMN_sAddressPortType, host) == 4);
static_assert(offsetof(OSCMN_sAddressPortType, port) == 260);

struct OSCLT_sSessionOptionsType {
    uint8_t compressionDisabled;
    unsigned char reserved1[11];
    uint32_t tcpSocketTimeoutMs;
    uint32_t tcpSocketTimeoutMs2;
    unsigned char reserved2[17166];
    uint8_t checksumsDisabled;
    unsigned char reserved3[4757];
};
static_assert(sizeof(OSCLT_sSessionOptionsType) == 21944);
static_assert(offsetof(OSCLT_sSessionOptionsType, tcpSocketTimeoutMs) == 12);
static_assert(offsetof(OSCLT_sSessionOptionsType, tcpSocketTimeoutMs2) == 16);
static_assert(offsetof(OSCLT_sSessionOptionsType, checksumsDisabled) == 17186);

// What the appliance says of itself (osCltCmd_GetServerProperties).
struct SServerProperties {
    unsigned char reserved0[4];
    char softwareVersion[260];
    char serialNumber[528];
    uint64_t freeCommandSessions;
    unsigned char reserved1[16];
    uint64_t freeDataSessions;
    uint64_t maximumDataSessions;
    uint8_t resourcesUnavailable;
    unsigned char reserved2[47];
    uint64_t diskCapacity;
    uint64_t diskSpaceFree;
    unsigned char reserved3[8];
    unsigned char capabilities[104];
    uint64_t vsaValue;
    unsigned char reserved4[32];
    uint32_t maximumOverlappedReadRequestsInFlight;
    unsigned char reserved4b[20];
    uint8_t immutabilityEnabled;
    uint8_t complianceModeSupported;
    unsigned char reserved5[14];
    uint64_t maximumObjectsPerListIteration;
    unsigned char reserved6[64];
    uint64_t maximumOpenParentsPerSession;
    unsigned char reserved7[40];
    uint64_t maximumCommandSessions;
    unsigned char reserved8[456];
};
static_assert(sizeof(SServerProperties) == 1672);
static_assert(offsetof(SServerProperties, softwareVersion) == 4);
static_assert(offsetof(SServerProperties, serialNumber) == 264);
static_assert(offsetof(SServerProperties, freeCommandSessions) == 792);
static_assert(offsetof(SServerProperties, freeDataSessions) == 816);
static_assert(offsetof(SServerProperties, maximumDataSessions) == 824);
static_assert(offsetof(SServerProperties, resourcesUnavailable) == 832);
static_assert(offsetof(SServerProperties, diskCapacity) == 880);
static_assert(offsetof(SServerProperties, diskSpaceFree) == 888);
static_assert(offsetof(SServerProperties, capabilities) == 904);
static_assert(offsetof(SServerProperties, vsaValue) == 1008);
static_assert(offsetof(SServerProperties, maximumOverlappedReadRequestsInFlight) == 1048);
static_assert(offsetof(SServerProperties, immutabilityEnabled) == 1072);
static_assert(offsetof(SServerProperties, complianceModeSupported) == 1073);
static_assert(offsetof(SServerProperties, maximumObjectsPerListIteration) == 1088);
static_assert(offsetof(SServerProperties, maximumOpenParentsPerSession) == 1160);
static_assert(offsetof(SServerProperties, maximumCommandSessions) == 1208);

// A NUL-terminated text of a fixed field; the field's end bounds it when the NUL is missing.
std::string FieldText(const char* field, std::size_t size);
std::string GetSoftwareVersion(const SServerProperties& properties);
std::string GetSerialNumber(const SServerProperties& properties);

// The descriptor of a session's log: the name "PID_<thread id>", the library's record of the
// level, the path (at most 4095 bytes, else exc::runtime_exc_t "Failed to copy string") and the
// size limit.
boost::shared_ptr<OSCLT_sSessionLogDescriptorType> MakeSessionLogDescriptor(const CStoreOnceApi& api,
                                                                            const std::string& logFilePath,
                                                                            uint64_t logLevel,
                                                                            uint64_t maxLogFileSize);

}  // namespace storeonce
