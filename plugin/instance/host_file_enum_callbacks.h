#pragma once

#include "core/guid/guid.h"
#include "fs/ops/fs_types.h"
#include "plugin/include/zu_plugin_api.h"

namespace mongo {

// The calls of the host's two file-enumeration functions. The GUID goes to the host as its 16
// bytes in GUID-structure order (guid_t::ToBytes), valid during the call only. The error-record
// pointer handed to the host is null before the call; a record the host stores there is its
// failure: the plug-in frees the record (not its message) with scalar delete and throws
// exc::runtime_exc_t with the host's message and code.
//
// A record that was never registered, or one without a function, fails with a clear text instead
// of a call through a null pointer.
//
// Threads: the thread of the command that needs the call.

// Makes a new enumerator handle and gives it to the host's add function. When the host refuses
// it, the handle is released again before the failure is thrown.
void AnnounceFileEnum(const ZuFileEnumCallback* addRecord, const guid::guid_t& queueId,
                      const fslib::file_enum_ptr_t& enumerator);

// Tells the host's remove function that the queue goes.
void WithdrawFileEnum(const ZuFileEnumCallback* removeRecord, const guid::guid_t& queueId);

}  // namespace mongo
