#include "core/exc/internal_error.h"

#include "core/exc/stack_trace.h"
#include "core/util/errno_keeper.h"
#include "core/util/log_hook.h"
#include "core/util/safe_string.h"

namespace exc {

COrselInternalError::COrselInternalError(const std::string& message) : exc_base_t(message) {
    util::errno_keeper_t keepErrno;
    AddTrace("[OrselInternalError]");
    AddStackTrace(*this, 1);
    util::WriteErrorLog(what());
}

COrselInternalError::COrselInternalError(const char* message) : COrselInternalError(SafeString(message)) {}

}  // namespace exc
