#pragma once

// Seconds since 1970 to calendar fields and back, in UTC or in the process's local zone, through
// the reentrant C library calls. The families differ only in how a failure is reported: a bool,
// an empty pointer, exc::runtime_exc_t carrying the time, or posix::errno_exc_t carrying errno.
// Every form that fills a std::tm zeroes it first (GmTimeOrErrno excepted), so fields that the
// conversion does not write are 0. All functions are reentrant.

#include <ctime>
#include <memory>
#include <string>

namespace util {

bool TryGmTime(std::time_t time, std::tm& out) noexcept;
bool TryLocalTime(std::time_t time, std::tm& out) noexcept;

// timegm, unchecked: normalises out-of-range fields in place and returns the C library's result.
std::time_t TimeGm(std::tm& fields) noexcept;
// timegm that fails with "Failed to convert calendar time to Unix time." when the C library
// reports an error. -1 alone is no failure: it is 1969-12-31 23:59:59 UTC.
std::time_t TimeGmChecked(std::tm& fields);

// Throw exc::runtime_exc_t "Failed to convert DateTime to calendar time. Time: {}" (or "... to
// local time. ...") with the seconds in decimal.
void GmTimeChecked(std::time_t time, std::tm& out);
void LocalTimeChecked(std::time_t time, std::tm& out);
std::shared_ptr<std::tm> GmTimeChecked(std::time_t time);
std::shared_ptr<std::tm> LocalTimeChecked(std::time_t time);

// An empty pointer when the conversion fails.
std::shared_ptr<std::tm> GmTime(std::time_t time);
std::shared_ptr<std::tm> LocalTime(std::time_t time);

// gmtime_r straight into the caller's fields (not zeroed first); posix::errno_exc_t "Failed to
// call gmtime_r" on failure.
std::tm& GmTimeOrErrno(std::tm& out, const std::time_t& time);
// posix::errno_exc_t "Failed to convert UNIX time to struct tm" on failure.
std::shared_ptr<std::tm> UnixTimeToTm(const std::time_t& time);
// An empty pointer when the conversion fails.
std::shared_ptr<std::tm> UnixTimeToLocalTm(const std::time_t& time);

// strftime of the fields into 256 bytes; empty when the text does not fit into 255 characters or
// the format produces nothing. Callers report that with a text of their own.
std::string FormatCalendarTime(const std::tm& fields, const std::string& format);

// The instant whose local reading is the wall-clock time given as timegm of its local fields, as
// Python's zoneinfo resolves it with fold 0: in a repeated hour the first instant (daylight saving
// still in force), in a missing hour the offset from before the change (02:30 becomes 03:30).
// The offsets are those of the C library's zone rules (localtime_r); the result does not depend
// on earlier calls, unlike mktime's, which starts from the offset its previous call found.
// Fails as GetUtcOffsetSeconds does.
std::time_t LocalWallClockToUnix(std::time_t wallClock);

// ctime_r's fixed local form with its trailing newline ("Thu Jan  1 00:00:00 1970\n"); empty when
// the C library cannot convert the time.
std::string CTimeToString(const std::time_t& time);

// The current UTC time as "YYYY-MM-DDTHH:MM:SS" (the year blank-filled to 4 characters).
std::wstring GetCurrentUtcTimeText();

// The local zone's offset from UTC in force at the given instant, in seconds, positive east of
// Greenwich, daylight saving included.
long GetUtcOffsetSeconds(std::time_t at);
// The offset in force now, in minutes, positive WEST of Greenwich (UTC+2 gives -120).
long GetUtcBiasMinutes();

}  // namespace util
