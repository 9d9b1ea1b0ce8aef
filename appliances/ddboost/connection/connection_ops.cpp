/*
 * Turns file, directory and retention requests on an open connection into single library calls,
 * addressing items by a record built from the path object. Most operations share one shape: open a
 * trace, build the path record, call the library with the connection's descriptor, then sort the
 * status into success, "not found" or an exception. What "not found" means differs by operation: a
 * false or empty result, a warning, an error log entry or a throw. Type and item queries read
 * fixed offsets of one status record, and recursive creation is built from the existence check and
 * the single-directory call.
 */
#include "appliances/ddboost/connection/connection_ops.h"

#include <cstring>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/connection/storage_queries.h"
#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/dll/ddboost_dll_api.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/info/record_fields.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "appliances/ddboost/path/ddboost_path_ref.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/trace.h"

namespace ddboost::connection {

namespace {

// Only the operations that compare a status with this value treat a missing item apart; elsewhere,
// as in Rename or SetImmutability, it throws like other failures.
constexpr int32_t kNotFound = 5004;
constexpr int32_t kDirectoryMode = 0775;
// The type sits in the top four bits of the 16-bit mode and the permissions below it. A directory
// with mode 0775 is 0x41FD, and masking gives 0x4000; a file with mode 0644 is 0x81A4 and gives
// 0x8000.
constexpr uint32_t kTypeMask = 0xF000;
constexpr uint32_t kTypeDirectory = 0x4000;
constexpr uint32_t kTypeFile = 0x8000;

// Fetched anew for each operation from the context, not taken from the connection's own
// GetDllApi().
boost::shared_ptr<CDDBoostDllApi> Api() {
    return GetContextApi();
}

// The status record of an item: false when it does not exist.
bool Stat(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path, unsigned char (&record)[88]) {
    // The record is taken as a reference to an array of exactly 88 bytes, so a caller with a
    // buffer of another size does not compile. The callers zero it first and must not read it when
    // this returns false.
    const auto ref = CDDBoostPathRef::Create(path);
    const int32_t result = Api()->ddp_stat64(connection->GetDescriptor(), ref->GetDdpPath(), record);
    if (result == kNotFound) return false;
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to get File or Directory information. Path: '%1'.",
                            path->ToLogString());
    return true;
}

// Whether the status record is a directory's, logging a type that is neither.
bool IsDirectoryMode(uint32_t mode, const CDDBoostPath::ptr_t& path) {
    const uint32_t type = mode & kTypeMask;
    // An unknown type is logged with the whole mode, not just the masked bits, and then answered
    // as "not a directory". Mode 0xA1FF masks to 0xA000, is logged as 41471 and returns false.
    if (type != kTypeDirectory && type != kTypeFile)
        logging::ddboost_section.Error(
            FormatMessage("Unknown type '%1' of file '%2'.", mode, path->ToLogString()));
    return type == kTypeDirectory;
}

}  // namespace

// Makes one level only, and a status for an already existing directory throws like other failures.
// Callers that may meet existing or missing parents go through CreateDirectoryRecursive.
void CreateDirectory(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Creating directory '%1'.", path->ToLogString()));
    const auto ref = CDDBoostPathRef::Create(path);
    const int32_t result = Api()->ddp_mkdir(connection->GetDescriptor(), ref->GetDdpPath(), kDirectoryMode);
    if (result != 0) throw ddboost_exc_t(result, "Failed to create directory '%1'.", path->ToLogString());
    // Leave is reached only when the operation ends normally; a throw above goes past it. The
    // other operations keep the same order.
    trace.Leave();
}

bool IsFileExist(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Checking that file '%1' exists.", path->ToLogString()));
    const auto ref = CDDBoostPathRef::Create(path);
    const int32_t result = Api()->ddp_access(connection->GetDescriptor(), ref->GetDdpPath(), 0);
    // A status such as 5010 throws instead of returning false. If it read as "missing",
    // CreateDirectoryRecursive would go on to create directories because of a failed query.
    if (result != 0 && result != kNotFound)
        throw ddboost_exc_t(result, "Failed to get information about file or directory '%1'.",
                            path->ToLogString());
    trace.Leave();
    return result == 0;
}

