#include "core/exc/not_impl_exc.h"

#include "core/format/format_message.h"

namespace exc {

CNotImplExc::CNotImplExc(const std::string& method)
    : exc_base_t(FormatPlaceholders("Method %1 is not implemented.", {method})) {}

CNotImplExc::CNotImplExc(const std::string& className, const std::string& method)
    : exc_base_t(FormatPlaceholders("Method %1::%2 is not implemented.", {className, method})) {}

}  // namespace exc
