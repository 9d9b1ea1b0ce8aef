#pragma once

#include <bson/bson.h>

namespace mongo::driver {

// Throws the driver's or the server's failure as exc::runtime_exc_t: its message text, with the
// error code as the exception's code.
[[noreturn]] void ThrowDriverError(const bson_error_t& error);

}  // namespace mongo::driver
