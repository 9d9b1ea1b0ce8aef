#pragma once

// The fixed-size records that the Catalyst library takes, and the builders that fill them from
// wide texts. Texts reach the library in the locale's multibyte form; every limit counts those
// bytes, and a text that does not fit fails before the library is called. Records are zero-filled
// before they are filled, so every byte not named stays zero. Each layout is checked below field
// by field; the tests' stand-in library reads the same bytes by offsets of its own.

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "appliances/storeonce/store_once_exc.h"
#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"

namespace storeonce {

// A store or object key: up to 256 bytes, no terminating NUL needed.
struct OSCMN_sKeyType {
    uint32_t length;
    char key[256];
};
static_assert(sizeof(OSCMN_sKeyType) == 260);
static_assert(offsetof(OSCMN_sKeyType, key) == 4);

// The filter of the store listing; all zero asks for every store.
struct SStoreListFilter {
    uint8_t exactMatch;
    uint32_t length;
    char name[256];
};
static_assert(sizeof(SStoreListFilter) == 264);
static_assert(offsetof(SStoreListFilter, length) == 4);
static_assert(offsetof(SStoreListFilter, name) == 8);

// The filter of the object listing; the library's other criteria stay zero.
struct OSCMN_sObjectListFilterType {
    uint8_t matchOnly;
    uint32_t length;
    char key[256];
    uint8_t otherCriteria[2116];
};
static_assert(sizeof(OSCMN_sObjectListFilterType) == 2380);
static_assert(offsetof(OSCMN_sObjectListFilterType, length) == 4);
static_assert(offsetof(OSCMN_sObjectListFilterType, key) == 8);
static_assert(offsetof(OSCMN_sObjectListFilterType, otherCriteria) == 264);

// Session credentials. The password is wiped when the record goes.
struct OSCMN_sCredentialsType {
    uint32_t clientNameLength;
    char clientName[516];
    uint32_t userLength;
    char user[256];
    uint32_t passwordLength;
    char password[256];

    ~OSCMN_sCredentialsType();
};
static_assert(sizeof(OSCMN_sCredentialsType) == 1040);
static_assert(offsetof(OSCMN_sCredentialsType, clientName) == 4);
static_assert(offsetof(OSCMN_sCredentialsType, userLength) == 520);
static_assert(offsetof(OSCMN_sCredentialsType, user) == 524);
static_assert(offsetof(OSCMN_sCredentialsType, passwordLength) == 780);
static_assert(offsetof(OSCMN_sCredentialsType, password) == 784);

// Object metadata: a length and the address of the bytes (null with length 0 for none).
struct OSCMN_sObjectMetaType {
    uint32_t length;
    const void* data;
};
static_assert(sizeof(OSCMN_sObjectMetaType) == 16);
static_assert(offsetof(OSCMN_sObjectMetaType, data) == 8);

struct OSCMN_sObjectStorageModeType {
    uint32_t dedupMode;
    uint32_t blockSize;  // only with dedupe mode 2
};
static_assert(sizeof(OSCMN_sObjectStorageModeType) == 8);
static_assert(offsetof(OSCMN_sObjectStorageModeType, blockSize) == 4);

struct OSCMN_sExtentType {
    uint64_t offset;
    uint64_t size;
};
static_assert(sizeof(OSCMN_sExtentType) == 16);
static_assert(offsetof(OSCMN_sExtentType, size) == 8);

// Counted texts: at most 255 bytes and a NUL.
struct OSCMN_sAddressType {
    uint32_t length;
    char text[256];
};
struct OSCMN_sStringType {
    uint32_t length;
    char text[256];
};
static_assert(sizeof(OSCMN_sAddressType) == 260 && offsetof(OSCMN_sAddressType, text) == 4);
static_assert(sizeof(OSCMN_sStringType) == 260 && offsetof(OSCMN_sStringType, text) == 4);

// What osClt_GetClientProperties fills: the library version as a counted, NUL-terminated text,
// then the client's capability block.
struct OSCLT_sClientPropertiesType {
    uint32_t versionLength;
    char version[256];
    uint8_t capabilities[160];
};
static_assert(sizeof(OSCLT_sClientPropertiesType) == 420);
static_assert(offsetof(OSCLT_sClientPropertiesType, version) == 4);
static_assert(offsetof(OSCLT_sClientPropertiesType, capabilities) == 260);

// The version text of the record; a length beyond the field is held at the field.
std::string GetClientVersionText(const OSCLT_sClientPropertiesType& properties);

// Returns when fits; otherwise exc::COrselInternalError "Internal error: failed to copy object
// because source size exceeds the destination's maximum allowed size. Source size: [<n>],
// Destination maximum: [<max>], Object: [<name>]". Never names the text itself.
void CheckCopyFits(bool fits, std::size_t sourceSize, std::size_t maximum, const std::string& objectName);

boost::shared_ptr<OSCMN_sKeyType> MakeKey(const std::wstring& key);
// An empty name gives the all-zero filter (every store).
SStoreListFilter MakeStoreFilter(const std::wstring& storeName, bool exactMatch);
// An empty key gives the all-zero filter, the flag included.
boost::shared_ptr<OSCMN_sObjectListFilterType> MakeObjectListFilter(const std::wstring& key, bool matchOnly);
// The client name is "OrselNAS" for a path of a NAS backup file type, else "Orsel".
boost::shared_ptr<OSCMN_sCredentialsType> MakeCredentials(const std::wstring& user,
                                                          const std::wstring& password,
                                                          const std::wstring& filePath);
// 256 bytes or more fail with exc::runtime_exc_t "Failed to copy string".
void CopyCountedText(const std::wstring& text, OSCMN_sAddressType& out);
void CopyCountedText(const std::wstring& text, OSCMN_sStringType& out);

// The values that the client-information block carries.
struct SClientInfoValues {
    std::string clientVersion;  // of the Catalyst library
    std::string buildVersion;   // of the agent
    std::string systemName;     // uname sysname, release, version
    std::string release;
    std::string version;
    std::string executableName;  // of the running program
};

// The values of this process and the given library.
SClientInfoValues CollectClientInfoValues(const OSCLT_sClientPropertiesType& properties);
// The JSON text of the block, with no line breaks. The values are JSON-escaped, so any text in
// them keeps the document valid.
std::string BuildClientInfoJson(const SClientInfoValues& values);
std::string BuildClientInfoJson(const OSCLT_sClientPropertiesType& properties);

// The block ready to pass: the metadata record points at the JSON text and one NUL (length =
// text length + 1); the buffer lives as long as any copy of the value.
struct SClientInfoMeta {
    boost::shared_ptr<OSCMN_sObjectMetaType> meta;
    boost::shared_ptr<std::vector<char>> buffer;
};
SClientInfoMeta MakeClientInfoMeta(const OSCLT_sClientPropertiesType& properties);
SClientInfoMeta MakeClientInfoMeta(const std::string& json);

// 8 bytes as the library writes them (second, minute, hour, day, month, -, year little-endian),
// in UTC, to 100 ns ticks since 1601; a time that does not convert counts as 1970.
uint64_t CatalystTimeToFileTime(const uint8_t (&time)[8]);

// "Key: [<name>], Exact match: <true|false>"
std::string DescribeStoreFilter(const SStoreListFilter& filter);

// The exception of a failed library call: the library's number and the formatted text.
template <class... Args>
storeonce_exc_t MakeCatalystError(int32_t code, const std::string& format, const Args&... args) {
    util::errno_keeper_t keepErrno;
    return storeonce_exc_t(code, FormatMessage(format, args...));
}

}  // namespace storeonce
