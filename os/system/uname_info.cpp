#include "os/system/uname_info.h"

#include <sys/utsname.h>

#include <cerrno>

#include "core/exc/errno_exc.h"

namespace lin {

SUnameInfo::SUnameInfo() {
    utsname names{};
    if (::uname(&names) < 0) {
        const int error = errno;
        throw posix::errno_exc_t("Unable to get OS info: %1.", std::to_string(error), error);
    }
    systemName = names.sysname;
    nodeName = names.nodename;
    release = names.release;
    version = names.version;
    machine = names.machine;
    domainName = names.domainname;
}

bool TryGetUnameInfo(SUnameInfo& info) {
    try {
        info = SUnameInfo();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace lin
