/*
 * Puts questions about an open connection to the library and turns the raw records it fills into
 * numbers, texts and info objects. A query opens a trace, takes the function table from the
 * process-wide context, passes the connection's descriptor and throws ddboost_exc_t on a status it
 * does not accept as an answer. Leave comes right before a normal return, so a throw ends the
 * trace without it. Some queries build on others: the name search reads the full list, the list
 * first asks for the count, and the capability check reads the whole capability word.
 */
#include "appliances/ddboost/connection/storage_queries.h"

#include <wchar.h>

#include <cstring>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/dll/ddboost_dll_api.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/info/record_fields.h"
#include "appliances/ddboost/instance/ddboost_instance.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "logging/trace.h"

namespace ddboost::connection {

namespace {

// Taken as an answer, not an error, by the unit list and the unit lookup; the other queries throw
// on it.
constexpr int32_t kMissing = 5004;
// The answer when there are more units than slots offered. The count is filled in even then.
constexpr int32_t kMoreUnits = 5002;
// Size of one name in the list. A name of 51 characters fills its slot and leaves no room for a
// terminator.
constexpr size_t kUnitSlot = 51;
constexpr uint32_t kFirstUnitSlots = 20;
constexpr size_t kDfcNameSize = 256;
constexpr uint32_t kDspCapability = 0x10;

// The units list record: the slot count at 0 and the slots' address at 8.
struct units_list_t {
    uint32_t count;
    uint32_t reserved;
    char* names;
};
// The library reads this layout directly: 4 + 4 + 8 bytes. A build with 4-byte pointers would give
// 12 and stop here.
static_assert(sizeof(units_list_t) == 16);

}  // namespace

// Offers 20 slots and throws the names away, since only the count matters. With 35 units the
// library reports that there are more, and the count still comes back as 35.
uint32_t GetUnitsCount(const connection_ptr_t& connection) {
    logging::trace_t trace(logging::ddboost_section, "Getting units count.");
    std::vector<char> slots(kFirstUnitSlots * kUnitSlot, '\0');
    // The first field works both ways: it goes in as the number of slots offered and comes back as
    // the number of units.
    units_list_t list{kFirstUnitSlots, 0, slots.data()};
    const int32_t result = GetContextApi()->ddp_get_storage_units_list(connection->GetDescriptor(), &list);
    if (result == kMissing) {
        trace.Leave();
        return 0;
    }
    if (result != 0 && result != kMoreUnits)
        throw ddboost_exc_t(result, "Failed to get storage units count.");
    trace.Leave();
    return list.count;
}

// Makes two calls, one for the count and one with a buffer of exactly that many slots. Existing
// entries of the vector are kept. Status 5002 throws here, unlike in GetUnitsCount, so a unit
// added between the two calls can make the listing fail.
void GetAllUnits(const connection_ptr_t& connection, std::vector<std::wstring>& names) {
    logging::trace_t trace(logging::ddboost_section, "Getting all units information.");
    const uint32_t count = GetUnitsCount(connection);
    std::vector<char> slots(static_cast<size_t>(count) * kUnitSlot, '\0');
    // With no units the call is still made, offering zero slots and a null address; 35 units would
    // give a buffer of 1785 bytes.
    units_list_t list{count, 0, count ? slots.data() : nullptr};
    const int32_t result = GetContextApi()->ddp_get_storage_units_list(connection->GetDescriptor(), &list);
    if (result == kMissing) {
        trace.Leave();
        return;
    }
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to get storage units. Storage: %1", connection->GetStorage());
    // Never more names than the slots offered, whatever count comes back.
    const uint32_t listed = std::min(list.count, count);
    // Name i starts at byte i * 51, so the second one is read from byte 51, and no read goes past
    // its own slot.
    for (uint32_t i = 0; i < listed; ++i)
        names.push_back(MultiByteToWide(ReadRecordText(slots.data(), i * kUnitSlot, kUnitSlot)));
    trace.Leave();
}

// Fetches the whole list on each call, at the cost of two library calls. No units means false,
// while a failed listing throws. wcscasecmp folds case by the current C locale.
bool IsUnitExist(const connection_ptr_t& connection, const std::wstring& unit) {
    std::vector<std::wstring> names;
    GetAllUnits(connection, names);
    for (const std::wstring& name : names)
        if (::wcscasecmp(name.c_str(), unit.c_str()) == 0) return true;
    return false;
}

// Asks for the sizes first, which also settles whether the unit exists, and then for the retention
// settings. The result carries the name as the caller spelled it.
CUnitInfo::ptr_t FindUnitInfo(const connection_ptr_t& connection, const std::wstring& unit) {
    const std::string name = WideToMultiByte(unit);
    logging::trace_t trace(logging::ddboost_section, FormatMessage("Finding unit '%1' information.", name));
    const auto api = GetContextApi();
    // Four 64-bit values at offsets 0, 8, 16 and 24 fill these 32 bytes exactly.
    unsigned char sizes[32] = {};
    int32_t result = api->ddp_get_storage_unit_info(connection->GetDescriptor(), name.c_str(), sizes);
    if (result == kMissing) {
        trace.Leave();
        return {};
    }
    if (result != 0) throw ddboost_exc_t(result, "Failed to get Unit '%1' information.", name);
    // Request and answer share this record: the version goes in at 0 and the address of the name
    // at 8; the answers are read from 28, 32, 40 and 64.
    unsigned char retention[104] = {};
    uint32_t version = 2;
    const char* namePointer = name.c_str();
    // Copied bytewise because a char array need not be aligned for these types. The record holds
    // just the address of the name, so the string must outlive both calls.
    std::memcpy(retention, &version, sizeof(version));
    std::memcpy(retention + 8, &namePointer, sizeof(namePointer));
    result = api->ddp_get_retention_info(connection->GetDescriptor(), retention);
    // Only the version word is rewritten for the second try; the name's address from the first
    // fill is used again. The variable changes too, so the error below names the version that
    // failed last.
    if (result == 5045 || result == 5008) {
        version = 1;
        std::memcpy(retention, &version, sizeof(version));
        result = api->ddp_get_retention_info(connection->GetDescriptor(), retention);
    }
    if (result != 0)
        throw ddboost_exc_t(
            result, FormatMessage("Failed to retrieve retention information. Storage unit: [%1], retention "
                                  "information version: [%2].",
                                  name, version));
    // Bit 2 implies the first setting as well: flags 1 give true and false, flags 2 or 3 give true
    // and true, flags 0 give false twice.
    const uint32_t flags = ReadRecordField<uint32_t>(retention, 28);
    const CUnitInfo::ptr_t info =
        CUnitInfo::Create(unit, ReadRecordField<uint64_t>(sizes, 0), ReadRecordField<uint64_t>(sizes, 8),
                          ReadRecordField<uint64_t>(sizes, 16), ReadRecordField<uint64_t>(sizes, 24),
                          (flags & 3) != 0, (flags & 2) != 0, ReadRecordField<uint64_t>(retention, 32),
                          ReadRecordField<uint64_t>(retention, 40), retention[64] != 0);
    trace.Leave();
    return info;
}

CStorageInfo::ptr_t GetStorageInfo(const connection_ptr_t& connection) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Getting storage '%1' information.", connection->GetStorage()));
    system_info_t record;
    const int32_t result = GetContextApi()->ddp_get_system_info(connection->GetDescriptor(), record.bytes);
    // Any non-zero status throws, 5004 included: there is no empty result here as there is for a
    // unit.
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to get information about storage '%1'.",
                            connection->GetStorage());
    const CStorageInfo::ptr_t info = CStorageInfo::Create(
        record.GetCapacity(0), record.GetCapacity(1), record.GetCapacity(2), record.GetCapacity(3),
        record.GetModel(), record.GetSerial(), record.GetOsVersion());
    trace.Leave();
    return info;
}

