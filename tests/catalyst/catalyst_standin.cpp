// A stand-in of the Catalyst client library, written from what our wrapper relies on per call. It
// includes only the entry-point signatures; every record is read and written by its byte offsets
// with code of its own, so a layout slip on the wrapper's side shows up in the tests.

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "appliances/storeonce/catalyst_entry_points.h"
#include "tests/catalyst/standin_control.h"

// Implements the Catalyst client entry points in memory, next to zu_standin_ functions through
// which a test prepares state and reads back what happened. An entry point logs its call through
// Enter, which may supply an injected status that ends most calls before they do any work;
// otherwise the call decodes its arguments by byte offset and works on the global state. Command
// sessions are numbered handles, data sessions are owned records that remember their last seek,
// and both reach the same stores. One non-recursive mutex guards that state, so Enter and
// CaptureLogDescriptor, which lock it themselves, must return before the entry point locks it.
// zu_standin_Reset clears everything but the handed-out description texts.
#define ZU_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

// Every entry point is declared with the wrapper's type, so a definition below that differs from
// it does not compile.
#define ZU_STANDIN_DECLARE(ret, name, params, args) ZU_STANDIN_EXPORT ::storeonce::catalyst::name##_t name;
// The definitions further down carry no extern "C" of their own. They take C linkage and default
// visibility from these declarations, so an entry point that is not in the list would get a
// mangled name and could not be found by its plain one.
ZU_CATALYST_ENTRY_POINTS(ZU_STANDIN_DECLARE)
#undef ZU_STANDIN_DECLARE

namespace {

// Byte layout of the client-properties record as the stand-in writes it.
constexpr std::size_t kClientPropertiesSize = 420;
// Holds the length as 32 bits, without the closing NUL.
constexpr std::size_t kVersionLengthAt = 0;
constexpr std::size_t kVersionTextAt = 4;
constexpr std::size_t kVersionTextMax = 256;  // NUL included
// Follows directly on the version text: 4 + 256 = 260. The block's 160 bytes then end at 420, the
// size of the record.
constexpr std::size_t kCapabilitiesAt = 260;
constexpr std::size_t kCapabilitiesSize = 160;
// CaptureLogDescriptor reads this many bytes from the caller's pointer without further checks, so
// a descriptor must be at least this long.
constexpr std::size_t kLogDescriptorSize = 4216;

// Statuses to answer for one entry point instead of doing its work. The queue is used up first,
// one status per call, and the lasting status applies once it is empty. With 5 and 0 queued and 7
// lasting, the first call answers 5, the second does its work, and later ones answer 7.
struct SInjected {
    std::deque<int32_t> queue;
    // Stays set until a reset drops the entry. Pushing a lasting 0 still ends the failure, because
    // Enter lets a call with status 0 do its work.
    bool forever = false;
    int32_t lasting = 0;
};

// One logged call. Enter appends it before it looks for an injected status, so calls that were
// made to fail are in the log too.
struct SCall {
    std::string name;
    // The pthread_self value as an integer. The system may reuse it once a thread has ended, so it
    // tells apart only threads that live at the same time.
    uint64_t threadId;
};

// All state of the stand-in; g_mutex guards it.
std::mutex g_mutex;
std::map<std::string, SInjected> g_injected;
// In call order and growing until a reset, so an index stays valid for the whole test.
std::vector<SCall> g_calls;
std::string g_clientVersion = kStandInDefaultClientVersion;
// Kept at exactly kCapabilitiesSize bytes by each assignment, because osClt_GetClientProperties
// copies that many without looking at the vector's size.
std::vector<unsigned char> g_capabilities(kCapabilitiesSize, 0);
std::set<int32_t> g_nullDescriptions;
std::map<int32_t, std::string> g_descriptions;  // never erased: the texts are handed out
// Empty until a call that takes a log descriptor has been made; afterwards it holds the latest
// one.
std::vector<unsigned char> g_logDescriptor;
// Listing entry points that answer "more" on every page, past their last record too.
std::set<std::string> g_endlessMore;

// Command sessions.
constexpr std::size_t kServerPropertiesSize = 1672;
// The credentials an open must present, compared only while g_checkCredentials is set. Data
// sessions are checked against the same pair.
std::string g_sessionUser;
std::string g_sessionPassword;
bool g_checkCredentials = false;
// Most command sessions that may be open at once; 0 means no limit. Data sessions have their own
// limit in g_dataNumbers.
uint32_t g_sessionLimit = 0;
// Counts up without reusing numbers between resets, so the handle of a closed session stays
// unknown instead of naming a newer one.
uint64_t g_nextHandle = 1001;
std::map<uint64_t, std::string> g_sessions;  // handle -> host
// Replaced as a whole by an open, before its credentials and the limit are checked, so a test can
// also see what a refused open sent.
std::map<std::string, std::string> g_lastOpenTexts;
std::map<std::string, uint64_t> g_lastOpenNumbers;
std::map<std::string, std::string> g_serverTexts;
std::map<std::string, uint64_t> g_serverNumbers;

// Reads a field through memcpy, since an offset in a raw record need not be aligned for T. Nothing
// checks the bounds: the record must reach at least to at + sizeof(T).
template <class T>
T Take(const void* record, std::size_t at) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + at, sizeof(T));
    return value;
}

// T sets the width of the field, which is why callers spell it out: Put<uint8_t> writes one byte,
// whatever type the value had.
template <class T>
void Put(void* record, std::size_t at, T value) {
    std::memcpy(static_cast<unsigned char*>(record) + at, &value, sizeof(T));
}

// A counted text: the 32-bit length at lengthAt, the bytes at textAt, never more than max.
std::string TakeCounted(const void* record, std::size_t lengthAt, std::size_t textAt, std::size_t max) {
    // The cap keeps an oversized length from reading beyond the field: a length of 300 with a max
    // of 255 yields 255 bytes.
    const uint32_t length = std::min<uint32_t>(Take<uint32_t>(record, lengthAt), static_cast<uint32_t>(max));
    // Built from pointer and count, so the text needs no closing NUL, and a NUL inside it is kept.
    return std::string(static_cast<const char*>(record) + textAt, length);
}

// Copies at most field - 1 bytes and writes no NUL itself, so the text is terminated only where
// the record was zeroed beforehand. In a field of 260 bytes, a text of 300 is cut to 259.
void PutText(void* record, std::size_t at, std::size_t field, const std::string& text) {
    std::memcpy(static_cast<char*>(record) + at, text.data(), std::min(text.size(), field - 1));
}

// The more flag of a listing page: set while records remain, or always for an endless listing.
// g_mutex held.
uint8_t MoreFlag(const char* name, bool remaining) {
    // The conditional binds more weakly than ||, so both tests together choose between 1 and 0.
    return remaining || g_endlessMore.count(name) != 0 ? 1 : 0;
}

// Logs the call and gives the injected status, or nothing when the call is to do its own work.
bool Enter(const char* name, int32_t& status) {
    // Released on return, which lets the entry point lock the same mutex for its own work
    // afterwards.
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
        // The entry exists but its queue is used up and nothing lasting was set, so the call
        // behaves normally again.
        return false;
    }
    // An injected 0 is taken from the queue but does not end the call. This is how a test fails a
    // later call: 0, 0 and an error let two calls through and stop the third.
    return status != 0;
}

// Goes through Enter as well, so the call is logged and can be given any status. Without one, or
// with an injected 0, it answers kStandInNotProvided.
int32_t NotProvided(const char* name) {
    int32_t status = 0;
    if (Enter(name, status)) return status;
    return kStandInNotProvided;
}

// Declared ahead because zu_standin_Reset comes before the state these clear. The unnamed
// namespace blocks of one source file are the same namespace, so the later definitions match.
void ResetStoresAndJobs();  // below; g_mutex held
void ResetDataSessions();

// Keeps a copy, so the caller's descriptor has to live only for the call. It takes g_mutex itself
// and must not be called with it held.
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
    g_endlessMore.clear();
    g_sessionUser.clear();
    g_sessionPassword.clear();
    g_checkCredentials = false;
    g_sessionLimit = 0;
    g_sessions.clear();
    // Handles start over at 1001, so one kept from before the reset can match a new session. Close
    // or drop old handles first.
    g_nextHandle = 1001;
    g_lastOpenTexts.clear();
    g_lastOpenNumbers.clear();
    g_serverTexts.clear();
    g_serverNumbers.clear();
    // This and the next call expect g_mutex to be held and do not lock it, because locking it
    // twice on one thread is not allowed.
    ResetStoresAndJobs();
    ResetDataSessions();
}

