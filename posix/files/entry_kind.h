#pragma once

#include <sys/types.h>

#include <string>

namespace posix {

// What kind of entry a file mode names, for a refusal: "a FIFO", "a character device", "a block
// device", "a socket", "a directory", else "not a regular file".
const char* EntryKind(mode_t mode);

// The refusal of an entry that is not a regular file where one is made, emptied or removed:
// "<kind> stands at [<path>], not a regular file.".
std::string NotRegularFileText(mode_t mode, const std::string& path);

// The refusal of a symbolic link where a file is opened for writing: "A symbolic link stands at
// [<path>]: nothing is written through it, and it is left as it was.".
std::string LinkAtPathText(const std::string& path);

}  // namespace posix