CStreamCounts GetStorageStreamLimits(const connection_ptr_t& connection) {
    logging::trace_t trace(
        logging::ddboost_section,
        FormatMessage("Getting storage '%1' stream limits information.", connection->GetStorage()));
    uint32_t record[CStreamCounts::kCount] = {};
    const int32_t result = GetContextApi()->ddp_get_stream_counts(connection->GetDescriptor(), record);
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to get information about storage '%1' stream limits.",
                            connection->GetStorage());
    // The library puts the fourteen limits first and the four counts in use last.
    constexpr size_t kLimits = CStreamCounts::kCount - CStreamCounts::kUsedCount;
    CStreamCounts counts;
    // Moves the tail of the record to the front. With 18 values, 4 of them in use, record[14]
    // becomes counts[0] and record[0] becomes counts[4].
    for (size_t i = 0; i < CStreamCounts::kUsedCount; ++i)
        counts.counts[i] = record[kLimits + i];
    for (size_t i = 0; i < kLimits; ++i)
        counts.counts[CStreamCounts::kUsedCount + i] = record[i];
    trace.Leave();
    return counts;
}

std::array<unsigned char, 48> GetUnitStreamLimits(const connection_ptr_t& connection,
                                                  const std::wstring& unit) {
    const std::string name = WideToUtf8(unit);
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Getting storage unit '%1' stream limits information.", name));
    std::array<unsigned char, 48> record{};
    const int32_t result = GetContextApi()->ddp_get_storage_unit_stream_counts(connection->GetDescriptor(),
                                                                               name.c_str(), record.data());
    // An unknown unit is an error here, while FindUnitInfo answers it with an empty pointer.
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to get information about storage unit '%1' stream limits.", name);
    trace.Leave();
    return record;
}

