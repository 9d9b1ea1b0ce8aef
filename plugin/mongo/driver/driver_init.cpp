#include "plugin/mongo/driver/driver_init.h"

#include <mongoc/mongoc.h>

#include <mutex>

namespace mongo::driver {

void EnsureDriverInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { mongoc_init(); });
}

}  // namespace mongo::driver
