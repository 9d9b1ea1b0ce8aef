#include "core/util/mem_range.h"

#include "core/exc/runtime_exc.h"
#include "core/exc/runtime_exc_with_stack.h"

namespace util::mem_range_detail {

void ThrowNoData(kind_t kind) {
    throw exc::runtime_exc_t(kind == kind_t::writable ? "Cannot get data from an empty buffer"
                                                      : "Cannot get data from an empty read-only buffer");
}

void ThrowAdvance(kind_t kind, uint64_t size, uint64_t seek) {
    throw exc::runtime_exc_t(kind == kind_t::writable
                                 ? "Failed to change buffer start offset. Buffer size: {}, seek: {}"
                                 : "Cannot change a read-only buffer start offset. Buffer size: {}, seek: {}",
                             size, seek);
}

void ThrowSetSize(kind_t kind, uint64_t size, uint64_t seek) {
    throw exc::runtime_exc_t(kind == kind_t::writable
                                 ? "Failed to change buffer size. Buffer size: {}, seek: {}"
                                 : "Cannot change a read-only buffer size. Buffer size: {}, seek: {}",
                             size, seek);
}

void ThrowSubRange(kind_t kind, uint64_t size, uint64_t offset, uint64_t length) {
    throw exc::CRuntimeExcWithStack(
        kind == kind_t::writable
            ? "Failed to get truncated buffer span. Buffer size: {}, offset: {}, seek: {}"
            : "Cannot change a read-only buffer size. Failed to get truncated buffer "
              "span. Buffer size: {}, offset: {}, seek: {}",
        size, offset, length);
}

void ThrowRead(uint64_t size, uint64_t width) {
    throw exc::runtime_exc_t("Cannot read beyond the end of a read-only buffer. Buffer size: {}, seek: {}",
                             size, width);
}

void ThrowWrite(uint64_t size, uint64_t width) {
    throw exc::runtime_exc_t("Cannot write beyond the end of a buffer. Buffer size: {}, seek: {}", size,
                             width);
}

}  // namespace util::mem_range_detail
