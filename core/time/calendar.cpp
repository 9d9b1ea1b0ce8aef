/*
 * Converts between Unix seconds and calendar fields through the C library's reentrant calls, and
 * works out the local zone's offset from those conversions. TryGmTime and TryLocalTime serve the
 * checked and most pointer forms, while the errno forms call the library directly because they
 * need its error number straight afterwards. GetUtcOffsetSeconds compares the UTC and local
 * readings of one instant, and both LocalWallClockToUnix and GetUtcBiasMinutes build on it.
 */
#include "core/time/calendar.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/time/wall_clock.h"

namespace util {
namespace {

[[noreturn]] void ThrowGmFailure(std::time_t time) {
    throw exc::runtime_exc_t("Failed to convert DateTime to calendar time. Time: {}",
                             static_cast<int64_t>(time));
}

[[noreturn]] void ThrowLocalFailure(std::time_t time) {
    throw exc::runtime_exc_t("Failed to convert DateTime to local time. Time: {}",
                             static_cast<int64_t>(time));
}

}  // namespace

bool TryGmTime(std::time_t time, std::tm& out) noexcept {
    out = std::tm{};
    return gmtime_r(&time, &out) != nullptr;
}

bool TryLocalTime(std::time_t time, std::tm& out) noexcept {
    out = std::tm{};
    return localtime_r(&time, &out) != nullptr;
}

std::time_t TimeGm(std::tm& fields) noexcept {
    return timegm(&fields);
}

std::time_t TimeGmChecked(std::tm& fields) {
    // timegm answers -1 both for 1969-12-31 23:59:59 and for an error; only errno tells them apart.
    const int callerErrno = errno;
    // A successful call need not clear errno, so a value left from earlier would turn a genuine -1
    // into a failure.
    errno = 0;
    const std::time_t result = timegm(&fields);
    const int callErrno = errno;
    // Put back before the throw below, so the caller finds its own errno on either outcome.
    errno = callerErrno;
    if (result == -1 && callErrno != 0)
        throw exc::runtime_exc_t("Failed to convert calendar time to Unix time.");
    return result;
}

void GmTimeChecked(std::time_t time, std::tm& out) {
    if (!TryGmTime(time, out)) ThrowGmFailure(time);
}

void LocalTimeChecked(std::time_t time, std::tm& out) {
    if (!TryLocalTime(time, out)) ThrowLocalFailure(time);
}

std::shared_ptr<std::tm> GmTimeChecked(std::time_t time) {
    auto fields = std::make_shared<std::tm>();
    // The reference overload throws on failure, so the pointer returned here is never empty.
    GmTimeChecked(time, *fields);
    return fields;
}

std::shared_ptr<std::tm> LocalTimeChecked(std::time_t time) {
    auto fields = std::make_shared<std::tm>();
    LocalTimeChecked(time, *fields);
    return fields;
}

std::shared_ptr<std::tm> GmTime(std::time_t time) {
    auto fields = std::make_shared<std::tm>();
    if (!TryGmTime(time, *fields)) return {};
    return fields;
}

std::shared_ptr<std::tm> LocalTime(std::time_t time) {
    auto fields = std::make_shared<std::tm>();
    if (!TryLocalTime(time, *fields)) return {};
    return fields;
}

std::tm& GmTimeOrErrno(std::tm& out, const std::time_t& time) {
    if (gmtime_r(&time, &out) == nullptr) {
        // Saved first, because building the exception may run code that changes errno.
        const int error = errno;
        throw posix::errno_exc_t("Failed to call gmtime_r", error);
    }
    return out;
}

std::shared_ptr<std::tm> UnixTimeToTm(const std::time_t& time) {
    auto fields = std::make_shared<std::tm>();
    if (gmtime_r(&time, fields.get()) == nullptr) {
        const int error = errno;
        throw posix::errno_exc_t("Failed to convert UNIX time to struct tm", error);
    }
    return fields;
}

std::shared_ptr<std::tm> UnixTimeToLocalTm(const std::time_t& time) {
    try {
        auto fields = std::make_shared<std::tm>();
        if (localtime_r(&time, fields.get()) == nullptr) return {};
        return fields;
    } catch (const std::exception& e) {
        // An unconvertible time has already returned empty above; what arrives here is an
        // exception such as a failed allocation.
        exc::RethrowWithTrace("Failed to convert struct tm to UNIX time.", e);
    }
}

std::string FormatCalendarTime(const std::tm& fields, const std::string& format) {
    char buffer[256];
    // When strftime returns 0 the buffer's content is unspecified, so the string is built from the
    // length and not up to a NUL.
    const size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &fields);
    return std::string(buffer, length);
}

std::string CTimeToString(const std::time_t& time) {
    char buffer[50] = {};
    ctime_r(&time, buffer);
    return buffer;
}

std::wstring GetCurrentUtcTimeText() {
    std::tm fields;
    GmTimeChecked(WallClockNow(), fields);
    // Room for the widest int fields, so an extreme year is not cut off mid-text.
    char buffer[80] = {};
    const int length =
        std::snprintf(buffer, sizeof buffer, "%4lld-%02d-%02dT%02d:%02d:%02d", fields.tm_year + 1900LL,
                      fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    // The text is plain ASCII, so widening each byte is the multibyte conversion.
    return std::wstring(buffer, buffer + (length > 0 ? length : 0));
}

long GetUtcOffsetSeconds(std::time_t at) {
    std::tm utc;
    std::tm local;
    GmTimeChecked(at, utc);
    LocalTimeChecked(at, local);
    // timegm takes both readings as UTC, so their difference is the offset: at 12:00 UTC in a
    // UTC+2 zone, 14:00 minus 12:00 gives 7200.
    return static_cast<long>(std::difftime(TimeGmChecked(local), TimeGmChecked(utc)));
}

std::time_t LocalWallClockToUnix(std::time_t wallClock) {
    // A day to either side lies outside the change that may touch this wall-clock time; its
    // offsets are the two candidates. The larger offset gives the earlier instant.
    const long before = GetUtcOffsetSeconds(wallClock - 86400);
    const long after = GetUtcOffsetSeconds(wallClock + 86400);
    for (const long offset : {std::max(before, after), std::min(before, after)}) {
        const std::time_t instant = wallClock - offset;
        // An offset counts only if the zone gives the same wall-clock time back. When clocks go
        // back from UTC+2 to UTC+1, a repeated 02:30 is first tried with 7200, and 00:30 UTC
        // passes.
        if (instant + GetUtcOffsetSeconds(instant) == wallClock) return instant;
    }
    // When clocks jump from 02:00 to 03:00, 02:30 tried with 7200 reads back as 01:30 and with
    // 3600 as 03:30, so neither fits. Subtracting the earlier 3600 gives 01:30 UTC.
    return wallClock - before;  // the missing hour
}

long GetUtcBiasMinutes() {
    const double hours = GetUtcOffsetSeconds(WallClockNow()) / 3600.0;
    // The sign flips from east-positive to west-positive: 19800 seconds are 5.5 hours and give
    // -330.
    return static_cast<long>(-(hours * 60.0));
}

}  // namespace util
