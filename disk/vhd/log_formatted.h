#pragma once

#include <string>

#include "core/format/format_message.h"
#include "logging/log_section.h"

namespace disklib::vhd {

// Writes a "%1" text with its one argument as a warning line of the section; never throws, so it
// may report a failure from a path that is already recovering from one.
template <class T>
void LogFormatted(const logging::ILogSection& section, const std::string& format,
                  const T& argument) noexcept {
    try {
        section.Warning(FormatMessage(format, argument));
    } catch (...) {
    }
}

}  // namespace disklib::vhd
