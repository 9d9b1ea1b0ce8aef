/*
 * Makes the message part first and appends the trace after it; the C string form delegates, so
 * this happens once.
 */
#include "core/exc/runtime_exc_with_stack.h"

#include "core/util/safe_string.h"

namespace exc {

CRuntimeExcWithStack::CRuntimeExcWithStack(const std::string& message) : runtime_exc_t(message) {
    // Skips the constructor's own frame.
    AddStackTrace(*this, 1);
}

CRuntimeExcWithStack::CRuntimeExcWithStack(const char* message) : CRuntimeExcWithStack(SafeString(message)) {}

}  // namespace exc
