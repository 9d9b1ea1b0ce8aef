/*
 * Builds the message from the path and keeps the path for GetPath.
 */
#include "core/exc/already_exists_exc.h"

#include "core/format/format_message.h"

namespace exc {

CAlreadyExistsExc::CAlreadyExistsExc(const std::string& path)
    : exc_base_t(FormatPlaceholders("File already exists: [%1]", {path})), m_path(path) {}

}  // namespace exc
