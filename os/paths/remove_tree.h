#pragma once

#include <exception>
#include <functional>
#include <string>

namespace util {

// Removes a directory tree through descriptors: every directory is opened relative to its parent
// with O_NOFOLLOW | O_DIRECTORY and its entries are unlinked relative to it, so a symbolic link
// inside the tree (or one swapped in for a directory while the walk runs) is removed as a link and
// nothing outside the tree is touched.
//
// `onFailure` gets each entry that could not be removed with its reason; it may throw to end the
// walk (a strict removal) or return to go on with the rest (a tolerant one). A directory whose
// entries were not all removed stays.
using remove_failure_t = std::function<void(const std::string& entry, const std::exception& reason)>;

// The contents of `directory` (which must be a directory, not a link); the directory itself stays.
void RemoveTreeContents(const std::string& directory, const remove_failure_t& onFailure);

// The whole tree at `path`: a link or a file is removed itself, a directory with its contents.
// A path that does not exist is not a failure.
void RemoveTree(const std::string& path, const remove_failure_t& onFailure);

// Called with the path of each directory just before the walk descends into it; tests set it to
// change the tree at that moment.
std::function<void(const std::string& directory)>& RemoveTreeDescendHook();

}  // namespace util
