#include "plugin/mongo/driver/driver_error.h"

#include <cstring>
#include <string>

#include "core/exc/runtime_exc.h"

namespace mongo::driver {

void ThrowDriverError(const bson_error_t& error) {
    const size_t length = ::strnlen(error.message, sizeof(error.message));
    std::string text(error.message, length);
    if (text.empty()) text = "Unknown driver error.";
    throw exc::runtime_exc_t(text, static_cast<int32_t>(error.code));
}

}  // namespace mongo::driver
