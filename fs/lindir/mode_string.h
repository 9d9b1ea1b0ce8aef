#pragma once

#include <sys/types.h>

#include <string>

namespace fslib::lindir {

// The nine permission characters of `ls -l` (no type character), with "s", "S", "t" and "T" for the
// set-id and sticky bits, and "+" appended when the entry has an extended ACL.
std::string FormatModeString(mode_t mode, bool hasExtendedAcl);

}  // namespace fslib::lindir
