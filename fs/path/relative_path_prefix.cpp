/*
 * Supplies the fixed scheme prefix of relative paths as a string.
 */
#include "fs/path/relative_path_prefix.h"

namespace fslib::relative {

std::string GetPathPrefix() {
    return "RelativePath://";
}

}  // namespace fslib::relative
