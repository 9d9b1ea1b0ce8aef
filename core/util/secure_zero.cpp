#include "core/util/secure_zero.h"

namespace util {

void SecureZero(void* buffer, size_t length) noexcept {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i)
        p[i] = 0;
}

}  // namespace util