// The name has to be the listing entry point's full name, as passed to MoreFlag. Only a reset
// takes it back.
ZU_STANDIN_EXPORT void zu_standin_SetEndlessMore(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_endlessMore.insert(name);
}

// Queues a status for one call, or sets the lasting one. A second lasting status replaces the
// first, and statuses still in the queue are answered before it.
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

// Counts by full name over the log since the last reset, including calls that answered an injected
// status.
ZU_STANDIN_EXPORT uint32_t zu_standin_CallCount(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t count = 0;
    for (const SCall& call : g_calls)
        count += call.name == name ? 1 : 0;
    return count;
}

// A snapshot: other threads may add calls right after it, but entries below the returned size stay
// where they are until a reset.
ZU_STANDIN_EXPORT uint32_t zu_standin_CallLogSize() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<uint32_t>(g_calls.size());
}

ZU_STANDIN_EXPORT int32_t zu_standin_CallLogEntry(uint32_t index, char* name, uint32_t nameSize,
                                                  uint64_t* threadId) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A nameSize of 0 is refused because there would be no room for the NUL and nameSize - 1 would
    // wrap around. On -1 neither output is written.
    if (index >= g_calls.size() || nameSize == 0) return -1;
    const SCall& call = g_calls[index];
    // Leaves one byte for the NUL: with a nameSize of 8, a longer name is cut to 7 characters.
    const std::size_t n = std::min<std::size_t>(call.name.size(), nameSize - 1);
    std::memcpy(name, call.name.data(), n);
    name[n] = '\0';
    *threadId = call.threadId;
    return 0;
}

// Stored at full length; osClt_GetClientProperties cuts it to what the record can hold.
ZU_STANDIN_EXPORT void zu_standin_SetClientVersion(const char* version) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clientVersion = version;
}

ZU_STANDIN_EXPORT void zu_standin_SetClientCapabilities(const void* block, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto* bytes = static_cast<const unsigned char*>(block);
    // Zeroed before the copy, so a block shorter than 160 bytes leaves no remains of an earlier
    // one behind it.
    g_capabilities.assign(kCapabilitiesSize, 0);
    std::memcpy(g_capabilities.data(), bytes, std::min<std::size_t>(size, kCapabilitiesSize));
}

ZU_STANDIN_EXPORT void zu_standin_SetNullDescription(int32_t code) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_nullDescriptions.insert(code);
}

// Copies what fits and returns the full stored size, which is 0 before the first capture. With a
// 100-byte buffer, it fills 100 bytes and returns 4216.
ZU_STANDIN_EXPORT uint32_t zu_standin_LastLogDescriptor(void* buffer, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::size_t n = std::min<std::size_t>(size, g_logDescriptor.size());
    std::memcpy(buffer, g_logDescriptor.data(), n);
    return static_cast<uint32_t>(g_logDescriptor.size());
}

// Turns the check on for opens made from now on, of command and data sessions alike. Sessions
// already open are not affected.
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

// Writes no NUL and returns the number of bytes copied, so a result equal to size can mean that
// the text was cut.
ZU_STANDIN_EXPORT uint32_t zu_standin_LastOpenText(const char* field, char* out, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Looking up an unknown field creates an empty entry, so a misspelt name reads as an empty
    // text and not as an error.
    const std::string& text = g_lastOpenTexts[field];
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(text.size(), size));
    std::memcpy(out, text.data(), n);
    return n;
}

// A field that was not recorded reads as 0, the same as one recorded with the value 0.
ZU_STANDIN_EXPORT uint64_t zu_standin_LastOpenNumber(const char* field) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastOpenNumbers[field];
}

// FillServerProperties looks up "version" and "serial"; a value stored under another name changes
// nothing.
ZU_STANDIN_EXPORT void zu_standin_SetServerText(const char* field, const char* value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_serverTexts[field] = value;
}

// Takes the names used in FillServerProperties. "maxParents" is also enforced by
// osCltData_OpenParent, so setting it changes behaviour and not just the report.
ZU_STANDIN_EXPORT void zu_standin_SetServerNumber(const char* field, uint64_t value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_serverNumbers[field] = value;
}

// ---- osClt_ ----

const char* osClt_ErrorNumToString(int32_t code) {
    int32_t status = 0;
    // Called for the log alone: the function returns a text, so an injected status is used up
    // without effect.
    Enter("osClt_ErrorNumToString", status);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_nullDescriptions.count(code) != 0) return nullptr;
    auto found = g_descriptions.find(code);
    if (found == g_descriptions.end())
        found = g_descriptions.emplace(code, "Stand-in text of status " + std::to_string(code)).first;
    // The pointer stays valid after the lock is released, because a std::map does not move its
    // entries when others are added.
    return found->second.c_str();
}

storeonce::catalyst::SLogLevelRecord osClt_SessionLogLevel(uint64_t level) {
    int32_t status = 0;
    // There is no status to return, so an injected one has no effect here.
    Enter("osClt_SessionLogLevel", status);
    // A recognisable pattern: the level in the first eight bytes, then 0xA5.
    storeonce::catalyst::SLogLevelRecord record{};
    std::memset(record.bytes, 0xA5, sizeof(record.bytes));
    std::memcpy(record.bytes, &level, sizeof(level));
    return record;
}

int32_t osClt_GetClientProperties(void* properties) {
    int32_t status = 0;
    // With an injected status the caller's record is left untouched.
    if (Enter("osClt_GetClientProperties", status)) return status;
    auto* record = static_cast<unsigned char*>(properties);
    // Zeroing the whole record also terminates the version text, of which only the counted bytes
    // are copied below.
    std::memset(record, 0, kClientPropertiesSize);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Caps the length at 255 to keep the last byte for the NUL: a version of 300 characters is
    // reported and copied as 255.
    const uint32_t length = static_cast<uint32_t>(std::min(g_clientVersion.size(), kVersionTextMax - 1));
    std::memcpy(record + kVersionLengthAt, &length, sizeof(length));
    std::memcpy(record + kVersionTextAt, g_clientVersion.data(), length);
    std::memcpy(record + kCapabilitiesAt, g_capabilities.data(), kCapabilitiesSize);
    return 0;
}

