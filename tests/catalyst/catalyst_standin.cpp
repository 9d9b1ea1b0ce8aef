// A stand-in of the Catalyst client library, written from what our wrapper relies on per call. It
// includes only the entry-point signatures; every record is read and written by its byte offsets
// with code of its own, so a layout slip on the wrapper's side shows up in the tests.

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "appliances/storeonce/catalyst_entry_points.h"
#include "tests/catalyst/standin_control.h"

#define ZU_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

// Every entry point is declared with the wrapper's type, so a definition below that differs from
// it does not compile.
#define ZU_STANDIN_DECLARE(ret, name, params, args) ZU_STANDIN_EXPORT ::storeonce::catalyst::name##_t name;
ZU_CATALYST_ENTRY_POINTS(ZU_STANDIN_DECLARE)
#undef ZU_STANDIN_DECLARE

namespace {

// Byte layout of the client-properties record as the stand-in writes it.
constexpr std::size_t kClientPropertiesSize = 420;
constexpr std::size_t kVersionLengthAt = 0;
constexpr std::size_t kVersionTextAt = 4;
constexpr std::size_t kVersionTextMax = 256;  // NUL included
constexpr std::size_t kCapabilitiesAt = 260;
constexpr std::size_t kCapabilitiesSize = 160;
constexpr std::size_t kLogDescriptorSize = 4216;

struct SInjected {
    std::deque<int32_t> queue;
    bool forever = false;
    int32_t lasting = 0;
};

struct SCall {
    std::string name;
    uint64_t threadId;
};

// All state of the stand-in; g_mutex guards it.
std::mutex g_mutex;
std::map<std::string, SInjected> g_injected;
std::vector<SCall> g_calls;
std::string g_clientVersion = kStandInDefaultClientVersion;
std::vector<unsigned char> g_capabilities(kCapabilitiesSize, 0);
std::set<int32_t> g_nullDescriptions;
std::map<int32_t, std::string> g_descriptions;  // never erased: the texts are handed out
std::vector<unsigned char> g_logDescriptor;

// Command sessions.
constexpr std::size_t kServerPropertiesSize = 1672;
std::string g_sessionUser;
std::string g_sessionPassword;
bool g_checkCredentials = false;
uint32_t g_sessionLimit = 0;
uint64_t g_nextHandle = 1001;
std::map<uint64_t, std::string> g_sessions;  // handle -> host
std::map<std::string, std::string> g_lastOpenTexts;
std::map<std::string, uint64_t> g_lastOpenNumbers;
std::map<std::string, std::string> g_serverTexts;
std::map<std::string, uint64_t> g_serverNumbers;

template <class T>
T Take(const void* record, std::size_t at) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + at, sizeof(T));
    return value;
}

template <class T>
void Put(void* record, std::size_t at, T value) {
    std::memcpy(static_cast<unsigned char*>(record) + at, &value, sizeof(T));
}

// A counted text: the 32-bit length at lengthAt, the bytes at textAt, never more than max.
std::string TakeCounted(const void* record, std::size_t lengthAt, std::size_t textAt, std::size_t max) {
    const uint32_t length = std::min<uint32_t>(Take<uint32_t>(record, lengthAt), static_cast<uint32_t>(max));
    return std::string(static_cast<const char*>(record) + textAt, length);
}

void PutText(void* record, std::size_t at, std::size_t field, const std::string& text) {
    std::memcpy(static_cast<char*>(record) + at, text.data(), std::min(text.size(), field - 1));
}

// Logs the call and gives the injected status, or nothing when the call is to do its own work.
bool Enter(const char* name, int32_t& status) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back({name, static_cast<uint64_t>(::pthread_self())});
    const auto found = g_injected.find(name);
    if (found == g_injected.end()) return false;
    SInjected& injected = found->second;
    if (!injected.queue.empty()) {
        status = injected.queue.front();
        injected.queue.pop_front();
    } else if (injected.forever) {
        status = injected.lasting;
    } else {
        return false;
    }
    return status != 0;
}

int32_t NotProvided(const char* name) {
    int32_t status = 0;
    if (Enter(name, status)) return status;
    return kStandInNotProvided;
}

void CaptureLogDescriptor(const void* descriptor) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto* bytes = static_cast<const unsigned char*>(descriptor);
    g_logDescriptor.assign(bytes, bytes + kLogDescriptorSize);
}

}  // namespace

// ---- control ----

ZU_STANDIN_EXPORT void zu_standin_Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_injected.clear();
    g_calls.clear();
    g_clientVersion = kStandInDefaultClientVersion;
    g_capabilities.assign(kCapabilitiesSize, 0);
    g_nullDescriptions.clear();
    g_logDescriptor.clear();
    g_sessionUser.clear();
    g_sessionPassword.clear();
    g_checkCredentials = false;
    g_sessionLimit = 0;
    g_sessions.clear();
    g_lastOpenTexts.clear();
    g_lastOpenNumbers.clear();
    g_serverTexts.clear();
    g_serverNumbers.clear();
}

