#include "io/buffers/obj_pool.h"

#include "core/exc/internal_error.h"
#include "core/exc/runtime_exc.h"
#include "io/buffers/obj_pool_ex.h"
#include "logging/error_reports.h"

namespace pool::obj_pool_detail {

void ThrowRecordNotInitialized() {
    throw exc::runtime_exc_t("TFreeObjRec is not initialized.");
}

void ThrowNullPointer() {
    throw exc::runtime_exc_t("nullptr");
}

void ThrowAlreadyInitialized() {
    throw exc::runtime_exc_t("Object already initialized");
}

void ThrowRecordHasReferences() {
    throw exc::runtime_exc_t("Record has references");
}

void ThrowIncrementOfEmpty() {
    throw exc::runtime_exc_t("Increment failed: Pool record is empty");
}

void ThrowDecrementOfEmpty() {
    throw exc::runtime_exc_t("Decrement failed: Pool record is empty");
}

void ThrowInvalidIncrement(uint32_t value) {
    throw exc::COrselInternalError(" Unable to perform increment: invalid counter value {}",
                                   static_cast<int32_t>(value));
}

void ThrowInvalidDecrement(uint32_t value) {
    throw exc::COrselInternalError("Unable to perform decrement: invalid counter value {}",
                                   static_cast<int32_t>(value));
}

void LogReleaseFailure(const std::exception& e) noexcept {
    // An internal error has written itself to the log when it was made.
    if (dynamic_cast<const exc::COrselInternalError*>(&e) != nullptr) return;
    logging::LogError("Failed to release a pooled object.", e);
}

}  // namespace pool::obj_pool_detail
