#pragma once

#include <cstdint>
#include <string_view>

#include "plugin/include/zu_plugin_api.h"

namespace mongo {

// A new error record for the host (scalar new, the message by the text rule), freed by
// ZuReleaseErrInfo. The plug-in always passes reserved 0 and code -1.
ZuErrInfo* MakeErrInfo(int32_t reserved, std::string_view text, int32_t code);

}  // namespace mongo