ZU_STANDIN_EXPORT void zu_standin_PushStatus(const char* name, int32_t status, int32_t forever) {
    std::lock_guard<std::mutex> lock(g_mutex);
    SInjected& injected = g_injected[name];
    if (forever) {
        injected.forever = true;
        injected.lasting = status;
    } else {
        injected.queue.push_back(status);
    }
}

ZU_STANDIN_EXPORT uint32_t zu_standin_CallCount(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t count = 0;
    for (const SCall& call : g_calls)
        count += call.name == name ? 1 : 0;
    return count;
}

ZU_STANDIN_EXPORT uint32_t zu_standin_CallLogSize() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<uint32_t>(g_calls.size());
}

ZU_STANDIN_EXPORT int32_t zu_standin_CallLogEntry(uint32_t index, char* name, uint32_t nameSize,
                                                  uint64_t* threadId) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index >= g_calls.size() || nameSize == 0) return -1;
    const SCall& call = g_calls[index];
    const std::size_t n = std::min<std::size_t>(call.name.size(), nameSize - 1);
    std::memcpy(name, call.name.data(), n);
    name[n] = '\0';
    *threadId = call.threadId;
    return 0;
}

ZU_STANDIN_EXPORT void zu_standin_SetClientVersion(const char* version) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clientVersion = version;
}

ZU_STANDIN_EXPORT void zu_standin_SetClientCapabilities(const void* block, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto* bytes = static_cast<const unsigned char*>(block);
    g_capabilities.assign(kCapabilitiesSize, 0);
    std::memcpy(g_capabilities.data(), bytes, std::min<std::size_t>(size, kCapabilitiesSize));
}

ZU_STANDIN_EXPORT void zu_standin_SetNullDescription(int32_t code) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_nullDescriptions.insert(code);
}

ZU_STANDIN_EXPORT uint32_t zu_standin_LastLogDescriptor(void* buffer, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::size_t n = std::min<std::size_t>(size, g_logDescriptor.size());
    std::memcpy(buffer, g_logDescriptor.data(), n);
    return static_cast<uint32_t>(g_logDescriptor.size());
}

ZU_STANDIN_EXPORT void zu_standin_SetCommandCredentials(const char* user, const char* password) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sessionUser = user;
    g_sessionPassword = password;
    g_checkCredentials = true;
}

ZU_STANDIN_EXPORT void zu_standin_SetSessionLimit(uint32_t limit) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sessionLimit = limit;
}

ZU_STANDIN_EXPORT uint32_t zu_standin_OpenSessionCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<uint32_t>(g_sessions.size());
}

ZU_STANDIN_EXPORT uint32_t zu_standin_LastOpenText(const char* field, char* out, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string& text = g_lastOpenTexts[field];
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(text.size(), size));
    std::memcpy(out, text.data(), n);
    return n;
}

ZU_STANDIN_EXPORT uint64_t zu_standin_LastOpenNumber(const char* field) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastOpenNumbers[field];
}

ZU_STANDIN_EXPORT void zu_standin_SetServerText(const char* field, const char* value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_serverTexts[field] = value;
}

ZU_STANDIN_EXPORT void zu_standin_SetServerNumber(const char* field, uint64_t value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_serverNumbers[field] = value;
}

// ---- osClt_ ----

const char* osClt_ErrorNumToString(int32_t code) {
    int32_t status = 0;
    Enter("osClt_ErrorNumToString", status);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_nullDescriptions.count(code) != 0) return nullptr;
    auto found = g_descriptions.find(code);
    if (found == g_descriptions.end())
        found = g_descriptions.emplace(code, "Stand-in text of status " + std::to_string(code)).first;
    return found->second.c_str();
}

int32_t osClt_CombineCapabilities(const void*, const void*, const void*, const uint32_t*, void*) {
    return NotProvided("osClt_CombineCapabilities");
}

storeonce::catalyst::SLogLevelRecord osClt_SessionLogLevel(uint64_t level) {
    int32_t status = 0;
    Enter("osClt_SessionLogLevel", status);
    // A recognisable pattern: the level in the first eight bytes, then 0xA5.
    storeonce::catalyst::SLogLevelRecord record{};
    std::memset(record.bytes, 0xA5, sizeof(record.bytes));
    std::memcpy(record.bytes, &level, sizeof(level));
    return record;
}

