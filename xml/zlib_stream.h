#pragma once

#include <zlib.h>

// A zlib stream that is ended on every path once its initialisation succeeded (set `open`).
namespace util::zlib {

struct deflate_stream_t {
    z_stream stream{};
    bool open = false;
    deflate_stream_t() = default;
    deflate_stream_t(const deflate_stream_t&) = delete;
    deflate_stream_t& operator=(const deflate_stream_t&) = delete;
    ~deflate_stream_t() {
        if (open) deflateEnd(&stream);
    }
    int End() {
        open = false;
        return deflateEnd(&stream);
    }
};

struct inflate_stream_t {
    z_stream stream{};
    bool open = false;
    inflate_stream_t() = default;
    inflate_stream_t(const inflate_stream_t&) = delete;
    inflate_stream_t& operator=(const inflate_stream_t&) = delete;
    ~inflate_stream_t() {
        if (open) inflateEnd(&stream);
    }
    int End() {
        open = false;
        return inflateEnd(&stream);
    }
};

}  // namespace util::zlib
