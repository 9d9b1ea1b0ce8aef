#include "core/exc/file_locked_exc.h"

#include "core/format/format_message.h"

namespace exc {

file_locked_exc_t::file_locked_exc_t(const std::string& path, const std::string& lockHolders)
    : runtime_exc_t(FormatPlaceholders("File [%1] is locked.", {path})), m_path(path) {
    if (!lockHolders.empty()) AddMessage(lockHolders);
}

}  // namespace exc
