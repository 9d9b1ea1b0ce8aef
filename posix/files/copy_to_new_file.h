#pragma once

#include <functional>
#include <string>

#include "core/text/str.h"
#include "posix/files/new_file.h"

namespace posix {

// Copies the bytes of the regular file at source into a new file at target that gets the source's
// permission bits, as the standard file copy does: kReplace empties an older file at target,
// kCreateNew refuses anything that stands there. An older file keeps its owner and its own bits,
// narrowed by the rule of copy_readers.h (no one reads it whom the source keeps out; read is all that
// goes, and a set-ID bit the source lacks), as cp keeps them; a file made anew takes its folder's
// policy for new files. The target is made through the new-file guard: once it is made or emptied,
// any failure of the copy (a read, a write without room, the close) takes it back (emptied first
// under any other name it has), and the failure names what could not be removed and says when an
// older file's data went with the copy. What the source's open found decides (the open never waits
// for a FIFO's writer): a source that is no regular file, a target that is the source itself, and an
// older target the rule refuses or that the caller may not narrow (another user's file) are refused
// before anything is emptied; so is one that keeps a set-ID bit the caller could not set again after
// its writes cleared it. clearTarget, when given, runs once the source is open and the target's entry
// is known to be another file (a caller that removes an older target first does it there, so that a
// copy that cannot start loses nothing).
// A source whose entry is a symbolic link is followed (kFollow), or refused (kRefuse: a walk that saw
// a file there must not copy what a link put in its place meanwhile leads to).
enum class copy_source_link_t { kFollow, kRefuse };

void CopyToNewFile(const util::str_t& source, const util::str_t& target, new_file_mode_t mode,
                   const std::function<void()>& clearTarget = nullptr,
                   copy_source_link_t sourceLink = copy_source_link_t::kFollow);

// A symbolic link at a copy's target (a dangling one too) is an entry of its own: every copy refuses
// it as an existing target unless it overwrites, and then replaces the link itself, never writing
// into what it leads to. The line that says so, in the refusal and the log: "A symbolic link stands
// at [<path>]; a copy never writes through one.".
std::string LinkAtTargetText(const std::string& path);

}  // namespace posix