void Rename(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& from,
            const CDDBoostPath::ptr_t& to) {
    logging::trace_t trace(logging::ddboost_section, FormatMessage("Renaming file from '%1' to '%2'.",
                                                                   from->ToLogString(), to->ToLogString()));
    // Both path records stay in locals so that they last through the call that uses their
    // pointers.
    const auto source = CDDBoostPathRef::Create(from);
    const auto target = CDDBoostPathRef::Create(to);
    const int32_t result =
        Api()->ddp_rename(connection->GetDescriptor(), source->GetDdpPath(), target->GetDdpPath());
    if (result != 0)
        throw ddboost_exc_t(result, FormatMessage("Failed to rename file from '%1' to '%2'.",
                                                  from->ToLogString(), to->ToLogString()));
    trace.Leave();
}

bool IsDirectory(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Checking that path '%1' is directory.", path->ToLogString()));
    unsigned char record[88] = {};
    // Here a missing item is an exception, because a plain bool could not tell "missing" from "is
    // a file". GetItemInfo has an empty pointer for that case and does not throw.
    if (!Stat(connection, path, record))
        throw exc::runtime_exc_t("File or Directory was not found. Path: '%1'.", path->ToLogString());
    const bool directory = IsDirectoryMode(ReadRecordField<uint32_t>(record, 20), path);
    trace.Leave();
    return directory;
}

CFsItemInfo::ptr_t GetItemInfo(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Getting item '%1' information.", path->ToLogString()));
    unsigned char record[88] = {};
    if (!Stat(connection, path, record)) {
        // A missing item is a normal answer here, so the trace is closed as on success before the
        // empty pointer is returned.
        trace.Leave();
        return {};
    }
    const bool directory = IsDirectoryMode(ReadRecordField<uint32_t>(record, 20), path);
    // The times are passed as modification (80), creation (72), access (64), which is the reverse
    // of their order in the record. They share one integer type, so swapping two would still
    // compile.
    const CFsItemInfo::ptr_t info = CFsItemInfo::Create(
        path, directory, ReadRecordField<uint64_t>(record, 40), ReadRecordField<uint32_t>(record, 80),
        ReadRecordField<uint32_t>(record, 72), ReadRecordField<uint32_t>(record, 64));
    trace.Leave();
    return info;
}

void RemoveDirectory(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Removing directory '%1'.", path->ToLogString()));
    const auto ref = CDDBoostPathRef::Create(path);
    const int32_t result = Api()->ddp_rmdir(connection->GetDescriptor(), ref->GetDdpPath());
    // Removing something already gone counts as done, so a repeated removal succeeds with a
    // warning. RemoveFile follows the same rule.
    if (result == kNotFound)
        logging::ddboost_section.Warning(FormatMessage("Directory '%1' was not found", path->ToLogString()));
    else if (result != 0)
        throw ddboost_exc_t(result, "Failed to remove directory '%1'.", path->ToLogString());
    trace.Leave();
}

void RemoveFile(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Removing file '%1'.", path->ToLogString()));
    const auto ref = CDDBoostPathRef::Create(path);
    const int32_t result = Api()->ddp_unlink(connection->GetDescriptor(), ref->GetDdpPath());
    if (result == kNotFound)
        logging::ddboost_section.Warning(FormatMessage("File '%1' was not found", path->ToLogString()));
    else if (result != 0)
        throw ddboost_exc_t(result, "Failed to remove file '%1'.", path->ToLogString());
    trace.Leave();
}

