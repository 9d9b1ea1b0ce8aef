/*
 * Turns a file mode or a path into the wording of a refusal; the texts are only built here, and
 * the caller decides what to do with them.
 */
#include "posix/files/entry_kind.h"

#include <sys/stat.h>

#include "core/format/format_message.h"

namespace posix {

const char* EntryKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    // Regular files and symbolic links have no test above, so both end here.
    return "not a regular file";
}

std::string NotRegularFileText(mode_t mode, const std::string& path) {
    return FormatMessage("%1 stands at [%2], not a regular file.", EntryKind(mode), path);
}

std::string LinkAtPathText(const std::string& path) {
    return FormatMessage(
        "A symbolic link stands at [%1]: nothing is written through it, and it is left as it was.", path);
}

}  // namespace posix
