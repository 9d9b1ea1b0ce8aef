/*
 * Cuts the path by position, first after the prefix and then at the delimiter.
 */
#include "fs/socketfs/socket_fs_path.h"

#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "fs/ops/socket_fs_dispatch.h"

namespace fslib::socketfs {

void ParseFsPath(const std::string& fsPath, std::string& socketPath, std::string& filePath) {
    try {
        // A path shorter than the prefix is searched from its own end, so it fails as one without
        // a delimiter.
        const size_t prefix = std::min(fsPath.size(), std::strlen(kSocketFsPrefix));
        const size_t delimiter = fsPath.find(';', prefix);
        if (delimiter == std::string::npos) throw exc::runtime_exc_t("No delimiter found.");
        socketPath = fsPath.substr(prefix, delimiter - prefix);
        // A delimiter in last place gives an empty file path.
        filePath = fsPath.substr(delimiter + 1);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse fs_path: %1.", fsPath, e);
    }
}

}  // namespace fslib::socketfs