#ifndef ZU_STANDIN_WITHOUT_BLACKOUT
// When ZU_STANDIN_WITHOUT_BLACKOUT is defined, just the declaration from the entry-point list
// remains, and the built library does not export this symbol. That gives tests a library that
// lacks one entry point.
int32_t osClt_SetBlackoutNow(void*) {
    return NotProvided("osClt_SetBlackoutNow");
}
#endif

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
    // Done before Enter, so the descriptor can be examined even when an injected status ends the
    // call.
    CaptureLogDescriptor(logDescriptor);
    int32_t status = 0;
    // An open ended here records nothing more, so the last-open values remain those of the open
    // before it.
    if (Enter("osCltCmd_OpenCommandSession", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string host = TakeCounted(address, 0, 4, 255);
    // The credentials record holds three counted texts one after another. The user's length is at
    // 520 and its text at 524, and 524 + 256 = 780 is where the password's length begins.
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
    // Checked before the limit, so wrong credentials give kStandInAccessDenied even when the
    // sessions are used up.
    if (g_checkCredentials && (user != g_sessionUser || password != g_sessionPassword))
        return kStandInAccessDenied;
    // With a limit of 2 the third open is refused, until one of the two sessions is closed.
    if (g_sessionLimit != 0 && g_sessions.size() >= g_sessionLimit) return -1407;
    *session = g_nextHandle++;
    g_sessions[*session] = host;
    return 0;
}

int32_t osCltCmd_CloseCommandSession(uint64_t* session) {
    int32_t status = 0;
    // A close with an injected status leaves the session open and counted in
    // zu_standin_OpenSessionCount.
    if (Enter("osCltCmd_CloseCommandSession", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    // erase returns how many entries it removed, so closing the same handle a second time gives
    // kStandInNoSuchSession.
    return g_sessions.erase(*session) == 1 ? 0 : kStandInNoSuchSession;
}

// Writes the server's properties from the values a test set, with a fallback for the rest. Opening
// a data session fills its own properties record through here too, so both report the same server.
static void FillServerProperties(void* properties) {  // g_mutex held
    // Unlisted fields then read as 0, and the two texts are terminated.
    std::memset(properties, 0, kServerPropertiesSize);
    // Asks whether the field was set, not whether it is empty, so a test can report an empty
    // version.
    PutText(properties, 4, 260, g_serverTexts.count("version") ? g_serverTexts["version"] : "4.3.9");
    PutText(properties, 264, 528, g_serverTexts.count("serial") ? g_serverTexts["serial"] : "SN-STANDIN");
    // Uses find for the same reason: a number set to 0 is reported as 0, and the fallback applies
    // only to a field that was not set.
    const auto number = [](const char* field, uint64_t fallback) {
        const auto found = g_serverNumbers.find(field);
        return found == g_serverNumbers.end() ? fallback : found->second;
    };
    // The free counts are plain values that do not follow the sessions: this stays 31 however many
    // are open, unless a test sets it.
    Put<uint64_t>(properties, 792, number("freeCmd", 31));
    Put<uint64_t>(properties, 816, number("freeData", 63));
    Put<uint64_t>(properties, 824, number("maxData", 64));
    // Narrowed to the field's single byte, so only the low eight bits of the number arrive: 256
    // would be written as 0.
    Put<uint8_t>(properties, 832, static_cast<uint8_t>(number("resourcesUnavailable", 0)));
    Put<uint64_t>(properties, 880, number("diskCapacity", 1ull << 40));
    Put<uint64_t>(properties, 888, number("diskFree", 1ull << 39));
    Put<uint64_t>(properties, 1008, number("vsa", 0));
    Put<uint32_t>(properties, 1048, static_cast<uint32_t>(number("maxOverlapped", 64)));
    Put<uint8_t>(properties, 1072, static_cast<uint8_t>(number("immutability", 0)));
    Put<uint8_t>(properties, 1073, static_cast<uint8_t>(number("compliance", 0)));
    Put<uint64_t>(properties, 1088, number("maxObjects", 500));
    Put<uint64_t>(properties, 1160, number("maxParents", 16));
    Put<uint64_t>(properties, 1208, number("maxCmd", 32));
}

int32_t osCltCmd_GetServerProperties(uint64_t* session, void* properties) {
    int32_t status = 0;
    if (Enter("osCltCmd_GetServerProperties", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sessions.count(*session) == 0) return kStandInNoSuchSession;
    FillServerProperties(properties);
    return 0;
}

// params is a whole parenthesised list; commas inside parentheses do not split macro arguments, so
// it passes as one. #name turns the identifier into the text under which the call is logged.
#define ZU_STANDIN_NOT_PROVIDED(name, params) \
    int32_t name params {                     \
        return NotProvided(#name);            \
    }

// These look at none of their arguments, so an unknown session also gets kStandInNotProvided.
ZU_STANDIN_NOT_PROVIDED(osCltCmd_OpenTeamedCommandSession, (void*, uint64_t*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListObjectsCount, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_TeamedExpandObject, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_TeamedContractObject, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListObjectDataJobs, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListObjectDataJobsCount, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListOriginObjectCopyJobsCount, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltCmd_ListDestinationObjectCopyJobsCount, (uint64_t*, void*))

// ---- osCltData_ ----

ZU_STANDIN_NOT_PROVIDED(osCltData_OpenTeamedObjectDataSession, (void*, uint64_t*))
ZU_STANDIN_NOT_PROVIDED(osCltData_SeekToWriteBytesVarFix, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_SeekToWriteSections, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_SeekToReadSections, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_MatchSectionManifest, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_StoreSection, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_GetSectionManifest, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_GetSectionChunks, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_TeamedObjectGetExtentRegions, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_ReadOverlappedExtentAsyncSubmit, (uint64_t*, void*))
ZU_STANDIN_NOT_PROVIDED(osCltData_ReadOverlappedExtentAsyncGetEvent, (uint64_t*, void*))

// ---- stores, objects, copy jobs and Fibre Channel servers ----

namespace {

// The record sizes are also the strides of the listings: record n starts at n times the size. A
// reader with a different struct size goes wrong from the second record on, so tests of a listing
// need at least two.
constexpr std::size_t kStoreRecordSize = 18032;
constexpr std::size_t kStorePropertiesSize = 16;
constexpr std::size_t kObjectRecordSize = 968;
constexpr std::size_t kCopyJobRecordSize = 8200;
constexpr std::size_t kFcServerRecordSize = 1168;
constexpr std::size_t kCombinedSize = 144;

// One stored object. Command calls create, list and delete it, and data sessions read and write
// its bytes directly.
struct SObject {
    uint64_t id = 0;
    std::vector<unsigned char> data;
    // The second size in an object listing. zu_standin_AddObject sets it to half the content;
    // writing does not update it, so an object created through the library reports 0.
    uint64_t stored = 0;
    // Eight raw bytes as zu_standin_SetObjectTime gave them, all zero until then. Writing to the
    // object does not change them.
    unsigned char created[8] = {};
    unsigned char modified[8] = {};
    std::string tags;
    std::string metadata;
    // This and blockSize are filled by osCltCmd_CreateObject from the storage mode it received, so
    // a test can check what was asked for.
    uint32_t dedupMode = 0;
    uint32_t blockSize = 0;
};

struct SStore {
    std::string name;
    // Properties by name instead of as members. The listing reads them through StoreNumber with
    // fallback 0, so a test sets just those it cares about.
    std::map<std::string, uint64_t> numbers;
    std::map<std::string, SObject> objects;  // by key, so listings come in key order
};

// A copy job as one side knows it. An origin job is found by originId and a destination job by
// destinationId, so the same number can appear on both sides without a clash.
struct SCopyJob {
    bool origin = true;
    uint64_t originId = 0;
    uint64_t destinationId = 0;
    uint32_t status = 0;
    bool cancelled = false;
};

struct SFcServer {
    std::string identifier;
    std::string alias;
    // Reported as given and not derived from devices, so the two can differ.
    uint8_t portCount = 0;
    std::vector<int32_t> devices;
};

// Guarded by g_mutex, like the rest.
std::vector<SStore> g_stores;
// Shared by all stores. It starts at 1, which leaves 0 for an object that was given no id.
uint64_t g_nextObjectId = 1;
std::vector<unsigned char> g_combined(kCombinedSize, 0);
std::vector<SCopyJob> g_copyJobs;
uint64_t g_nextJobId = 500;
uint32_t g_copyJobExtra = 0;
std::vector<SFcServer> g_fcServers;
// What calls received, by field name. A later call overwrites an earlier one's values, so read
// them before the next call of that kind.
std::map<std::string, std::string> g_recordedTexts;
std::map<std::string, uint64_t> g_recordedNumbers;

void ResetStoresAndJobs() {
    g_stores.clear();
    g_nextObjectId = 1;
    g_combined.assign(kCombinedSize, 0);
    g_copyJobs.clear();
    g_nextJobId = 500;
    g_copyJobExtra = 0;
    g_fcServers.clear();
    g_recordedTexts.clear();
    g_recordedNumbers.clear();
}

// Knows command sessions only; a data-session handle is looked up by FindDataSession. Expects
// g_mutex to be held.
bool SessionOpen(const uint64_t* session) {
    return g_sessions.count(*session) != 0;
}

// Store keys and object keys share this layout: the length at 0 and up to 256 bytes of text at 4.
std::string TakeKey(const void* key) {
    return TakeCounted(key, 0, 4, 256);
}

// An empty name stands for the first store, as an empty store filter lists it first.
SStore* FindStore(const std::string& name) {
    if (name.empty()) return g_stores.empty() ? nullptr : &g_stores.front();
    // The pointer returned leads into a vector that zu_standin_AddStore may reallocate, so it must
    // not be used after g_mutex is released.
    for (SStore& store : g_stores)
        if (store.name == name) return &store;
    return nullptr;
}

uint64_t StoreNumber(const SStore& store, const char* field, uint64_t fallback) {
    const auto found = store.numbers.find(field);
    return found == store.numbers.end() ? fallback : found->second;
}

// The page offset kept in the first eight bytes of a listing context.
uint64_t ContextOffset(const void* context) {
    // The listings write offset + n back, so passing the same context again gives the next page. A
    // zeroed context starts at the first record. The offset counts matching records, so the filter
    // has to stay the same between pages.
    return Take<uint64_t>(context, 0);
}

}  // namespace

extern "C" {
// A store: name, then numbers "id", "acceptsMode0/1/2" (mode 1 accepted by default), "storeMode",
// "userDataSizeLimit", "sizeOnDiskLimit", "teamed", "userDataStored", "sizeOnDisk", and of its
// properties "kind", "cloudWrite", "cloudClone", "aligned4k", "maxImmutability".
ZU_STANDIN_EXPORT void zu_standin_AddStore(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    SStore store;
    store.name = name;
    // Numbers stores from 1 in the order they are added.
    store.numbers["id"] = g_stores.size() + 1;
    store.numbers["acceptsMode1"] = 1;
    // Names are not checked for duplicates: a second store of the same name is listed, but
    // FindStore finds the first.
    g_stores.push_back(store);
}
ZU_STANDIN_EXPORT void zu_standin_SetStoreNumber(const char* store, const char* field, uint64_t value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An unknown store is ignored without a sign to the caller; an empty name sets the number on
    // the first store.
    if (SStore* found = FindStore(store)) found->numbers[field] = value;
}
// An object of a store; 0 when the store is missing.
ZU_STANDIN_EXPORT int32_t zu_standin_AddObject(const char* store, const char* key, uint64_t size,
                                               const char* tags) {
    std::lock_guard<std::mutex> lock(g_mutex);
    SStore* found = FindStore(store);
    if (!found) return 0;
    // An existing key is reused: its id, content, stored size and tags are replaced, while its
    // metadata and times stay.
    SObject& object = found->objects[key];
    object.id = g_nextObjectId++;
    object.data.resize(size);
    // The pattern repeats every 251 bytes, which does not divide the usual block sizes. Byte 256
    // is 5 and not 0, so data taken from the wrong block shows up in a comparison.
    for (uint64_t i = 0; i < size; ++i)
        object.data[i] = static_cast<unsigned char>(i % 251);
    object.stored = size / 2;
    object.tags = tags;
    return 1;
}
// Catalyst date-times of an object: which is "created" or "modified".
ZU_STANDIN_EXPORT void zu_standin_SetObjectTime(const char* store, const char* key, const char* which,
                                                const unsigned char* time) {
    std::lock_guard<std::mutex> lock(g_mutex);
    SStore* found = FindStore(store);
    if (!found || found->objects.count(key) == 0) return;
    SObject& object = found->objects[key];
    // Any value of which other than "created" sets the modified time; time must point to eight
    // bytes.
    std::memcpy(std::string(which) == "created" ? object.created : object.modified, time, 8);
}
// "tags" or "metadata" of an object; returns the full length, or UINT32_MAX when there is no
// such object.
ZU_STANDIN_EXPORT uint32_t zu_standin_ObjectText(const char* store, const char* key, const char* field,
                                                 char* out, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    SStore* found = FindStore(store);
    if (!found || found->objects.count(key) == 0) return UINT32_MAX;
    const SObject& object = found->objects[key];
    // Any field name other than "tags" gives the metadata.
    const std::string& text = std::string(field) == "tags" ? object.tags : object.metadata;
    // Copies at most size bytes and adds no NUL. The full length is returned, so a result above
    // size tells the caller that the text was cut.
    std::memcpy(out, text.data(), std::min<std::size_t>(text.size(), size));
    return static_cast<uint32_t>(text.size());
}
// "dedupMode", "blockSize", "size" of an object.
ZU_STANDIN_EXPORT uint64_t zu_standin_ObjectNumber(const char* store, const char* key, const char* field) {
    std::lock_guard<std::mutex> lock(g_mutex);
    SStore* found = FindStore(store);
    if (!found || found->objects.count(key) == 0) return UINT64_MAX;
    const SObject& object = found->objects[key];
    const std::string name = field;
    // A name that is neither "dedupMode" nor "blockSize" gives the content size, misspelt names
    // included.
    return name == "dedupMode"   ? object.dedupMode
           : name == "blockSize" ? object.blockSize
                                 : object.data.size();
}
ZU_STANDIN_EXPORT uint32_t zu_standin_ObjectCount(const char* store) {
    std::lock_guard<std::mutex> lock(g_mutex);
    SStore* found = FindStore(store);
    // A store that does not exist counts 0, the same as an empty one.
    return found ? static_cast<uint32_t>(found->objects.size()) : 0;
}
// What osClt_CombineCapabilities writes.
ZU_STANDIN_EXPORT void zu_standin_SetCombinedCapabilities(const void* block, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_combined.assign(kCombinedSize, 0);
    std::memcpy(g_combined.data(), block, std::min<std::size_t>(size, kCombinedSize));
}
// A copy job known as origin (origin 1) or destination (0).
ZU_STANDIN_EXPORT void zu_standin_AddCopyJob(int32_t origin, uint64_t originId, uint64_t destinationId,
                                             uint32_t status) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_copyJobs.push_back({origin != 0, originId, destinationId, status, false});
}
// 1 when the job of that side and id was cancelled.
ZU_STANDIN_EXPORT int32_t zu_standin_CopyJobCancelled(int32_t origin, uint64_t id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Looks at the first job with this side and id. A result of 0 therefore means either not
    // cancelled or not known.
    for (const SCopyJob& job : g_copyJobs)
        if (job.origin == (origin != 0) && (origin ? job.originId : job.destinationId) == id)
            return job.cancelled;
    return 0;
}
ZU_STANDIN_EXPORT void zu_standin_SetCopyJobExtra(uint32_t value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_copyJobExtra = value;
}
ZU_STANDIN_EXPORT void zu_standin_AddFcServer(const char* identifier, const char* alias, uint8_t portCount,
                                              const int32_t* devices, uint32_t deviceEntries) {
    // Copies the devices, so the caller's array has to live only for the call, but it must hold
    // deviceEntries values.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fcServers.push_back(
        {identifier, alias, portCount, std::vector<int32_t>(devices, devices + deviceEntries)});
}
// What a call received: "create.storeMode" ..., "queue.destination", "queue.user", "queue.password",
// "queue.reference", "queue.storeKey", "queue.objectKey", "queue.destinationStoreKey",
// "queue.destinationObjectKey"; numbers "queue.commandPort", "queue.dataPort", "queue.copyOption",
// "queue.extentOffset", "queue.extentSize", "combine.storeMode", "combine.storeCaps",
// "listObjects.count", "listObjects.matchOnly".
ZU_STANDIN_EXPORT uint32_t zu_standin_RecordedText(const char* field, char* out, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string& text = g_recordedTexts[field];
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(text.size(), size));
    std::memcpy(out, text.data(), n);
    return n;
}
ZU_STANDIN_EXPORT uint64_t zu_standin_RecordedNumber(const char* field) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_recordedNumbers[field];
}
}

int32_t osClt_CombineCapabilities(const void*, const void*, const void* storeCaps, const uint32_t* storeMode,
                                  void* combined) {
    int32_t status = 0;
    if (Enter("osClt_CombineCapabilities", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    // The inputs are recorded and do not influence the result, which is the block set by
    // zu_standin_SetCombinedCapabilities, or zeros.
    g_recordedNumbers["combine.storeMode"] = *storeMode;
    // Keeps the low three of the four bytes read, so a difference in the highest byte does not
    // matter: 0x01020304 is recorded as 0x020304.
    g_recordedNumbers["combine.storeCaps"] = Take<uint32_t>(storeCaps, 0) & 0xFFFFFF;
    std::memcpy(combined, g_combined.data(), kCombinedSize);
    return 0;
}

int32_t osClt_ListConnectedCoFCServers(const void* logDescriptor, void** servers, uint32_t* count) {
    CaptureLogDescriptor(logDescriptor);
    int32_t status = 0;
    if (Enter("osClt_ListConnectedCoFCServers", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    *count = static_cast<uint32_t>(g_fcServers.size());
    // Asks for one record more than needed, so that no servers does not become an allocation of
    // size zero, which may return null. calloc also zeroes the records, which terminates the
    // texts. The caller owns the array and returns it through osClt_FreeCoFCServerArray.
    auto* array = static_cast<unsigned char*>(std::calloc(g_fcServers.size() + 1, kFcServerRecordSize));
    for (std::size_t i = 0; i < g_fcServers.size(); ++i) {
        unsigned char* record = array + i * kFcServerRecordSize;
        const SFcServer& server = g_fcServers[i];
        PutText(record, 8, 260, server.identifier);
        PutText(record, 268, 256, server.alias);
        Put<uint8_t>(record, 524, server.portCount);
        // Devices sit 40 bytes apart from 552 on. Number 15 ends at 552 + 600 + 4 = 1156 and fits
        // in 1168; number 16 would end at 1196, so at most 16 are written and the rest are
        // dropped.
        for (std::size_t p = 0; p < server.devices.size() && 552 + p * 40 + 4 <= kFcServerRecordSize; ++p)
            Put<int32_t>(record, 552 + p * 40, server.devices[p]);
    }
    *servers = array;
    return 0;
}

void osClt_FreeCoFCServerArray(void* servers, uint32_t) {
    int32_t status = 0;
    Enter("osClt_FreeCoFCServerArray", status);
    // Freed whatever status was injected, since the function returns none. free accepts null.
    std::free(servers);
}

int32_t osCltCmd_ListObjectStores(uint64_t* session, const void* filter, uint32_t pageSize, void* stores,
                                  void* storeProperties, uint64_t, void* context, uint8_t* more,
                                  uint32_t* count) {
    int32_t status = 0;
    if (Enter("osCltCmd_ListObjectStores", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!SessionOpen(session)) return kStandInNoSuchSession;
    const bool exact = Take<uint8_t>(filter, 0) != 0;
    const std::string name = TakeCounted(filter, 4, 8, 256);
    // An empty name matches each store. For "back", an exact filter takes only "back", while the
    // other kind takes every name that starts with it, such as "backup1".
    std::vector<const SStore*> matching;
    for (const SStore& store : g_stores)
        if (name.empty() || (exact ? store.name == name : store.name.rfind(name, 0) == 0))
            matching.push_back(&store);
    const uint64_t offset = ContextOffset(context);
    uint32_t n = 0;
    // With five matches and a page size of 2, three calls start at 0, 2 and 4 and return 2, 2 and
    // 1 records, with the more flag 1, 1 and 0. An offset past the end gives an empty page.
    for (uint64_t i = offset; i < matching.size() && n < pageSize; ++i, ++n) {
        const SStore& store = *matching[i];
        unsigned char* record = static_cast<unsigned char*>(stores) + n * kStoreRecordSize;
        unsigned char* props = static_cast<unsigned char*>(storeProperties) + n * kStorePropertiesSize;
        // Only the fields named below are written; other bytes of the record keep what the caller
        // had there.
        Put<uint64_t>(record, 0, StoreNumber(store, "id", 0));
        PutText(record, 16, 552, store.name);
        // The three flags are not in numeric order: mode 1 comes first, then mode 2, then mode 0.
        Put<uint8_t>(record, 568, static_cast<uint8_t>(StoreNumber(store, "acceptsMode1", 0)));
        Put<uint8_t>(record, 569, static_cast<uint8_t>(StoreNumber(store, "acceptsMode2", 0)));
        Put<uint8_t>(record, 570, static_cast<uint8_t>(StoreNumber(store, "acceptsMode0", 0)));
        Put<uint32_t>(record, 580, static_cast<uint32_t>(StoreNumber(store, "storeMode", 0)));
        Put<uint64_t>(record, 584, StoreNumber(store, "userDataSizeLimit", 0));
        Put<uint64_t>(record, 592, StoreNumber(store, "sizeOnDiskLimit", 0));
        Put<uint8_t>(record, 632, static_cast<uint8_t>(StoreNumber(store, "teamed", 0)));
        Put<uint64_t>(record, 17880, StoreNumber(store, "userDataStored", 0));
        Put<uint64_t>(record, 17888, StoreNumber(store, "sizeOnDisk", 0));
        // The properties go to a second array with its own stride, and entry n there belongs to
        // record n of the stores.
        Put<int32_t>(props, 0, static_cast<int32_t>(StoreNumber(store, "kind", 0)));
        Put<uint8_t>(props, 4, static_cast<uint8_t>(StoreNumber(store, "cloudWrite", 0)));
        Put<uint8_t>(props, 5, static_cast<uint8_t>(StoreNumber(store, "cloudClone", 0)));
        Put<uint8_t>(props, 6, static_cast<uint8_t>(StoreNumber(store, "aligned4k", 0)));
        Put<uint64_t>(props, 8, StoreNumber(store, "maxImmutability", 0));
    }
    // Saved also when the page was empty, in which case the offset stays as it was.
    Put<uint64_t>(context, 0, offset + n);
    *count = n;
    *more = MoreFlag("osCltCmd_ListObjectStores", offset + n < matching.size());
    return 0;
}

int32_t osCltCmd_ListObjects(uint64_t* session, const void* storeKey, const void* filter, uint8_t, uint8_t,
                             uint32_t pageSize, void* objects, uint64_t, void*, void* context, uint8_t* more,
                             uint32_t* count) {
    int32_t status = 0;
    if (Enter("osCltCmd_ListObjects", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!SessionOpen(session)) return kStandInNoSuchSession;
    const SStore* store = FindStore(TakeKey(storeKey));
    if (!store) return kStandInNoSuchStore;
    const bool matchOnly = Take<uint8_t>(filter, 0) != 0;
    const std::string key = TakeCounted(filter, 4, 8, 256);
    // Overwritten by each page, so after a listing of several pages these values describe the last
    // request.
    g_recordedNumbers["listObjects.count"] = pageSize;
    g_recordedNumbers["listObjects.matchOnly"] = matchOnly;
    g_recordedTexts["listObjects.key"] = key;
    // Points into the store's map instead of copying the objects, which holds as long as g_mutex
    // is held.
    std::vector<std::pair<const std::string*, const SObject*>> matching;
    for (const auto& [name, object] : store->objects)
        if (key.empty() || (matchOnly ? name == key : name.rfind(key, 0) == 0))
            matching.push_back({&name, &object});
    const uint64_t offset = ContextOffset(context);
    uint32_t n = 0;
    for (uint64_t i = offset; i < matching.size() && n < pageSize; ++i, ++n) {
        unsigned char* record = static_cast<unsigned char*>(objects) + n * kObjectRecordSize;
        const SObject& object = *matching[i].second;
        Put<uint64_t>(record, 0, object.id);
        PutText(record, 16, 264, *matching[i].first);
        // The actual number of content bytes, which grows with writes, unlike the stored size
        // after it.
        Put<uint64_t>(record, 280, object.data.size());
        Put<uint64_t>(record, 288, object.stored);
        std::memcpy(record + 296, object.created, 8);
        std::memcpy(record + 312, object.modified, 8);
        PutText(record, 332, 636, object.tags);
    }
    Put<uint64_t>(context, 0, offset + n);
    *count = n;
    *more = MoreFlag("osCltCmd_ListObjects", offset + n < matching.size());
    return 0;
}

int32_t osCltCmd_CreateObject(uint64_t* session, const void* storeKey, const void* objectKey,
                              const void* storageMode, const void* tags, const void* metadata) {
    int32_t status = 0;
    if (Enter("osCltCmd_CreateObject", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!SessionOpen(session)) return kStandInNoSuchSession;
    SStore* store = FindStore(TakeKey(storeKey));
    if (!store) return kStandInNoSuchStore;
    const std::string key = TakeKey(objectKey);
    // An existing object is refused before anything in it is changed.
    if (store->objects.count(key) != 0) return kStandInObjectExists;
    // A new object starts without content; the writes of a data session make it grow.
    SObject& object = store->objects[key];
    object.id = g_nextObjectId++;
    object.dedupMode = Take<uint32_t>(storageMode, 0);
    object.blockSize = Take<uint32_t>(storageMode, 4);
    object.tags = TakeCounted(tags, 0, 4, 511);
    // The metadata record has a 32-bit length at 0 and a pointer to the bytes at 8. A null pointer
    // gives empty metadata, whatever the length says.
    const uint32_t length = Take<uint32_t>(metadata, 0);
    const char* bytes = Take<const char*>(metadata, 8);
    object.metadata = bytes ? std::string(bytes, length) : std::string();
    return 0;
}

int32_t osCltCmd_ModifyObjectMeta(uint64_t* session, const void* storeKey, const void* objectKey,
                                  const void* tags, const void* metadata) {
    int32_t status = 0;
    if (Enter("osCltCmd_ModifyObjectMeta", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!SessionOpen(session)) return kStandInNoSuchSession;
    SStore* store = FindStore(TakeKey(storeKey));
    if (!store) return kStandInNoSuchStore;
    const auto found = store->objects.find(TakeKey(objectKey));
    if (found == store->objects.end()) return kStandInNoSuchObject;
    // The tags are replaced in any case, so an empty text clears them. Metadata differs: a null
    // pointer keeps the old bytes, and a non-null one with length 0 clears them.
    found->second.tags = TakeCounted(tags, 0, 4, 511);
    const uint32_t length = Take<uint32_t>(metadata, 0);
    const char* bytes = Take<const char*>(metadata, 8);
    // No metadata keeps what the object had.
    if (bytes) found->second.metadata = std::string(bytes, length);
    return 0;
}

int32_t osCltCmd_DeleteObject(uint64_t* session, const void* storeKey, const void* objectKey) {
    int32_t status = 0;
    if (Enter("osCltCmd_DeleteObject", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!SessionOpen(session)) return kStandInNoSuchSession;
    SStore* store = FindStore(TakeKey(storeKey));
    if (!store) return kStandInNoSuchStore;
    // Data sessions open on the object are not closed. Their next positioned call finds no object
    // and answers kStandInNoSuchObject.
    return store->objects.erase(TakeKey(objectKey)) == 1 ? 0 : kStandInNoSuchObject;
}

int32_t osCltCmd_QueueObjectCopyJob(uint64_t* session, const void* storeKey, const void* objectKey,
                                    const void* extent, const void* destination, uint16_t commandPort,
                                    uint16_t dataPort, const void* credentials,
                                    const void* destinationStoreKey, const void* destinationObjectKey,
                                    uint64_t copyOption, const void* jobReference, uint64_t* jobId) {
    int32_t status = 0;
    if (Enter("osCltCmd_QueueObjectCopyJob", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!SessionOpen(session)) return kStandInNoSuchSession;
    // The keys are recorded without a lookup, so a job can be queued for a store or object that
    // does not exist.
    g_recordedTexts["queue.storeKey"] = TakeKey(storeKey);
    g_recordedTexts["queue.objectKey"] = TakeKey(objectKey);
    g_recordedTexts["queue.destination"] = TakeCounted(destination, 0, 4, 255);
    g_recordedTexts["queue.user"] = TakeCounted(credentials, 520, 524, 256);
    g_recordedTexts["queue.password"] = TakeCounted(credentials, 780, 784, 256);
    g_recordedTexts["queue.client"] = TakeCounted(credentials, 0, 4, 515);
    g_recordedTexts["queue.destinationStoreKey"] = TakeKey(destinationStoreKey);
    g_recordedTexts["queue.destinationObjectKey"] = TakeKey(destinationObjectKey);
    g_recordedTexts["queue.reference"] = TakeCounted(jobReference, 0, 4, 255);
    g_recordedNumbers["queue.commandPort"] = commandPort;
    g_recordedNumbers["queue.dataPort"] = dataPort;
    g_recordedNumbers["queue.copyOption"] = copyOption;
    g_recordedNumbers["queue.extentOffset"] = Take<uint64_t>(extent, 0);
    g_recordedNumbers["queue.extentSize"] = Take<uint64_t>(extent, 8);
    *jobId = g_nextJobId++;
    // Known as an origin job with status 0 and destination id 0. No data is copied and nothing
    // advances the status, so tests that need another one add the job through
    // zu_standin_AddCopyJob.
    g_copyJobs.push_back({true, *jobId, 0, 0, false});
    return 0;
}

namespace {

// Takes g_mutex itself, so its callers must not hold it; ListCopyJobs below works the other way
// round.
int32_t CancelCopyJob(uint64_t* session, bool origin, uint64_t id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!SessionOpen(session)) return kStandInNoSuchSession;
    for (SCopyJob& job : g_copyJobs) {
        if (job.origin == origin && (origin ? job.originId : job.destinationId) == id) {
            // Sets the flag alone: the job stays in listings with its status, and cancelling it
            // again succeeds too.
            job.cancelled = true;
            return 0;
        }
    }
    return kStandInNoSuchJob;
}

// Lists the jobs of one side in the order they were added, paged like the stores. Expects g_mutex
// to be held by the caller.
int32_t ListCopyJobs(uint64_t* session, bool origin, const void* filter, uint32_t pageSize, void* jobs,
                     void* context, uint8_t* more, uint32_t* count) {
    if (!SessionOpen(session)) return kStandInNoSuchSession;
    const bool byStatus = Take<uint8_t>(filter, 6940) != 0;
    const uint32_t status = Take<uint32_t>(filter, 6944);
    std::set<uint64_t> ids;
    // Each side has room for 250 ids of eight bytes, so the destination list starts at 250 * 8 =
    // 2000. A zero ends the list early, and ids behind it are not read.
    for (std::size_t i = 0; i < 250; ++i) {
        const uint64_t id = Take<uint64_t>(filter, (origin ? 0 : 2000) + i * 8);
        if (id == 0) break;
        ids.insert(id);
    }
    std::vector<const SCopyJob*> matching;
    for (const SCopyJob& job : g_copyJobs) {
        if (job.origin != origin) continue;
        if (byStatus && job.status != status) continue;
        // An empty id list means no restriction. Otherwise a job has to pass both the id and the
        // status test.
        if (!ids.empty() && ids.count(origin ? job.originId : job.destinationId) == 0) continue;
        matching.push_back(&job);
    }
    const uint64_t offset = ContextOffset(context);
    uint32_t n = 0;
    for (uint64_t i = offset; i < matching.size() && n < pageSize; ++i, ++n) {
        unsigned char* record = static_cast<unsigned char*>(jobs) + n * kCopyJobRecordSize;
        const SCopyJob& job = *matching[i];
        Put<uint64_t>(record, 0, job.originId);
        Put<uint64_t>(record, 8, job.destinationId);
        // Derived from the origin id, so each job gets its own values: job 500 gives 5000 here and
        // 50000 in the next field.
        Put<uint64_t>(record, 1080, job.originId * 10);
        Put<uint64_t>(record, 1088, job.originId * 100);
        // Status 3 is written as 0x103, so a reader that does not mask the value gets a status
        // that fits none.
        Put<int32_t>(record, 4776, static_cast<int32_t>(job.status) | 0x100);  // only the low byte counts
        Put<uint64_t>(record, 4784, 4096);
        Put<uint64_t>(record, 4792, 1024);
        Put<uint8_t>(record, 4800, 25);
        // Fills 21 fields with 1 to 21, the last at 4808 + 20 * 8 = 4968. As the values all
        // differ, reading a neighbouring field by mistake shows.
        for (std::size_t c = 0; c < 21; ++c)
            Put<uint64_t>(record, 4808 + c * 8, c + 1);
        Put<int32_t>(record, 8096, 0x203);
        Put<int32_t>(record, 8100, 0x304);
        Put<uint8_t>(record, 8128, job.cancelled ? 1 : 0);
    }
    Put<uint64_t>(context, 0, offset + n);
    *count = n;
    *more = MoreFlag(origin ? "osCltCmd_ListOriginObjectCopyJobs" : "osCltCmd_ListDestinationObjectCopyJobs",
                     offset + n < matching.size());
    return 0;
}

}  // namespace

int32_t osCltCmd_CancelOriginObjectCopyJob(uint64_t* session, const void*, uint64_t jobId) {
    int32_t status = 0;
    if (Enter("osCltCmd_CancelOriginObjectCopyJob", status)) return status;
    return CancelCopyJob(session, true, jobId);
}

int32_t osCltCmd_CancelDestinationObjectCopyJob(uint64_t* session, const void*, uint64_t jobId) {
    int32_t status = 0;
    if (Enter("osCltCmd_CancelDestinationObjectCopyJob", status)) return status;
    return CancelCopyJob(session, false, jobId);
}

int32_t osCltCmd_ListOriginObjectCopyJobs(uint64_t* session, const void*, const void* filter, uint8_t,
                                          uint32_t pageSize, void* jobs, void* context, uint8_t* more,
                                          uint32_t* count, uint32_t* extra) {
    int32_t status = 0;
    if (Enter("osCltCmd_ListOriginObjectCopyJobs", status)) return status;
    // Locked here because ListCopyJobs does not lock, and extra is read under the same lock.
    std::lock_guard<std::mutex> lock(g_mutex);
    *extra = g_copyJobExtra;
    return ListCopyJobs(session, true, filter, pageSize, jobs, context, more, count);
}

int32_t osCltCmd_ListDestinationObjectCopyJobs(uint64_t* session, const void*, const void* filter, uint8_t,
                                               uint32_t pageSize, void* jobs, void* context, uint8_t* more,
                                               uint32_t* count) {
    int32_t status = 0;
    if (Enter("osCltCmd_ListDestinationObjectCopyJobs", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    return ListCopyJobs(session, false, filter, pageSize, jobs, context, more, count);
}

// ---- data sessions ----

namespace {

// A data session on one object: its positioned state (-1 before any seek; 0 read, 1 write,
// 2 clone, 3 parent extents, 4 overlapped extents), position, open parents and WIP offsets.
// Reads, writes, clones and parent reads are refused in any other state, so a wrapper that skips a
// needed seek fails here.
// The handle the library gives is the address of the session's record, whose 32-bit value at byte
// 8 is the session number.
struct SDataSession {
    int32_t record[4] = {};
    std::string store;
    std::string key;
    int state = -1;
    uint64_t position = 0;
    // Keys of objects in the session's own store. Being a set, it holds a parent opened twice just
    // once.
    std::set<std::string> parents;
    std::set<uint64_t> wips;
};

// Held through unique_ptr because the handle is the record's address, which must stay the same
// while the map changes.
std::map<uint64_t, std::unique_ptr<SDataSession>> g_dataSessions;  // by handle; guarded by g_mutex
int32_t g_nextSessionNumber = 1;
std::map<std::string, uint64_t> g_dataNumbers;  // "sessionLimit", "checksumLength"

// A field that was set to 0 keeps its 0; the fallback stands in only for one that was not set.
uint64_t DataNumber(const char* field, uint64_t fallback) {
    const auto found = g_dataNumbers.find(field);
    return found == g_dataNumbers.end() ? fallback : found->second;
}

SObject* FindObject(const std::string& store, const std::string& key) {
    SStore* found = FindStore(store);
    if (!found) return nullptr;
    const auto object = found->objects.find(key);
    return object == found->objects.end() ? nullptr : &object->second;
}

// The handle is only compared with the map's keys and not followed as a pointer, so one of a
// closed session is simply not found.
SDataSession* FindDataSession(const uint64_t* session) {
    const auto found = g_dataSessions.find(*session);
    return found == g_dataSessions.end() ? nullptr : found->second.get();
}

// Copies up to the descriptor's count from data at offset; the result as a read answers it.
int32_t ReadInto(const std::vector<unsigned char>& data, uint64_t offset, uint64_t wanted, void* buffer,
                 uint64_t& moved) {
    // The buffer descriptor holds a 32-bit count at 0 and the target pointer at 8.
    const uint32_t count = Take<uint32_t>(buffer, 0);
    auto* target = Take<unsigned char*>(buffer, 8);
    wanted = std::min<uint64_t>(wanted, count);
    // For 100 bytes of data, an offset of 90 and a count of 20, this moves 10 bytes and the read
    // answers -3207. At offset 100 it moves none and answers -3208.
    moved = offset >= data.size() ? 0 : std::min<uint64_t>(wanted, data.size() - offset);
    if (moved != 0) std::memcpy(target, data.data() + offset, moved);
    // Overwrites the requested count with the bytes moved, so a caller has to set it again before
    // the next read.
    Put<uint32_t>(buffer, 0, static_cast<uint32_t>(moved));
    // Reading nothing on request is not the end of the data: with wanted at 0 the result is 0.
    if (moved == 0 && wanted != 0) return -3208;
    return moved < wanted ? -3207 : 0;
}

void ResetDataSessions() {
    g_dataSessions.clear();
    g_nextSessionNumber = 1;
    g_dataNumbers.clear();
}

}  // namespace

extern "C" {
ZU_STANDIN_EXPORT uint32_t zu_standin_OpenDataSessionCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<uint32_t>(g_dataSessions.size());
}
// "sessionLimit" (0: none) answers -1407 beyond it; "checksumLength" (16 unless set) is what
// osCltData_VerifyExtent reports.
ZU_STANDIN_EXPORT void zu_standin_SetDataNumber(const char* field, uint64_t value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dataNumbers[field] = value;
}
// The object's bytes; returns the full size, or UINT32_MAX when there is no such object.
ZU_STANDIN_EXPORT uint32_t zu_standin_ObjectData(const char* store, const char* key, void* out,
                                                 uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const SObject* object = FindObject(store, key);
    if (!object) return UINT32_MAX;
    // With size 0 out is not touched, so a caller can ask for the size first and then fetch the
    // bytes.
    if (size != 0) std::memcpy(out, object->data.data(), std::min<std::size_t>(size, object->data.size()));
    return static_cast<uint32_t>(object->data.size());
}
}

int32_t osCltData_OpenObjectDataSession(const void* logDescriptor, const void* options, const void* address,
                                        const void* credentials, const void* storeKey, const void* objectKey,
                                        const void* jobReference, uint64_t* session, void* serverProperties,
                                        void* store, void* object, uint64_t*) {
    CaptureLogDescriptor(logDescriptor);
    int32_t status = 0;
    if (Enter("osCltData_OpenObjectDataSession", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string user = TakeCounted(credentials, 520, 524, 256);
    const std::string password = TakeCounted(credentials, 780, 784, 256);
    // Recorded ahead of the checks below, so a test can look at what a refused open sent.
    g_recordedTexts["data.host"] = TakeCounted(address, 0, 4, 255);
    g_recordedTexts["data.user"] = user;
    g_recordedTexts["data.password"] = password;
    g_recordedTexts["data.client"] = TakeCounted(credentials, 0, 4, 515);
    g_recordedTexts["data.reference"] = TakeCounted(jobReference, 0, 4, 255);
    g_recordedNumbers["data.port"] = Take<uint16_t>(address, 260);
    g_recordedNumbers["data.compressionDisabled"] = Take<uint8_t>(options, 0);
    g_recordedNumbers["data.checksumsDisabled"] = Take<uint8_t>(options, 17186);
    if (g_checkCredentials && (user != g_sessionUser || password != g_sessionPassword))
        return kStandInAccessDenied;
    // Counts data sessions only and leaves the command-session limit out of account.
    const uint64_t limit = DataNumber("sessionLimit", 0);
    if (limit != 0 && g_dataSessions.size() >= limit) return -1407;
    const std::string storeName = TakeKey(storeKey);
    const std::string key = TakeKey(objectKey);
    SStore* found = FindStore(storeName);
    if (!found) return kStandInNoSuchStore;
    const auto item = found->objects.find(key);
    if (item == found->objects.end()) return kStandInNoSuchObject;
    // The output records are filled only once the checks have passed. The helper needs g_mutex,
    // which is held here.
    FillServerProperties(serverProperties);
    // Clears the full 18032 bytes, so the caller must provide a record of that size; fields not
    // set below read as 0.
    std::memset(store, 0, kStoreRecordSize);
    Put<uint64_t>(store, 0, StoreNumber(*found, "id", 0));
    PutText(store, 16, 552, found->name);
    std::memset(object, 0, kObjectRecordSize);
    Put<uint64_t>(object, 0, item->second.id);
    PutText(object, 16, 264, key);
    Put<uint64_t>(object, 280, item->second.data.size());
    auto data = std::make_unique<SDataSession>();
    // Element 2 of the 32-bit array lies at byte 8, where the wrapper looks for the session
    // number.
    data->record[2] = g_nextSessionNumber++;
    data->store = found->name;
    data->key = key;
    *session = reinterpret_cast<uint64_t>(data->record);
    // Moves the ownership and not the record, so the address just handed out stays valid until the
    // session is closed.
    g_dataSessions[*session] = std::move(data);
    return 0;
}

int32_t osCltData_CloseObjectDataSession(uint64_t* session, void*) {
    int32_t status = 0;
    if (Enter("osCltData_CloseObjectDataSession", status)) return status;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Destroys the record behind the handle. What was written stays, as it went straight into the
    // object.
    return g_dataSessions.erase(*session) == 1 ? 0 : kStandInNoSuchSession;
}

// Each positioned call: the injected status first, then the session, then its own work.
#define ZU_STANDIN_DATA_ENTER(name)                       \
    int32_t status = 0;                                   \
    if (Enter(name, status)) return status;               \
    std::lock_guard<std::mutex> lock(g_mutex);            \
    SDataSession* data = FindDataSession(session);        \
    if (!data) return kStandInNoSuchSession;              \
    SObject* target = FindObject(data->store, data->key); \
    if (!target) return kStandInNoSuchObject

int32_t osCltData_SeekToWriteBytes(uint64_t* session, uint64_t offset, uint8_t resize, uint8_t, uint32_t) {
    ZU_STANDIN_DATA_ENTER("osCltData_SeekToWriteBytes");
    data->state = 1;
    data->position = offset;
    // Makes the object exactly offset bytes long: one of 100 bytes is cut to 40 by a seek to 40,
    // and a seek to 150 fills it up with zeros. Without resize the length stays until something is
    // written.
    if (resize) target->data.resize(offset);
    return 0;
}

int32_t osCltData_SeekToReadBytes(uint64_t* session, uint64_t offset, uint8_t, uint32_t) {
    ZU_STANDIN_DATA_ENTER("osCltData_SeekToReadBytes");
    data->state = 0;
    // An offset past the end is accepted here; the read that follows then answers -3208.
    data->position = offset;
    return 0;
}

int32_t osCltData_SeekToCloneExtents(uint64_t* session, uint64_t offset, uint8_t, uint8_t) {
    ZU_STANDIN_DATA_ENTER("osCltData_SeekToCloneExtents");
    data->state = 2;
    data->position = offset;
    return 0;
}

int32_t osCltData_SeekToReadParentExtents(uint64_t* session, uint8_t, uint32_t) {
    ZU_STANDIN_DATA_ENTER("osCltData_SeekToReadParentExtents");
    // The position is left alone, because reads from a parent carry their own offset.
    data->state = 3;
    return 0;
}

int32_t osCltData_SeekToReadOverlappedExtents(uint64_t* session, uint8_t, uint32_t, uint32_t,
                                              uint32_t maxInFlight) {
    ZU_STANDIN_DATA_ENTER("osCltData_SeekToReadOverlappedExtents");
    g_recordedNumbers["data.maxInFlight"] = maxInFlight;
    data->state = 4;
    return 0;
}

int32_t osCltData_WriteBytes(uint64_t* session, const void* buffer) {
    ZU_STANDIN_DATA_ENTER("osCltData_WriteBytes");
    if (data->state != 1) return kStandInWrongState;
    const uint32_t count = Take<uint32_t>(buffer, 0);
    const auto* bytes = Take<const unsigned char*>(buffer, 8);
    // Grows the object but does not shrink it. With 100 bytes, position 120 and a count of 10, it
    // becomes 130 bytes long and bytes 100 to 119 are zero.
    if (target->data.size() < data->position + count) target->data.resize(data->position + count);
    if (count != 0) std::memcpy(target->data.data() + data->position, bytes, count);
    // Moves on, so consecutive writes need no seek between them.
    data->position += count;
    return 0;
}

int32_t osCltData_ReadBytes(uint64_t* session, void* buffer) {
    ZU_STANDIN_DATA_ENTER("osCltData_ReadBytes");
    if (data->state != 0) return kStandInWrongState;
    uint64_t moved = 0;
    // The largest value stands for no limit of its own, which leaves the descriptor's count to
    // decide.
    const int32_t result = ReadInto(target->data, data->position, UINT64_MAX, buffer, moved);
    // Advances by what was moved, so after a short read the position is at the end of the object.
    data->position += moved;
    return result;
}

int32_t osCltData_Flush(uint64_t* session, uint64_t* size, uint64_t*, void*, void*) {
    // Writes reach the object at once, so there is nothing to flush; the call reports the current
    // size.
    ZU_STANDIN_DATA_ENTER("osCltData_Flush");
    *size = target->data.size();
    return 0;
}

int32_t osCltData_GetClientThroughputStatistics(uint64_t* session, void*, uint64_t, uint64_t) {
    ZU_STANDIN_DATA_ENTER("osCltData_GetClientThroughputStatistics");
    return 0;
}

int32_t osCltData_InsertWIPExtent(uint64_t* session, const void* extent) {
    ZU_STANDIN_DATA_ENTER("osCltData_InsertWIPExtent");
    if (data->state != 1) return kStandInWrongState;
    const uint64_t offset = Take<uint64_t>(extent, 0);
    const uint64_t size = Take<uint64_t>(extent, 8);
    // insert reports whether the offset was new, so the same offset twice in a session answers
    // -1402. The comparison is by offset alone, so extents that merely overlap are accepted.
    if (!data->wips.insert(offset).second) return -1402;
    // Makes room up to the end of the extent with zeros and leaves the write position where it
    // was.
    if (target->data.size() < offset + size) target->data.resize(offset + size);
    return 0;
}

int32_t osCltData_CheckWIPManifest(uint64_t* session, void*) {
    ZU_STANDIN_DATA_ENTER("osCltData_CheckWIPManifest");
    return 0;
}

int32_t osCltData_OpenParent(uint64_t* session, const void* key, void*) {
    ZU_STANDIN_DATA_ENTER("osCltData_OpenParent");
    const std::string parent = TakeKey(key);
    if (!FindObject(data->store, parent)) return kStandInNoSuchObject;
    // The same number the server properties report, so a wrapper that respects the reported limit
    // does not run into this one.
    const uint64_t limit = g_serverNumbers.count("maxParents") ? g_serverNumbers["maxParents"] : 16;
    // A parent that is already open passes even at the limit, as it takes no new place. One close
    // then ends it, however often it was opened.
    if (data->parents.count(parent) == 0 && data->parents.size() >= limit) return kStandInTooManyParents;
    data->parents.insert(parent);
    return 0;
}

int32_t osCltData_CloseParent(uint64_t* session, const void* key) {
    ZU_STANDIN_DATA_ENTER("osCltData_CloseParent");
    return data->parents.erase(TakeKey(key)) == 1 ? 0 : kStandInParentNotOpen;
}

int32_t osCltData_CheckParentWIPManifest(uint64_t* session, const void* key, void*) {
    ZU_STANDIN_DATA_ENTER("osCltData_CheckParentWIPManifest");
    return data->parents.count(TakeKey(key)) == 1 ? 0 : kStandInParentNotOpen;
}

namespace {

// The source-extent record: the other object's key, its offset and size.
int32_t ReadParent(SDataSession& data, int state, const void* source, void* buffer) {
    if (data.state != state) return kStandInWrongState;
    const std::string parent = TakeCounted(source, 0, 4, 255);
    if (data.parents.count(parent) == 0) return kStandInParentNotOpen;
    const SObject* object = FindObject(data.store, parent);
    // An open parent may have been deleted since, so it is looked up again for each read.
    if (!object) return kStandInNoSuchObject;
    uint64_t moved = 0;
    // Reads at most the smaller of the extent's size and the buffer's count. The moved count is
    // dropped because the session's position plays no part.
    return ReadInto(object->data, Take<uint64_t>(source, 264), Take<uint64_t>(source, 272), buffer, moved);
}

}  // namespace

int32_t osCltData_ReadParentExtent(uint64_t* session, const void* source, void* buffer) {
    ZU_STANDIN_DATA_ENTER("osCltData_ReadParentExtent");
    (void)target;
    return ReadParent(*data, 3, source, buffer);
}

int32_t osCltData_ReadOverlappedExtent(uint64_t* session, const void* source, void* buffer) {
    ZU_STANDIN_DATA_ENTER("osCltData_ReadOverlappedExtent");
    (void)target;
    // State 4 comes from osCltData_SeekToReadOverlappedExtents; a session positioned for parent
    // extents is refused here.
    return ReadParent(*data, 4, source, buffer);
}

int32_t osCltData_CloneExtent(uint64_t* session, const void* source, uint64_t*, void*) {
    ZU_STANDIN_DATA_ENTER("osCltData_CloneExtent");
    if (data->state != 2) return kStandInWrongState;
    const std::string parent = TakeCounted(source, 0, 4, 255);
    if (data->parents.count(parent) == 0) return kStandInParentNotOpen;
    const SObject* from = FindObject(data->store, parent);
    if (!from) return kStandInNoSuchObject;
    const uint64_t offset = Take<uint64_t>(source, 264);
    const uint64_t size = Take<uint64_t>(source, 272);
    // Compares with the remaining length instead of adding offset and size, which could overflow.
    // For 100 bytes, offset 90 and size 20, 20 exceeds the remaining 10, so the clone is refused
    // as a whole, where a read would return a part.
    if (offset > from->data.size() || size > from->data.size() - offset) return kStandInOutOfRange;
    // Copied through a buffer: the source may be the target itself.
    const std::vector<unsigned char> bytes(from->data.begin() + static_cast<std::ptrdiff_t>(offset),
                                           from->data.begin() + static_cast<std::ptrdiff_t>(offset + size));
    if (target->data.size() < data->position + size) target->data.resize(data->position + size);
    std::copy(bytes.begin(), bytes.end(), target->data.begin() + static_cast<std::ptrdiff_t>(data->position));
    // The next clone continues behind this one without a new seek.
    data->position += size;
    return 0;
}

int32_t osCltData_VerifyExtent(uint64_t* session, const void* extents, uint32_t count, void* checksum) {
    ZU_STANDIN_DATA_ENTER("osCltData_VerifyExtent");
    // Exactly one extent is accepted; 0 is refused like 2.
    if (count != 1) return kStandInOutOfRange;
    const uint64_t offset = Take<uint64_t>(extents, 0);
    const uint64_t size = Take<uint64_t>(extents, 8);
    if (offset > target->data.size() || size > target->data.size() - offset) return kStandInOutOfRange;
    // A stand-in checksum: the byte sum and the size, then 0x5A.
    uint64_t sum = 0;
    // Bytes 1, 2 and 3 give a sum of 6, stored with the size 3. The order of the bytes does not
    // change the sum.
    for (uint64_t i = 0; i < size; ++i)
        sum += target->data[offset + i];
    std::memset(checksum, 0x5A, 128);
    Put<uint64_t>(checksum, 0, sum);
    Put<uint64_t>(checksum, 8, size);
    // The length follows the 128 checksum bytes, so the record needs at least 132. The default of
    // 16 covers just the sum and the size; a larger value takes in the filler bytes.
    Put<uint32_t>(checksum, 128, static_cast<uint32_t>(DataNumber("checksumLength", 16)));
    return 0;
}

#undef ZU_STANDIN_DATA_ENTER
