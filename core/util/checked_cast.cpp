#include "core/util/checked_cast.h"

#include <cerrno>

#include "core/exc/runtime_exc_with_stack.h"

namespace util::detail {
namespace {

std::string TypeName(const std::type_info& type) {
    const char* name = type.name();
    if (*name == '*') ++name;
    return name;
}

}  // namespace

void ThrowCastFailure(const std::type_info& from, const std::type_info& to, const std::string& value) {
    const int callerErrno = errno;
    exc::CRuntimeExcWithStack failure("Unable to cast value from [%1] to [%2]. Value: [%3]", TypeName(from),
                                      TypeName(to), value);
    errno = callerErrno;
    throw failure;
}

}  // namespace util::detail
