#pragma once

#include <string>

#include "core/exc/runtime_exc.h"
#include "core/exc/stack_trace.h"

namespace exc {

// A failure that also carries the stack of the thread that made it: the message, then the
// trace parts "Stack:" and one per frame. Keeps errno.
class CRuntimeExcWithStack : public runtime_exc_t {
public:
    explicit CRuntimeExcWithStack(const std::string& message);
    explicit CRuntimeExcWithStack(const char* message);

    template <class Arg, class... Args>
    CRuntimeExcWithStack(const char* format, const Arg& arg, const Args&... args)
        : CRuntimeExcWithStack(FormatMessage(detail::FormatView(format), arg, args...)) {}

    ZU_EXC_CLONEABLE(CRuntimeExcWithStack)
};

}  // namespace exc
