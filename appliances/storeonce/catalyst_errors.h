#pragma once

#include <cstdint>

// The library's error numbers that callers treat otherwise than as a plain failure.
namespace storeonce::catalyst_error {

constexpr int32_t kWipInsertedEarlier = -1402;
constexpr int32_t kServerOffline = -1404;
constexpr int32_t kTooManySessions = -1407;
constexpr int32_t kResourcesBusy = -1421;
constexpr int32_t kNoDevicesDiscovered = -1452;
constexpr int32_t kObjectInvalid = -1901;
constexpr int32_t kObjectBusy = -1908;
constexpr int32_t kObjectNotFound = -1910;
constexpr int32_t kReadPartial = -3207;      // a read that brought fewer bytes: success
constexpr int32_t kReadNothingMore = -3208;  // a read at the end: 0 bytes

}  // namespace storeonce::catalyst_error
