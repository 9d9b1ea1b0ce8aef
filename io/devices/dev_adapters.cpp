#include "io/devices/dev_adapters.h"

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"

namespace io::adapter_detail {

void ThrowMissingDirection(const char* method, const char* adapter) {
    throw exc::runtime_exc_t(
        FormatMessage("Method [%1] not implemented for %2.", std::string(method), std::string(adapter)));
}

}  // namespace io::adapter_detail
