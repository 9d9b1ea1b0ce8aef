#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appliances/ddboost/info/ddboost_info_records.h"
#include "appliances/ddboost/path/ddboost_path.h"
#include "core/guid/guid.h"

// The storage-level interface of the DD Boost client, by path or storage and unit names plus a
// connection id: the null id opens a connection for the one operation and closes it after; a
// registered id reuses that cache's connection (the library context's). Operations with a trace
// add their context text to a failure on its way up. Any thread; nothing kept but the read pool
// lock.
namespace ddboost {

class IDDBoostFile;
class IDDBoostFileReadPool;

using connection_id_t = guid::guid_t;

void CreateDirectory(const CDDBoostPath::ptr_t& path, const connection_id_t& id);
bool IsFileExists(const CDDBoostPath::ptr_t& path, const connection_id_t& id);
// Never empty: "File or Directory was not found. Path: '<path>'." for a missing item.
CFsItemInfo::ptr_t LookupItemInfo(const CDDBoostPath::ptr_t& path, const connection_id_t& id);
void RemoveFile(const CDDBoostPath::ptr_t& path, const connection_id_t& id);
void Rename(const CDDBoostPath::ptr_t& from, const CDDBoostPath::ptr_t& to, const connection_id_t& id);
void RemoveDirectory(const CDDBoostPath::ptr_t& path, const connection_id_t& id);
void RemoveDirectoryRecursively(const CDDBoostPath::ptr_t& path, uint64_t timeoutSec,
                                const connection_id_t& id);
// Failures are logged; the answer is then empty / false.
std::optional<uint64_t> GetImmutability(const CDDBoostPath::ptr_t& path, const connection_id_t& id);
bool SetImmutability(const CDDBoostPath::ptr_t& path, uint64_t retentionTime, const connection_id_t& id);

void GetAllUnitsInfo(const std::wstring& storage, std::vector<std::wstring>& units,
                     const connection_id_t& id);
// Never empty: "Unit '<unit>' on storage '<storage>' was not found".
CUnitInfo::ptr_t GetUnitInfo(const std::wstring& storage, const std::wstring& unit,
                             const connection_id_t& id);
// Empty for a unit the listing does not show (its information is then not asked).
CUnitInfo::ptr_t FindUnitInfo(const std::wstring& storage, const std::wstring& unit,
                              const connection_id_t& id);
std::array<unsigned char, 48> GetUnitStreamLimits(const std::wstring& storage, const std::wstring& unit,
                                                  const connection_id_t& id);
CStorageInfo::ptr_t GetStorageInfo(const std::wstring& storage, const connection_id_t& id);
CStorageInfo::ptr_t GetStorageInfo(const std::wstring& storage, const std::wstring& unit,
                                   const connection_id_t& id);
CStreamCounts GetStorageStreamLimits(const std::wstring& storage, const connection_id_t& id);
std::wstring GetDfcServerName(const std::wstring& storage, const connection_id_t& id);
uint32_t GetCapabilities(const std::wstring& storage, const connection_id_t& id);

boost::shared_ptr<IDDBoostFile> OpenFileForRead(const CDDBoostPath::ptr_t& path, const connection_id_t& id);
// The capabilities are asked only when the check is wanted.
boost::shared_ptr<IDDBoostFile> OpenFileForReadWrite(const CDDBoostPath::ptr_t& path, bool dspCheck,
                                                     const connection_id_t& id);
boost::shared_ptr<IDDBoostFile> OpenFile(const CDDBoostPath::ptr_t& path, int32_t flags, int32_t mode,
                                         bool dspCheck, const connection_id_t& id);

// Encryption types 0, 1 and 2 only: "Unknown DDBoost encryption type: <type>" otherwise.
void SetCredentials(const std::wstring& storage, const std::wstring& unit, const std::wstring& user,
                    const std::wstring& password, int32_t encryptionType);
// Proves that the appliance accepts the credentials; keeps nothing. Texts name host and user only.
void AccessByCredentials(const std::wstring& storage, const std::wstring& user, const std::wstring& password,
                         int32_t encryptionType);
// `connections` new connections to the unit, one pool on them, registered in the context; pools
// are built one at a time.
void CreateReadPool(const std::wstring& storage, const std::wstring& unit, uint64_t connections);
// "DDBoost Read pool is empty" when none is set.
boost::shared_ptr<IDDBoostFileReadPool> GetReadPool();
bool HasReadPool();
void DisableReadAheadCache();
bool IsReadAheadDisabled();
void ReleaseLibCtx();

}  // namespace ddboost
