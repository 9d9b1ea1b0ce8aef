#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "appliances/ddboost/info/ddboost_info_records.h"

// What an open storage connection tells about the appliance and its units, with the calling
// convention of the connection operations (scope trace, context's table, ddboost_exc_t). Texts
// that come back from the appliance are read within their fixed fields, terminated or not. No
// state, no lock: any thread.
namespace ddboost {

class CDDBoostConnection;

namespace connection {

using connection_ptr_t = boost::shared_ptr<CDDBoostConnection>;

// The number of units (0 when the listing answers 5004).
uint32_t GetUnitsCount(const connection_ptr_t& connection);
// Appends the units' names in the appliance's order.
void GetAllUnits(const connection_ptr_t& connection, std::vector<std::wstring>& names);
// Whether a unit of that name exists, letter case ignored.
bool IsUnitExist(const connection_ptr_t& connection, const std::wstring& unit);
// Empty when the unit does not exist. Retention is asked with record version 2, and once more
// with version 1 when the library answers 5045 or 5008.
CUnitInfo::ptr_t FindUnitInfo(const connection_ptr_t& connection, const std::wstring& unit);
CStorageInfo::ptr_t GetStorageInfo(const connection_ptr_t& connection);
// The four counts in use first, then the fourteen limits.
CStreamCounts GetStorageStreamLimits(const connection_ptr_t& connection);
// The library's 48-byte record as it fills it.
std::array<unsigned char, 48> GetUnitStreamLimits(const connection_ptr_t& connection,
                                                  const std::wstring& unit);
std::wstring GetDfcServerName(const connection_ptr_t& connection);
uint32_t GetCapabilities(const connection_ptr_t& connection);
// Capability bit 0x10; a failing query is logged and answers false.
bool IsDspCheckerSupported(const connection_ptr_t& connection);
// Cancels the library's reconnection loop (instance of the process-wide context).
void CancelReconnect();

}  // namespace connection
}  // namespace ddboost
