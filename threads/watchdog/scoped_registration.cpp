#include "threads/watchdog/scoped_registration.h"

#include "logging/log_section.h"

namespace util::detail {

void LogFailedRemoval(const std::exception& e) noexcept {
    try {
        logging::default_section.Error(std::string(e.what()));
    } catch (...) {
        // Writing to the log does not throw; a destructor must not either, whatever happens.
    }
}

}  // namespace util::detail
