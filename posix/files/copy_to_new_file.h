#pragma once

#include <functional>

#include "core/text/str.h"
#include "posix/files/new_file.h"

namespace posix {

// Copies the bytes of the regular file at source into a new file at target that gets the source's
// permission bits, as the standard file copy does: kReplace empties an older file at target (a link
// there is followed), kCreateNew refuses anything that stands there. The target is made through the
// new-file guard: once it is made or emptied, any failure of the copy (a read, a write without room,
// the close) takes it back (emptied first under any other name it has), and the failure names what
// could not be removed and says when an older file's data went with the copy. What the source's open
// found decides (the open never waits for a FIFO's writer): a source that is no regular file, a
// target that is the source itself, and an older target whose permission bits the caller may not set
// (another user's file) where the copy must set them (they differ from the source's, or the source
// has a set-ID bit, which the writes clear) are refused before anything is emptied. clearTarget, when
// given, runs once the source is open and the target's entry is known to be another file (a caller
// that removes an older target first does it there, so that a copy that cannot start loses nothing).
void CopyToNewFile(const util::str_t& source, const util::str_t& target, new_file_mode_t mode,
                   const std::function<void()>& clearTarget = nullptr);

}  // namespace posix