int32_t osClt_GetClientProperties(void* properties) {
    int32_t status = 0;
    if (Enter("osClt_GetClientProperties", status)) return status;
    auto* record = static_cast<unsigned char*>(properties);
    std::memset(record, 0, kClientPropertiesSize);
    std::lock_guard<std::mutex> lock(g_mutex);
    const uint32_t length = static_cast<uint32_t>(std::min(g_clientVersion.size(), kVersionTextMax - 1));
    std::memcpy(record + kVersionLengthAt, &length, sizeof(length));
    std::memcpy(record + kVersionTextAt, g_clientVersion.data(), length);
    std::memcpy(record + kCapabilitiesAt, g_capabilities.data(), kCapabilitiesSize);
    return 0;
}

#ifndef ZU_STANDIN_WITHOUT_BLACKOUT
int32_t osClt_SetBlackoutNow(void*) {
    return NotProvided("osClt_SetBlackoutNow");
}
#endif

int32_t osClt_ListConnectedCoFCServers(const void* logDescriptor, void**, uint32_t*) {
    CaptureLogDescriptor(logDescriptor);
    return NotProvided("osClt_ListConnectedCoFCServers");
}

void osClt_FreeCoFCServerArray(void*, uint32_t) {
    int32_t status = 0;
    Enter("osClt_FreeCoFCServerArray", status);
}

uint8_t osClt_IsServerVSA(uint64_t value) {
    int32_t status = 0;
    Enter("osClt_IsServerVSA", status);
    return value != 0 ? 1 : 0;
}

uint8_t osClt_IsOrselVABFB(uint64_t) {
    int32_t status = 0;
    Enter("osClt_IsOrselVABFB", status);
    return 0;
}

// ---- osCltCmd_ ----

