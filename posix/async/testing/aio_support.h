#pragma once

// Native asynchronous I/O in tests (header only, not part of the library).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "posix/async/linux_async_engine.h"

namespace asynctest {

// Whether this system gives a process a native asynchronous I/O context; asked once. Empty when it
// does, otherwise the refusal's text.
inline const std::string& AioRefusal() {
    static const std::string refusal = [] {
        try {
            posix::CLinuxAsyncEngine probe(1);
            return std::string();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }();
    return refusal;
}

// Memory aligned for direct I/O.
struct aligned_buffer_t {
    explicit aligned_buffer_t(size_t size)
        : data(static_cast<char*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096))), size(size) {}
    ~aligned_buffer_t() { std::free(data); }
    aligned_buffer_t(const aligned_buffer_t&) = delete;
    aligned_buffer_t& operator=(const aligned_buffer_t&) = delete;
    char* data;
    size_t size;
};

inline std::string RandomBytes(size_t size) {
    std::ifstream in("/dev/urandom", std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes;
}

}  // namespace asynctest

#define ZU_REQUIRE_AIO() \
    if (!asynctest::AioRefusal().empty()) GTEST_SKIP() << "no native AIO here: " << asynctest::AioRefusal()
