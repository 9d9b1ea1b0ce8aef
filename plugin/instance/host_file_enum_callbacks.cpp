/*
 * Calls the host's add and remove functions and turns an error record they store into an
 * exception. Both check the callback first, pass the GUID bytes from a local array, and read the
 * record pointer after the call, where null means success. Only the add path has a handle to take
 * back on failure.
 */
#include "plugin/instance/host_file_enum_callbacks.h"

#include <string>

#include "core/exc/runtime_exc.h"
#include "plugin/instance/file_enum_handle.h"

namespace mongo {
namespace {

// The host's record as a failure of ours; the record goes, its message stays the host's.
[[noreturn]] void ThrowHostFailure(ZuErrInfo* record) {
    const int32_t code = record->code;
    // Copied into a string of our own before the record is deleted; a null message becomes an
    // empty text, and the code is still thrown.
    std::string message = record->message != nullptr ? record->message : "";
    delete record;
    throw exc::runtime_exc_t(message, code);
}

}  // namespace

void AnnounceFileEnum(const ZuFileEnumCallback* addRecord, const guid::guid_t& queueId,
                      const fslib::file_enum_ptr_t& enumerator) {
    if (addRecord == nullptr || addRecord->callback.add == nullptr)
        throw exc::runtime_exc_t("The host has not registered its add file enumeration callback.");
    const guid::guid_t::bytes_t guidBytes = queueId.ToBytes();
    // The handle holds its own reference beside the caller's, so releasing it after a refusal does
    // not end the enumerator here.
    const ZuFileEnumHandle hfe = CFileEnumHandle::Create(enumerator);
    ZuErrInfo* record = nullptr;
    addRecord->callback.add(addRecord->ctx, guidBytes.data(), hfe, &record);
    if (record == nullptr) return;
    // Refused: the handle stays ours, and goes before the failure is reported.
    CFileEnumHandle::Release(hfe);
    ThrowHostFailure(record);
}

void WithdrawFileEnum(const ZuFileEnumCallback* removeRecord, const guid::guid_t& queueId) {
    if (removeRecord == nullptr || removeRecord->callback.remove == nullptr)
        throw exc::runtime_exc_t("The host has not registered its remove file enumeration callback.");
    const guid::guid_t::bytes_t guidBytes = queueId.ToBytes();
    ZuErrInfo* record = nullptr;
    removeRecord->callback.remove(removeRecord->ctx, guidBytes.data(), &record);
    // Thrown to the caller before it goes on: DestroyOplogQueue then skips its erase and its
    // Withdraw.
    if (record != nullptr) ThrowHostFailure(record);
}

}  // namespace mongo
