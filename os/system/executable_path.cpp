/*
 * Finds the running program's path through /proc.
 */
#include "os/system/executable_path.h"

#include <boost/filesystem/operations.hpp>

#include "core/text/encoding.h"

namespace lin {

std::string GetExecutablePath() {
    const boost::filesystem::path self = "/proc/self/exe";
    // symlink_status looks at the link itself; status would follow it and report the executable,
    // so is_symlink would be false.
    if (boost::filesystem::is_symlink(boost::filesystem::symlink_status(self)))
        return boost::filesystem::read_symlink(self).string();
    return self.string();
}

std::wstring GetExecutablePathW() {
    return MultiByteToWide(GetExecutablePath());
}

}  // namespace lin