void RemoveDirectoryRecursively(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path,
                                uint64_t timeoutSec) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Removing directory '%1' recursively. Timeout: '%2 sec'",
                                         path->ToLogString(), timeoutSec));
    // One table is held for the whole operation, so the start and status calls go through the same
    // one.
    const auto api = Api();
    const auto ref = CDDBoostPathRef::Create(path);
    // Either call can report the directory missing. The exception object is built only to be
    // logged, not thrown, and the trace is closed because the caller sees success.
    const auto notFound = [&] {
        logging::ddboost_section.Error(
            ddboost_exc_t(kNotFound, "Directory '%1' was not found", path->ToLogString()));
        trace.Leave();
    };
    uint64_t handle = 0;
    // The start call fills in the handle that the status call needs to find this removal, so the
    // order is fixed.
    int32_t result = api->ddp_rmdir_rf_start(connection->GetDescriptor(), ref->GetDdpPath(), &handle);
    if (result == kNotFound) return notFound();
    if (result != 0) throw ddboost_exc_t(result, "Failed to remove directory '%1'.", path->ToLogString());
    bool done = false;
    // The library takes a 32-bit time-out: a longer one reaches it cut to its low bits.
    result = api->ddp_rmdir_rf_status(connection->GetDescriptor(), ref->GetDdpPath(), handle,
                                      static_cast<int32_t>(static_cast<uint32_t>(timeoutSec)), &done);
    // The directory may also be reported missing after the removal has started, and the outcome is
    // the same: it is gone.
    if (result == kNotFound) return notFound();
    if (result != 0) throw ddboost_exc_t(result, "Failed to remove directory '%1'.", path->ToLogString());
    // Status 0 alone does not mean the tree is gone; done must be set too. The message gives the
    // full 64-bit time-out, not the 32-bit value passed to the library.
    if (!done)
        throw exc::runtime_exc_t("Failed to delete directory '%1'. Timeout '%2 sec' expired.",
                                 path->ToLogString(), timeoutSec);
    trace.Leave();
}

void SetImmutability(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path,
                     uint64_t retentionTime) {
    // This trace type is marked by SetOk, which is reached only after the status check, so a throw
    // leaves it unmarked.
    logging::trace_fail_t trace(
        logging::ddboost_section,
        FormatMessage("Setting immutability on file [%1] till [%2].", path->ToLogString(), retentionTime));
    const auto ref = CDDBoostPathRef::Create(path);
    const int32_t result =
        Api()->ddp_set_retention_time(connection->GetDescriptor(), ref->GetDdpPath(), retentionTime);
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to set immutability for the file '%1'.", path->ToLogString());
    trace.SetOk();
}

uint64_t GetImmutability(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path) {
    logging::trace_fail_t trace(logging::ddboost_section,
                                FormatMessage("Getting immutability from file [%1].", path->ToLogString()));
    const auto ref = CDDBoostPathRef::Create(path);
    unsigned char record[104] = {};
    const uint32_t version = 1;
    // The record is both input and output: the version goes at offset 0 and the path at 8 before
    // the call, and the retention time is read from 56 after it. Filling it with memcpy avoids
    // casting the byte array to a struct.
    std::memcpy(record, &version, sizeof(version));
    std::memcpy(record + 8, ref->GetDdpPath(), sizeof(ddp_path_t));
    const int32_t result = Api()->ddp_get_retention_info(connection->GetDescriptor(), record);
    if (result != 0)
        throw ddboost_exc_t(result, "Failed to retrieve immutability from the file '%1'.",
                            path->ToLogString());
    trace.SetOk();
    return ReadRecordField<uint64_t>(record, 56);
}

void CreateDirectoryRecursive(const connection_ptr_t& connection, const CDDBoostPath::ptr_t& path) {
    // The recursion ends here, where there is no parent left to create. The unit itself is never
    // created, only required to exist.
    if (path->IsRoot()) {
        if (IsUnitExist(connection, path->GetUnit())) return;
        throw exc::runtime_exc_t("Storage unit %1 on storage %2 was not found", path->GetUnitNarrow(),
                                 CDDBoostPath::ToNarrow(path->GetStorage()));
    }
    // With only /a present, a request for /a/b/c checks c, b and a, stops at /a, then makes b and
    // c as the calls unwind. Existence is all that is checked, so an existing file also ends the
    // walk and the failure comes from the CreateDirectory below it.
    if (IsFileExist(connection, path)) return;
    CreateDirectoryRecursive(connection, path->GetParent());
    CreateDirectory(connection, path);
}

}  // namespace ddboost::connection
