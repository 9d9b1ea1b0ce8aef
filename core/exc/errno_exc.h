#pragma once

#include <string>
#include <string_view>

#include "core/exc/exc_base.h"

namespace posix {

// The system's text for an errno value (GNU strerror_r); "POSIX error: <n>" when it has none.
std::string GetErrnoText(int error);

// A failed system or C library call: the system's text of the errno value, then the caller's
// message, as two message parts. The constructors never read errno: the thrower saves it right
// after the failing call and passes it in. Building keeps errno unchanged. The error number is not
// part of the serialized form.
class errno_exc_t : public exc::exc_base_t {
public:
    explicit errno_exc_t(int error);
    errno_exc_t(const std::string& message, int error);
    // "%1".."%3" in the format are replaced by the texts (numbers are turned into text first).
    errno_exc_t(std::string_view format, const std::string& arg1, int error);
    errno_exc_t(std::string_view format, const std::string& arg1, const std::string& arg2, int error);
    errno_exc_t(std::string_view format, const std::string& arg1, const std::string& arg2,
                const std::string& arg3, int error);

    ZU_EXC_CLONEABLE(errno_exc_t)

    int GetErrno() const { return m_errno; }

private:
    int m_errno;
};

}  // namespace posix
