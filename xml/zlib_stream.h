#pragma once

#include <zlib.h>

// A zlib stream that is ended on every path once its initialisation succeeded (set `open`).
namespace util::zlib {

template <int (*EndStream)(z_streamp)>
struct stream_guard_t {
    z_stream stream{};
    bool open = false;
    stream_guard_t() = default;
    stream_guard_t(const stream_guard_t&) = delete;
    stream_guard_t& operator=(const stream_guard_t&) = delete;
    ~stream_guard_t() {
        if (open) EndStream(&stream);
    }
    int End() {
        open = false;
        return EndStream(&stream);
    }
};

using deflate_stream_t = stream_guard_t<deflateEnd>;
using inflate_stream_t = stream_guard_t<inflateEnd>;

}  // namespace util::zlib
