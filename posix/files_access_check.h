#pragma once

#include "core/text/str.h"

namespace security {

// The process's files-access policy lives in the process context, several layers up; the file
// code of the lower layers reaches it through this check, which the context installs when it is
// created. Until then every path is allowed, as the default policy allows every path.
using files_access_check_t = void (*)(const util::str_t& path);

// Installs a check (nullptr removes it) and returns the previous one. Any thread.
files_access_check_t SetFilesAccessCheck(files_access_check_t check) noexcept;

// Runs the installed check on a path; a refusing policy throws, and the exception passes to the
// caller before anything is touched.
void CheckFilesAccess(const util::str_t& path);

}  // namespace security