std::wstring GetDfcServerName(const connection_ptr_t& connection) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Getting storage '%1' DFC name", connection->GetStorage()));
    std::vector<char> buffer(kDfcNameSize, '\0');
    // Hands the library the buffer's address and size; the name is written to the buffer, which
    // therefore has to live until it is read below.
    struct {
        char* buffer;
        uint64_t size;
    } request{buffer.data(), kDfcNameSize};
    const int32_t result = GetContextApi()->ddp_get_dfc_server_name(connection->GetDescriptor(), &request);
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to get Fiber Channel name for storage %1.",
                            connection->GetStorage());
    // The read is bounded by the buffer size, so a name of 256 characters without a terminator
    // comes back whole.
    const std::wstring name = Utf8ToWide(ReadRecordText(buffer.data(), 0, kDfcNameSize));
    trace.Leave();
    return name;
}

uint32_t GetCapabilities(const connection_ptr_t& connection) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Getting storage %1 capabilities", connection->GetStorage()));
    uint32_t word = 0;
    const int32_t result = GetContextApi()->ddp_get_capability(connection->GetDescriptor(), &word);
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to get capability settings for storage %1.",
                            connection->GetStorage());
    trace.Leave();
    return word;
}

// Tests a single bit: 0x10 gives true, 0x0F gives false although all lower bits are set. A failing
// query must not stop the caller, so its exception ends here.
bool IsDspCheckerSupported(const connection_ptr_t& connection) {
    try {
        return (GetCapabilities(connection) & kDspCapability) != 0;
    } catch (const std::exception& e) {
        logging::ddboost_section.Error(e);
    }
    return false;
}

// Needs no connection, because the call goes to the instance. If the context has no instance yet,
// asking for it creates one.
void CancelReconnect() {
    logging::trace_t trace(logging::ddboost_section, "Canceling reconnection loop");
    const auto context = CDDBoostLibCtx::Instance();
    const auto instance = context->GetInstance();
    const int32_t result = context->GetApi()->ddp_reconnect_cancel(instance->GetDescriptor());
    if (result != 0) throw ddboost_exc_t(result, "Failed cancel reconnect");
    trace.Leave();
}

}  // namespace ddboost::connection
