#include "io/blocks/rehydration_errors.h"

#include <atomic>

namespace io::block {

namespace {
std::atomic<ignore_rehydration_errors_source_t> g_ignoreRehydrationErrorsSource{nullptr};
}  // namespace

ignore_rehydration_errors_source_t SetIgnoreRehydrationErrorsSource(
    ignore_rehydration_errors_source_t source) noexcept {
    return g_ignoreRehydrationErrorsSource.exchange(source);
}

bool GetIgnoreRehydrationErrors() noexcept {
    const ignore_rehydration_errors_source_t source = g_ignoreRehydrationErrorsSource.load();
    return source != nullptr && source();
}

}  // namespace io::block
