#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace posix {

// What RemoveCheckedEntry did with the entry at a path.
struct checked_removal_t {
    enum class outcome_t {
        kNothing,  // nothing stood at the path
        kRemoved,  // the entry checked was removed
        kLeft,     // the entry is not the one meant: it stays (at the path, or at aside)
        kFailed,   // the entry is the one meant but could not be removed (error): it stays
    };
    outcome_t outcome = outcome_t::kNothing;
    struct stat entry {};  // the entry as it was checked (kRemoved, kLeft, kFailed)
    int error = 0;         // kFailed: the system's reason
    // Where the entry checked stands when it could not go back to the path, which another entry
    // took meanwhile: the private name it was moved to. Empty when it is back at the path (or gone).
    std::string aside;
};

// Removes the entry at path only when isIt says it is the entry meant (isIt looks, and changes
// nothing). The entry is looked at where it stands first: one that is not meant is left alone, never
// moved (a device node of the system's stays where it is). One that is meant is renamed to a private
// name in the same folder (without replacing anything there), looked at again there (lstat), and
// removed only under that name, after prepare (when given) was run on it with that name; anything
// else found there (an entry another user renamed over the path between the look and the move) goes
// back to the path, again without replacing what may stand there by then. So an entry renamed over
// the path while this runs is never removed unchecked. What remains: a user who may write the folder
// can still rename the private name itself between the steps; and where the file system cannot
// rename without replacing (EINVAL, some network file systems) or refuses the move for a reason of
// its own, the entry is removed by name after the look, as plain unlink would, so an entry renamed
// over the path between the look and the removal goes. A process that ends between the steps leaves
// the entry under its private name (".zu-removal-" and a random part). Throws nothing but a lack of
// memory (std::bad_alloc, for the names); isIt and prepare may not throw.
checked_removal_t RemoveCheckedEntry(
    const std::string& path, const std::function<bool(const struct stat& entry)>& isIt,
    const std::function<void(const std::string& at, const struct stat& entry)>& prepare = {});

}  // namespace posix
