/*
 * Carries out file, directory, unit and storage operations on Data Domain as free functions over
 * the context that CDDBoostLibCtx::Instance() returns. Most of them resolve a connection through
 * that context and hand the work to the function of the connection namespace that does it.
 * Failures leave in different ways: path operations run through Traced gain a context text, the
 * immutability pair logs and returns a failure value, and AccessByCredentials turns some error
 * codes into messages of its own. Credentials, the read-ahead setting and the read pool are kept
 * in the context, so a call that changes them affects later calls. CreateReadPool has to succeed
 * before GetReadPool can return a pool.
 */
#include "appliances/ddboost/storage/storage_operations.h"

#include <mutex>

#include "appliances/ddboost/connection/connection_ops.h"
#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/connection/storage_queries.h"
#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "appliances/ddboost/credentials/ddboost_credentials.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/file/ddboost_file.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "appliances/ddboost/pool/read_pool.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "logging/trace.h"

namespace ddboost {

namespace {

using connection_t = boost::shared_ptr<CDDBoostConnection>;

connection_t Resolve(const std::wstring& storage, const std::wstring& unit, const connection_id_t& id) {
    return CDDBoostLibCtx::Instance()->GetConnection(storage, unit, id);
}

// The unit takes part in the choice of connection along with the storage, while the path inside
// the unit does not.
connection_t Resolve(const CDDBoostPath::ptr_t& path, const connection_id_t& id) {
    return Resolve(path->GetStorage(), path->GetUnit(), id);
}

std::string Narrow(const std::wstring& text) {
    return WideToMultiByte(text);
}

// One traced operation whose failures carry the context text on their way up. The trace's start
// and the connection's resolution are inside, as a failure there needs the context as much.
template <class Body>
auto Traced(const std::string& traceText, const std::string& contextText, Body body) {
    // Callers build both texts and read the path before this block, so a failure in formatting
    // them, or a null path, is not given the context text.
    try {
        // Being local to the try block, the trace is destroyed during unwinding, before the
        // handler below rethrows. Leave() is reached only when the body returned, so a trace that
        // ends without it marks a failed operation.
        logging::trace_t trace(logging::ddboost_section, traceText);
        // A void result cannot be stored in a variable, so such bodies need a branch of their own.
        // It has to be "if constexpr", as the other branch would not compile for them.
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            trace.Leave();
        } else {
            // The result is held in a local so that Leave() runs after the work and before the
            // return. Plain auto drops references, so callers get a value even from a body that
            // returns a reference.
            auto result = body();
            trace.Leave();
            return result;
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(contextText, e);
    }
}

// The mutex is created on first use, which the language makes thread-safe, so it does not depend
// on the initialisation order of other statics. Being recursive, it lets a thread that already
// holds it lock it again.
std::recursive_mutex& ReadPoolMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

void CreateDirectory(const CDDBoostPath::ptr_t& path, const connection_id_t& id) {
    const std::string display = path->ToLogString();
    Traced(FormatMessage("Creating directory '%1'.", display),
           FormatMessage("Failed to create directory %1.", display),
           [&] { connection::CreateDirectoryRecursive(Resolve(path, id), path); });
}

// False is an answer of the server query, not a sign of trouble: a check that could not be made,
// for instance because no connection was resolved, throws.
bool IsFileExists(const CDDBoostPath::ptr_t& path, const connection_id_t& id) {
    const std::string display = path->ToLogString();
    return Traced(FormatMessage("Checking if file or directory already exists. Path: %1. ConnectionId: %2",
                                display, id.ToString()),
                  FormatMessage("Failed to check file or directory existing. Path %1. ConnectionId: %2",
                                display, id.ToString()),
                  [&] { return connection::IsFileExist(Resolve(path, id), path); });
}

CFsItemInfo::ptr_t LookupItemInfo(const CDDBoostPath::ptr_t& path, const connection_id_t& id) {
    const std::string display = path->ToLogString();
    return Traced(FormatMessage("Looking up file system item info. Path: %1.", display),
                  FormatMessage("Failed to find file system item %1.", display), [&] {
                      CFsItemInfo::ptr_t info = connection::GetItemInfo(Resolve(path, id), path);
                      // A missing item is thrown from inside the body, so it gets the same context
                      // text as a failed query and callers never receive a null pointer.
                      if (!info)
                          throw exc::runtime_exc_t("File or Directory was not found. Path: '%1'.", display);
                      return info;
                  });
}

void RemoveFile(const CDDBoostPath::ptr_t& path, const connection_id_t& id) {
    const std::string display = path->ToLogString();
    Traced(FormatMessage("Removing file '%1'. ConnectionId: %2", display, id.ToString()),
           FormatMessage("Failed to remove file %1. ConnectionId: %2", display, id.ToString()),
           [&] { connection::RemoveFile(Resolve(path, id), path); });
}

// The connection is chosen by the source path alone; the storage and unit of the target have no
// part in it.
void Rename(const CDDBoostPath::ptr_t& from, const CDDBoostPath::ptr_t& to, const connection_id_t& id) {
    Traced(FormatMessage("Renaming file '%1' to '%2'.", from->ToLogString(), to->ToLogString()),
           FormatMessage("Failed to rename file from %1 to %2.", from->ToLogString(), to->ToLogString()),
           [&] { connection::Rename(Resolve(from, id), from, to); });
}

void RemoveDirectory(const CDDBoostPath::ptr_t& path, const connection_id_t& id) {
    const std::string display = path->ToLogString();
    Traced(FormatMessage("Removing directory %1.", display),
           FormatMessage("Failed to remove directory %1.", display),
           [&] { connection::RemoveDirectory(Resolve(path, id), path); });
}

// The timeout is in seconds and goes only to the removal itself, so time spent on resolving the
// connection is not counted in it. Zero is passed on like any other value.
void RemoveDirectoryRecursively(const CDDBoostPath::ptr_t& path, uint64_t timeoutSec,
                                const connection_id_t& id) {
    const std::string display = path->ToLogString();
    Traced(FormatMessage("Removing directory %1 recursively. Timeout: %2 sec", display, timeoutSec),
           FormatMessage("Failed to remove directory %1 recursively. Timeout: %2 sec.", display, timeoutSec),
           [&] { connection::RemoveDirectoryRecursively(Resolve(path, id), path, timeoutSec); });
}

// Does not throw when the query or the connection fails: the caller gets nullopt and the reason is
// found only in the log.
std::optional<uint64_t> GetImmutability(const CDDBoostPath::ptr_t& path, const connection_id_t& id) {
    try {
        return connection::GetImmutability(Resolve(path, id), path);
    } catch (const std::exception& e) {
        logging::ddboost_section.ErrorFmt("Failed to get immutability for file {}.", path->ToLogString(), e);
        return std::nullopt;
    }
}

// Reports failure by its result instead of an exception, so a caller that ignores false goes on
// with a file whose retention was not confirmed. The cause is only logged.
bool SetImmutability(const CDDBoostPath::ptr_t& path, uint64_t retentionTime, const connection_id_t& id) {
    try {
        connection::SetImmutability(Resolve(path, id), path, retentionTime);
        return true;
    } catch (const std::exception& e) {
        logging::ddboost_section.ErrorFmt("Failed to set immutability for file {}. ImmutableTill: {}",
                                          path->ToLogString(), retentionTime, e);
        return false;
    }
}

void GetAllUnitsInfo(const std::wstring& storage, std::vector<std::wstring>& units,
                     const connection_id_t& id) {
    logging::trace_t trace(
        logging::ddboost_section,
        FormatMessage("Obtaining all units information from storage '%1'.", Narrow(storage)));
    connection::GetAllUnits(Resolve(storage, L"", id), units);
    trace.Leave();
}

// Treats an unknown unit as an error, unlike FindUnitInfo below, which returns null for it.
// Failures of the query pass through without added context.
CUnitInfo::ptr_t GetUnitInfo(const std::wstring& storage, const std::wstring& unit,
                             const connection_id_t& id) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Obtaining unit '%1' information.", Narrow(unit)));
    CUnitInfo::ptr_t info = connection::FindUnitInfo(Resolve(storage, unit, id), unit);
    if (!info)
        throw exc::runtime_exc_t("Unit '%1' on storage '%2' was not found", Narrow(unit), Narrow(storage));
    trace.Leave();
    return info;
}

CUnitInfo::ptr_t FindUnitInfo(const std::wstring& storage, const std::wstring& unit,
                              const connection_id_t& id) {
    logging::trace_t trace(logging::ddboost_section,
                           FormatMessage("Finding unit '%1' information.", Narrow(unit)));
    const connection_t connection = Resolve(storage, unit, id);
    CUnitInfo::ptr_t info;
    // Existence is asked first, so for an unknown unit the second query is skipped and info stays
    // null. Both queries use the one connection resolved above. Callers must check for null.
    if (connection::IsUnitExist(connection, unit)) info = connection::FindUnitInfo(connection, unit);
    trace.Leave();
    return info;
}

std::array<unsigned char, 48> GetUnitStreamLimits(const std::wstring& storage, const std::wstring& unit,
                                                  const connection_id_t& id) {
    return connection::GetUnitStreamLimits(Resolve(storage, unit, id), unit);
}

CStorageInfo::ptr_t GetStorageInfo(const std::wstring& storage, const connection_id_t& id) {
    return connection::GetStorageInfo(Resolve(storage, L"", id));
}

// The unit is accepted but ignored: the answer is the same as from the overload without it,
// whichever unit is named.
CStorageInfo::ptr_t GetStorageInfo(const std::wstring& storage, const std::wstring&,
                                   const connection_id_t& id) {
    return GetStorageInfo(storage, id);
}

CStreamCounts GetStorageStreamLimits(const std::wstring& storage, const connection_id_t& id) {
    return connection::GetStorageStreamLimits(Resolve(storage, L"", id));
}

std::wstring GetDfcServerName(const std::wstring& storage, const connection_id_t& id) {
    return connection::GetDfcServerName(Resolve(storage, L"", id));
}

uint32_t GetCapabilities(const std::wstring& storage, const connection_id_t& id) {
    return connection::GetCapabilities(Resolve(storage, L"", id));
}

boost::shared_ptr<IDDBoostFile> OpenFileForRead(const CDDBoostPath::ptr_t& path, const connection_id_t& id) {
    const connection_t connection = Resolve(path, id);
    // The read-ahead setting is looked up at each open, so DisableReadAheadCache has to be called
    // before the opening it is meant for.
    return CDDBoostFile::OpenForRead(connection, path, CDDBoostLibCtx::Instance()->IsReadAheadDisabled());
}

boost::shared_ptr<IDDBoostFile> OpenFileForReadWrite(const CDDBoostPath::ptr_t& path, bool dspCheck,
                                                     const connection_id_t& id) {
    const connection_t connection = Resolve(path, id);
    // With dspCheck false the connection is not even asked. With dspCheck true and no support, dsp
    // becomes false and the file is opened without the check instead of failing.
    const bool dsp = dspCheck && connection::IsDspCheckerSupported(connection);
    return CDDBoostFile::OpenForReadWrite(connection, path, dsp);
}

boost::shared_ptr<IDDBoostFile> OpenFile(const CDDBoostPath::ptr_t& path, int32_t flags, int32_t mode,
                                         bool dspCheck, const connection_id_t& id) {
    const connection_t connection = Resolve(path, id);
    const bool dsp = dspCheck && connection::IsDspCheckerSupported(connection);
    return CDDBoostFile::Open(connection, path, flags, mode, dsp);
}

void SetCredentials(const std::wstring& storage, const std::wstring& unit, const std::wstring& user,
                    const std::wstring& password, int32_t encryptionType) {
    // Negative types are refused too: only the three the connection knows pass.
    CheckEncryptionType(encryptionType);
    // Reached only with an accepted encryption type, so a refused one leaves the credentials in
    // the context as they were.
    CDDBoostLibCtx::Instance()->SetCredentials(storage, unit, user, password, encryptionType);
}

void AccessByCredentials(const std::wstring& storage, const std::wstring& user, const std::wstring& password,
                         int32_t encryptionType) {
    logging::ddboost_section.Message(
        FormatMessage("Trying to access Data Domain server [%1] by credentials. Encryption: [%2]",
                      WideToMultiByteNoThrow(storage), encryptionType));
    // The conversions for messages are the non-throwing ones, so that a name that cannot be
    // converted does not replace the connection error being reported. The password is put into
    // none of the texts built here.
    const std::string host = WideToUtf8NoThrow(storage);
    connection_t connection;
    try {
        connection =
            CDDBoostLibCtx::Instance()->ConnectWithCredentials(storage, user, password, encryptionType);
    } catch (const ddboost_exc_t& e) {
        // Known codes become a short message for the user. As the new exception does not carry the
        // original one, that is logged first. For example, 5034 is logged and then leaves as
        // "Invalid user credentials" with host and user. What is thrown here is not caught by the
        // std::exception handler below, since handlers of one try block do not cover each other.
        switch (e.GetErrorCode()) {
            case 5008:
            case 5028:
            case 5040:
                logging::ddboost_section.Error(e);
                throw exc::runtime_exc_t("Destination host unreachable. Host: [%1]", host);
            case 5034:
            case 5075:
                logging::ddboost_section.Error(e);
                throw exc::runtime_exc_t("Invalid user credentials. Host: [%1], User: [%2]", host,
                                         WideToUtf8NoThrow(user));
            case 5037:
                logging::ddboost_section.Error(e);
                throw exc::runtime_exc_t("Cannot resolve IP address from host %1", host);
            default:
                // Other codes keep the original error and gain the host as context.
                exc::RethrowWithTrace("Unable to initialize Data Domain connection to server [%1]", host, e);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to connect to Data Domain server [%1]", host, e);
    }
    // Stands outside the try block, so an incompatible system is reported with its own error and
    // not as a failure to connect.
    connection->CheckDdOsCompatibility();
}

void CreateReadPool(const std::wstring& storage, const std::wstring& unit, uint64_t connections) {
    logging::trace_t trace(
        logging::ddboost_section,
        FormatMessage("Creating DDBoost Read Pool. Storage: %1, UnitName: %2, Connections: %3",
                      Narrow(storage), Narrow(unit), connections));
    // Held until the new pool is set, so concurrent calls build their pools one after another, and
    // the last to finish decides which pool stays.
    std::lock_guard<std::recursive_mutex> lock(ReadPoolMutex());
    const boost::shared_ptr<CDDBoostLibCtx> context = CDDBoostLibCtx::Instance();
    std::vector<connection_t> made;
    // The pool gets newly created connections instead of those Resolve would find. They are all
    // made before the context is touched: if the third of four fails, the exception leaves the
    // previous pool in place and the vector releases the two already made.
    for (uint64_t i = 0; i < connections; ++i)
        made.push_back(context->CreateConnection(storage, unit));
    context->SetReadPool(boost::make_shared<CDDBoostFileReadPool>(made));
    trace.Ok();
}

// The caller shares ownership, so the pool it received stays alive while it holds the pointer,
// even if CreateReadPool sets another one meanwhile.
boost::shared_ptr<IDDBoostFileReadPool> GetReadPool() {
    boost::shared_ptr<IDDBoostFileReadPool> pool = CDDBoostLibCtx::Instance()->GetReadPool();
    if (!pool) throw exc::runtime_exc_t("DDBoost Read pool is empty");
    return pool;
}

// The answer holds only for the moment of the call. Where another thread may change the pool,
// GetReadPool can still throw after a true here.
bool HasReadPool() {
    return CDDBoostLibCtx::Instance()->GetReadPool() != nullptr;
}

void DisableReadAheadCache() {
    CDDBoostLibCtx::Instance()->DisableReadAheadCache();
}

bool IsReadAheadDisabled() {
    return CDDBoostLibCtx::Instance()->IsReadAheadDisabled();
}

void ReleaseLibCtx() {
    CDDBoostLibCtx::Release();
}

}  // namespace ddboost
