#pragma once

#include <sys/time.h>

#include <ctime>
#include <string>

namespace logging::format {

// Where the log's time stamps come from: the wall clock (gettimeofday) and its conversion to
// local calendar fields (util::TryLocalTime). Tests replace either step to fix the time or make
// it fail; a null function restores the default.
using wall_clock_fn = bool (*)(timeval& now);
using local_time_fn = bool (*)(std::time_t seconds, std::tm& fields);

void SetTimeStampSource(wall_clock_fn clock, local_time_fn localTime) noexcept;

// The stamp "[dd.mm.yyyy hh:mm:ss.mmm] " (26 characters) in local time, or "TIME ---" when the
// clock cannot be read or converted.
void WriteTimeStamp(std::string& out);

// The same stamp in whole seconds, "[dd.mm.yyyy hh:mm:ss] ".
void WriteSecondsTimeStamp(std::string& out);

}  // namespace logging::format
