#include "logging/time_stamp.h"

#include <atomic>

#include "core/time/calendar.h"
#include "logging/number_field.h"

namespace logging::format {
namespace {

bool SystemWallClock(timeval& now) {
    return gettimeofday(&now, nullptr) == 0;
}

// Read by every writing thread, replaced only by set-up code and tests.
constinit std::atomic<wall_clock_fn> g_clock{&SystemWallClock};
constinit std::atomic<local_time_fn> g_localTime{&util::TryLocalTime};

constexpr const char* kFailedClock = "TIME ---";

// Reads the clock and converts it; false when either step fails or gives a reading that the
// fixed layout cannot show (a negative year, microseconds out of range).
bool ReadLocalTime(timeval& now, std::tm& fields) {
    if (!g_clock.load(std::memory_order_acquire)(now)) return false;
    if (now.tv_usec < 0 || now.tv_usec >= 1000000) return false;
    if (!g_localTime.load(std::memory_order_acquire)(now.tv_sec, fields)) return false;
    return fields.tm_year + 1900 >= 0;
}

// Writes "[dd.mm.yyyy hh:mm:ss" (and ".mmm" when asked) and "] ", or "TIME ---" when the clock
// cannot be read or converted.
void AppendStamp(std::string& out, bool withMilliseconds) {
    timeval now{};
    std::tm fields{};
    if (!ReadLocalTime(now, fields)) {
        out += kFailedClock;
        return;
    }
    out += '[';
    AppendNumber(out, static_cast<std::uint64_t>(fields.tm_mday), 2, '0');
    out += '.';
    AppendNumber(out, static_cast<std::uint64_t>(fields.tm_mon + 1), 2, '0');
    out += '.';
    AppendNumber(out, static_cast<std::uint64_t>(fields.tm_year + 1900), 4, '0');
    out += ' ';
    AppendNumber(out, static_cast<std::uint64_t>(fields.tm_hour), 2, '0');
    out += ':';
    AppendNumber(out, static_cast<std::uint64_t>(fields.tm_min), 2, '0');
    out += ':';
    AppendNumber(out, static_cast<std::uint64_t>(fields.tm_sec), 2, '0');
    if (withMilliseconds) {
        out += '.';
        AppendNumber(out, static_cast<std::uint64_t>(now.tv_usec / 1000), 3, '0');
    }
    out += "] ";
}

}  // namespace

void SetTimeStampSource(wall_clock_fn clock, local_time_fn localTime) noexcept {
    g_clock.store(clock ? clock : &SystemWallClock, std::memory_order_release);
    g_localTime.store(localTime ? localTime : &util::TryLocalTime, std::memory_order_release);
}

void WriteTimeStamp(std::string& out) {
    AppendStamp(out, true);
}

void WriteSecondsTimeStamp(std::string& out) {
    AppendStamp(out, false);
}

}  // namespace logging::format
