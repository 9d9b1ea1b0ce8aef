/*
 * Turns wide texts into zero-filled, fixed-size Catalyst records, and turns bytes from the library
 * back into texts and times. Keys, filters and credentials are filled through CopyChecked, which
 * measures the multibyte form and may fill a field to its last byte; addresses and strings go
 * through CopyCounted, which keeps room for a NUL. The client-information block is built in
 * stages: collect the values, write them as escaped JSON, then wrap the text in a metadata record
 * that points into a shared buffer. No state is kept between calls.
 */
#include "appliances/storeonce/catalyst_records.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "appliances/storeonce/object_tags.h"
#include "core/exc/internal_error.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/time/calendar.h"
#include "core/time/file_time.h"
#include "core/util/build_version.h"
#include "core/util/checked_cast.h"
#include "core/util/secure_zero.h"
#include "os/paths/path_text.h"
#include "os/system/executable_path.h"
#include "os/system/uname_info.h"

namespace storeonce {

namespace {

// CopyChecked is given this number instead of the field's own size, so it must not exceed the key,
// name, user and password arrays, which are all 256 bytes.
constexpr std::size_t kKeyLimit = 256;

// Copies the multibyte form of the text into a field of `capacity` bytes and returns its length.
uint32_t CopyChecked(const std::wstring& text, char* field, std::size_t capacity,
                     const std::string& objectName) {
    const std::string bytes = WideToMultiByte(text);
    // Checked before the memcpy, so an oversized text throws with the field untouched. A text of
    // exactly `capacity` bytes passes and leaves no NUL, so readers must go by the returned
    // length.
    CheckCopyFits(bytes.size() <= capacity, bytes.size(), capacity, objectName);
    std::memcpy(field, bytes.data(), bytes.size());
    return util::checked_cast<uint32_t>(static_cast<uint64_t>(bytes.size()));
}

template <class Counted>
void CopyCounted(const std::wstring& text, Counted& out) {
    const std::string bytes = WideToMultiByte(text);
    // `>=` keeps the last byte for the NUL: 255 bytes pass, 256 throw. The throw comes before the
    // memset, so a failed copy leaves the old content of `out` as it was.
    if (bytes.size() >= sizeof(out.text)) throw exc::runtime_exc_t("Failed to copy string");
    std::memset(&out, 0, sizeof(out));
    std::memcpy(out.text, bytes.data(), bytes.size());
    out.length = static_cast<uint32_t>(bytes.size());
}

void AppendJsonString(std::string& out, const std::string& value) {
    for (const char c : value) {
        // Where char is signed, a byte such as 0xC3 would be negative, compare below 0x20 and be
        // escaped as a control character; the unsigned copy prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            // An escape is six characters and a NUL, so 8 bytes are enough.
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
}

}  // namespace

// Wipes the whole record, user name included. It also runs when MakeCredentials throws halfway,
// because the shared pointer already owns the record by then.
OSCMN_sCredentialsType::~OSCMN_sCredentialsType() {
    util::SecureZero(this, sizeof(*this));
}

std::string GetClientVersionText(const OSCLT_sClientPropertiesType& properties) {
    const std::size_t length = std::min<std::size_t>(properties.versionLength, sizeof(properties.version));
    return std::string(properties.version, length);
}

// The caller decides `fits`; the two sizes are not compared here and serve only the message.
void CheckCopyFits(bool fits, std::size_t sourceSize, std::size_t maximum, const std::string& objectName) {
    if (fits) return;
    throw exc::COrselInternalError(
        "Internal error: failed to copy object because source size exceeds the destination's maximum allowed "
        "size. "
        "Source size: [{}], Destination maximum: [{}], Object: [{}]",
        sourceSize, maximum, objectName);
}

boost::shared_ptr<OSCMN_sKeyType> MakeKey(const std::wstring& key) {
    auto record = boost::make_shared<OSCMN_sKeyType>();
    std::memset(record.get(), 0, sizeof(OSCMN_sKeyType));
    record->length = CopyChecked(key, record->key, kKeyLimit, "Key");
    return record;
}

SStoreListFilter MakeStoreFilter(const std::wstring& storeName, bool exactMatch) {
    SStoreListFilter filter;
    // Besides the fields, this clears the three padding bytes between exactMatch and length.
    std::memset(&filter, 0, sizeof(filter));
    if (storeName.empty()) return filter;
    filter.length = CopyChecked(storeName, filter.name, kKeyLimit, "Object Store list key filter");
    filter.exactMatch = exactMatch ? 1 : 0;
    return filter;
}

boost::shared_ptr<OSCMN_sObjectListFilterType> MakeObjectListFilter(const std::wstring& key, bool matchOnly) {
    auto filter = boost::make_shared<OSCMN_sObjectListFilterType>();
    std::memset(filter.get(), 0, sizeof(OSCMN_sObjectListFilterType));
    if (key.empty()) return filter;
    filter->length = CopyChecked(key, filter->key, kKeyLimit, "Object List Key Filter");
    filter->matchOnly = matchOnly ? 1 : 0;
    return filter;
}

boost::shared_ptr<OSCMN_sCredentialsType> MakeCredentials(const std::wstring& user,
                                                          const std::wstring& password,
                                                          const std::wstring& filePath) {
    auto record = boost::make_shared<OSCMN_sCredentialsType>();
    // The record has a destructor of its own, so it is not a trivial type; the cast to void* keeps
    // compilers from warning about a memset over it.
    std::memset(static_cast<void*>(record.get()), 0, sizeof(OSCMN_sCredentialsType));
    // Both names are far shorter than the 516-byte field, so they are copied without a check, and
    // the zero fill supplies the NUL.
    const std::string clientName = IsNasFileType(util::GetExtension(filePath)) ? "OrselNAS" : "Orsel";
    std::memcpy(record->clientName, clientName.data(), clientName.size());
    record->clientNameLength = static_cast<uint32_t>(clientName.size());
    record->userLength = CopyChecked(user, record->user, kKeyLimit, "Identifier");
    // Copied straight into the record: the multibyte form lives only inside CopyChecked.
    record->passwordLength = CopyChecked(password, record->password, kKeyLimit, "Password");
    return record;
}

void CopyCountedText(const std::wstring& text, OSCMN_sAddressType& out) {
    CopyCounted(text, out);
}

void CopyCountedText(const std::wstring& text, OSCMN_sStringType& out) {
    CopyCounted(text, out);
}

SClientInfoValues CollectClientInfoValues(const OSCLT_sClientPropertiesType& properties) {
    const lin::SUnameInfo uname;
    SClientInfoValues values;
    values.clientVersion = GetClientVersionText(properties);
    values.buildVersion = util::GetBuildVersionText();
    values.systemName = uname.systemName;
    values.release = uname.release;
    values.version = uname.version;
    values.executableName = util::GetFileNamePart(lin::GetExecutablePath());
    return values;
}

std::string BuildClientInfoJson(const SClientInfoValues& values) {
    std::string json = R"({"Common": {"FormatVersion": 0,"ClientSoftwareVersion" : ")";
    AppendJsonString(json, values.clientVersion);
    json += R"(","ISVInfo" : {"Name": "Orsel Tarn","Version" : ")";
    AppendJsonString(json, values.buildVersion);
    json += R"(","Platform" : ")";
    // The three parts are joined first and escaped as one text: "Linux", "6.1" and "#1 SMP" give
    // "Linux 6.1 (#1 SMP)".
    AppendJsonString(json, values.systemName + " " + values.release + " (" + values.version + ")");
    json += R"("}},"ISV": {"FormatVersion": 0,"Client" : ")";
    AppendJsonString(json, values.executableName + " " + values.buildVersion);
    json += R"(","Data" : {}}})";
    return json;
}

