#pragma once

#include <string>

#include "core/exc/exc_base.h"
#include "core/exc/runtime_exc.h"

namespace exc {

// A broken internal rule. The message is followed by the trace part "[OrselInternalError]" and
// the stack of the thread that made it, and the whole text is written to the process log as an
// error when the exception is made (util::WriteErrorLog). Keeps errno.
class COrselInternalError : public exc_base_t {
public:
    explicit COrselInternalError(const std::string& message);
    explicit COrselInternalError(const char* message);

    template <class Arg, class... Args>
    COrselInternalError(const char* format, const Arg& arg, const Args&... args)
        : COrselInternalError(FormatMessage(detail::FormatView(format), arg, args...)) {}

    ZU_EXC_CLONEABLE(COrselInternalError)
};

}  // namespace exc