int32_t osCltCmd_OpenCommandSession(const void* logDescriptor, const void* options, const void* address,
                                    const void* credentials, uint64_t* session) {
    CaptureLogDescriptor(logDescriptor);
    int32_t status = 0;
    if (Enter("osCltCmd_OpenCommandSession", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string host = TakeCounted(address, 0, 4, 255);
    const std::string user = TakeCounted(credentials, 520, 524, 256);
    const std::string password = TakeCounted(credentials, 780, 784, 256);
    g_lastOpenTexts = {{"host", host},
                       {"user", user},
                       {"client", TakeCounted(credentials, 0, 4, 515)},
                       {"password", password}};
    g_lastOpenNumbers = {{"port", Take<uint16_t>(address, 260)},
                         {"compressionDisabled", Take<uint8_t>(options, 0)},
                         {"tcpTimeout", Take<uint32_t>(options, 12)},
                         {"tcpTimeout2", Take<uint32_t>(options, 16)},
                         {"checksumsDisabled", Take<uint8_t>(options, 17186)}};
    if (g_checkCredentials && (user != g_sessionUser || password != g_sessionPassword))
        return kStandInAccessDenied;
    if (g_sessionLimit != 0 && g_sessions.size() >= g_sessionLimit) return -1407;
    *session = g_nextHandle++;
    g_sessions[*session] = host;
    return 0;
}

int32_t osCltCmd_CloseCommandSession(uint64_t* session) {
    int32_t status = 0;
    if (Enter("osCltCmd_CloseCommandSession", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sessions.erase(*session) == 1 ? 0 : kStandInNoSuchSession;
}

int32_t osCltCmd_GetServerProperties(uint64_t* session, void* properties) {
    int32_t status = 0;
    if (Enter("osCltCmd_GetServerProperties", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sessions.count(*session) == 0) return kStandInNoSuchSession;
    std::memset(properties, 0, kServerPropertiesSize);
    PutText(properties, 4, 260, g_serverTexts.count("version") ? g_serverTexts["version"] : "4.3.9");
    PutText(properties, 264, 528, g_serverTexts.count("serial") ? g_serverTexts["serial"] : "SN-STANDIN");
    const auto number = [](const char* field, uint64_t fallback) {
        const auto found = g_serverNumbers.find(field);
        return found == g_serverNumbers.end() ? fallback : found->second;
    };
    Put<uint64_t>(properties, 792, number("freeCmd", 31));
    Put<uint64_t>(properties, 816, number("freeData", 63));
    Put<uint64_t>(properties, 824, number("maxData", 64));
    Put<uint8_t>(properties, 832, static_cast<uint8_t>(number("resourcesUnavailable", 0)));
    Put<uint64_t>(properties, 880, number("diskCapacity", 1ull << 40));
    Put<uint64_t>(properties, 888, number("diskFree", 1ull << 39));
    Put<uint64_t>(properties, 1008, number("vsa", 0));
    Put<uint8_t>(properties, 1072, static_cast<uint8_t>(number("immutability", 0)));
    Put<uint8_t>(properties, 1073, static_cast<uint8_t>(number("compliance", 0)));
    Put<uint64_t>(properties, 1088, number("maxObjects", 500));
    Put<uint64_t>(properties, 1160, number("maxParents", 16));
    Put<uint64_t>(properties, 1208, number("maxCmd", 32));
    return 0;
}

#define ZU_STANDIN_NOT_PROVIDED(name, params) \
    int32_t name params {                     \
        return NotProvided(#name);            \
    }

ZU_STANDIN_NOT_PROVIDED(osCltCmd_OpenTeamedCommandSession, (void*, uint64_t*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListObjectStores, (uint64_t*, const void*, uint32_t, void*, void*, uint64_t,
                                                    void*, uint8_t*, uint32_t*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListObjects, (uint64_t*, const void*, const void*, uint8_t, uint8_t,
                                               uint32_t, void*, uint64_t, void*, void*, uint8_t*, uint32_t*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListObjectsCount, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_CreateObject,
                        (uint64_t*, const void*, const void*, uint32_t, const void*, const void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ModifyObjectMeta,
                        (uint64_t*, const void*, const void*, const void*, const void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_DeleteObject, (uint64_t*, const void*, const void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_TeamedExpandObject, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_TeamedContractObject, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListObjectDataJobs, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListObjectDataJobsCount, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListOriginObjectCopyJobs,
                        (uint64_t*, const void*, const void*, uint8_t, uint32_t, void*, void*, uint8_t*,
                         uint32_t*, uint32_t*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListOriginObjectCopyJobsCount, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListDestinationObjectCopyJobs, (uint64_t*, const void*, const void*, uint8_t,
                                                                 uint32_t, void*, void*, uint8_t*, uint32_t*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListDestinationObjectCopyJobsCount, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_QueueObjectCopyJob,
                        (uint64_t*, const void*, const void*, const void*, const void*, uint16_t, uint16_t,
                         const void*, const void*, const void*, uint32_t, const void*, uint64_t*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_CancelOriginObjectCopyJob, (uint64_t*, const void*, uint64_t))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_CancelDestinationObjectCopyJob, (uint64_t*, const void*, uint64_t))

// ---- osCltData_ ----

int32_t osCltData_OpenObjectDataSession(const void* logDescriptor, const void*, const void*, const void*,
                                        const void*, const void*, const void*, uint64_t*, void*, void*, void*,
                                        uint64_t*) {
    CaptureLogDescriptor(logDescriptor);
    return NotProvided("osCltData_OpenObjectDataSession");
}

ZU_STANDIN_NOT_PROVIDED(osCltData_OpenTeamedObjectDataSession, (void*, uint64_t*))
ZU_STANDIN_NOT_PROVIDED(osCltData_CloseObjectDataSession, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_SeekToWriteBytes, (uint64_t*, uint64_t, uint8_t, uint8_t, uint32_t))
ZU_STANDIN_NOT_PROVIDED(osCltData_SeekToWriteBytesVarFix, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_SeekToReadBytes, (uint64_t*, uint64_t, uint8_t, uint32_t))
ZU_STANDIN_NOT_PROVIDED(osCltData_WriteBytes, (uint64_t*, const void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_ReadBytes, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_SeekToWriteSections, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_SeekToReadSections, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_MatchSectionManifest, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_StoreSection, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_GetSectionManifest, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_GetSectionChunks, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_SeekToCloneExtents, (uint64_t*, uint64_t, uint8_t, uint8_t))
ZU_STANDIN_NOT_PROVIDED(osCltData_CloneExtent, (uint64_t*, const void*, uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_OpenParent, (uint64_t*, const void*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_CloseParent, (uint64_t*, const void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_Flush, (uint64_t*, uint64_t*, uint64_t*, void*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_GetClientThroughputStatistics, (uint64_t*, void*, uint64_t, uint64_t))
ZU_STANDIN_NOT_PROVIDED(osCltData_TeamedObjectGetExtentRegions, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_InsertWIPExtent, (uint64_t*, const void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_CheckWIPManifest, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_CheckParentWIPManifest, (uint64_t*, const void*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_VerifyExtent, (uint64_t*, const void*, uint32_t, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_SeekToReadParentExtents, (uint64_t*, uint8_t, uint32_t))
ZU_STANDIN_NOT_PROVIDED(osCltData_ReadParentExtent, (uint64_t*, const void*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_SeekToReadOverlappedExtents,
                        (uint64_t*, uint8_t, uint32_t, uint32_t, uint32_t))
ZU_STANDIN_NOT_PROVIDED(osCltData_ReadOverlappedExtent, (uint64_t*, const void*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_ReadOverlappedExtentAsyncSubmit, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_ReadOverlappedExtentAsyncGetEvent, (uint64_t*, void*))