std::string BuildClientInfoJson(const OSCLT_sClientPropertiesType& properties) {
    return BuildClientInfoJson(CollectClientInfoValues(properties));
}

SClientInfoMeta MakeClientInfoMeta(const std::string& json) {
    SClientInfoMeta block;
    block.buffer = boost::make_shared<std::vector<char>>(json.begin(), json.end());
    // The NUL must go in before the size and address are taken below: push_back may move the
    // buffer, which would leave an earlier address dangling.
    block.buffer->push_back('\0');
    block.meta = boost::make_shared<OSCMN_sObjectMetaType>();
    std::memset(block.meta.get(), 0, sizeof(OSCMN_sObjectMetaType));
    block.meta->length = util::checked_cast<uint32_t>(static_cast<uint64_t>(block.buffer->size()));
    // A bare address into the buffer. Copies of the block share that buffer, so the address holds
    // for them, but keeping `meta` alone does not keep the bytes alive.
    block.meta->data = block.buffer->data();
    return block;
}

SClientInfoMeta MakeClientInfoMeta(const OSCLT_sClientPropertiesType& properties) {
    return MakeClientInfoMeta(BuildClientInfoJson(properties));
}

uint64_t CatalystTimeToFileTime(const uint8_t (&time)[8]) {
    std::tm fields{};
    fields.tm_sec = time[0];
    fields.tm_min = time[1];
    fields.tm_hour = time[2];
    fields.tm_mday = time[3];
    // std::tm counts months from 0 and years from 1900: month byte 2 becomes 1, and year bytes
    // 0xE8, 0x07 make 2024, stored as 124.
    fields.tm_mon = time[4] - 1;
    fields.tm_year = static_cast<int>(time[6] | (time[7] << 8)) - 1900;
    std::time_t seconds = 0;
    try {
        seconds = util::TimeGmChecked(fields);
    } catch (const std::exception&) {
        seconds = 0;
    }
    return util::UnixTimeToFileTime(seconds);
}

std::string DescribeStoreFilter(const SStoreListFilter& filter) {
    // A name of 256 bytes has no NUL, so the text is taken by length, held to the field's size.
    const std::size_t length = std::min<std::size_t>(filter.length, sizeof(filter.name));
    return FormatMessage("Key: [{}], Exact match: {}", std::string(filter.name, length),
                         filter.exactMatch != 0);
}

}  // namespace storeonce
