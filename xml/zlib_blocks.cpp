#include "xml/zlib_blocks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "xml/zlib_stream.h"
#include "xml/zlib_util.h"

namespace util {

namespace {

constexpr size_t kGzipWorkBuffer = 1024 * 1024;
// zlib's largest single count.
constexpr size_t kMaxZlibCount = UINT32_MAX;

using zlib::deflate_stream_t;
using zlib::inflate_stream_t;

std::vector<unsigned char>& OutputBlock(const byte_vector_ptr_t& out) {
    if (!out) throw exc::runtime_exc_t("The output block is not specified.");
    return *out;
}

[[noreturn]] void ThrowCompressionError(int code) {
    throw exc::runtime_exc_t("Zlib compression error: [%1].", code);
}

[[noreturn]] void ThrowDecompressionError(int code) {
    throw exc::runtime_exc_t("Zlib decompression error: '%1'.", code);
}

void CompressToZlibFormat(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize,
                          int level) {
    std::vector<unsigned char>& target = OutputBlock(out);
    const size_t bound = CZlibUtil::DeflateBound(size);
    if (target.size() < bound) target.resize(bound);
    uLongf length = bound;
    const int result =
        compress2(target.data(), &length, static_cast<const Bytef*>(data), static_cast<uLong>(size), level);
    if (result != Z_OK) ThrowCompressionError(result);
    outSize = length;
}

// The output room to offer: grown to room, or the whole vector when it is longer, never more
// than the limit.
size_t OfferRoom(std::vector<unsigned char>& target, size_t room, size_t limit) {
    if (target.size() < room) target.resize(room);
    return std::min(target.size(), limit);
}

// The room of the next try after the output filled up, or a failure when the limit was offered
// already.
size_t NextRoom(size_t offered, size_t limit) {
    if (offered >= limit) ThrowDecompressionError(Z_BUF_ERROR);
    return std::max<size_t>(1, offered > limit / 2 ? limit : offered * 2);
}

// Twice the source, at least one byte: zlib refuses an output without an address.
size_t FirstRoom(size_t size, size_t limit) {
    return std::max<size_t>(1, size > limit / 2 ? limit : size * 2);
}

// One zlib stream into target, grown from twice the source up to limit bytes: true with outSize set,
// false when the output would pass the limit; corrupt data fails.
bool InflateUpTo(const void* data, size_t size, std::vector<unsigned char>& target, size_t limit,
                 size_t& outSize) {
    size_t room = FirstRoom(size, limit);
    for (;;) {
        const size_t offered = OfferRoom(target, room, limit);
        uLongf length = offered;
        const int result =
            uncompress(target.data(), &length, static_cast<const Bytef*>(data), static_cast<uLong>(size));
        if (result == Z_OK) {
            outSize = length;
            return true;
        }
        if (result != Z_BUF_ERROR) ThrowDecompressionError(result);
        if (offered >= limit) return false;
        room = NextRoom(offered, limit);
    }
}

// One try of a raw inflate into offered bytes: true when done (outSize set), false when the
// output filled up; otherwise a failure.
bool RawInflateInto(const void* data, size_t size, unsigned char* target, size_t offered, size_t& outSize) {
    inflate_stream_t z;
    z.stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
    z.stream.avail_in = static_cast<uInt>(size);
    z.stream.next_out = target;
    z.stream.avail_out = static_cast<uInt>(offered);
    const int init = inflateInit2(&z.stream, -15);
    if (init == Z_BUF_ERROR) return false;
    if (init != Z_OK) ThrowDecompressionError(init);
    z.open = true;
    const int result = inflate(&z.stream, Z_FINISH);
    if (result == Z_STREAM_END) {
        const size_t total = z.stream.total_out;
        const int ended = z.End();
        if (ended == Z_BUF_ERROR) return false;
        if (ended != Z_OK) ThrowDecompressionError(ended);
        outSize = total;
        return true;
    }
    // A full output asks for more room, even when zlib has already taken in the whole source
    // (its last bytes may stand for more output than was left); room left means the source
    // ended early.
    const bool filled = z.stream.avail_out == 0;
    z.End();
    if (result == Z_BUF_ERROR && filled) return false;
    if (result == Z_BUF_ERROR || result == Z_NEED_DICT) ThrowDecompressionError(Z_DATA_ERROR);
    ThrowDecompressionError(result);
}

}  // namespace

void DeflateBlock(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize) {
    CompressToZlibFormat(data, size, out, outSize, 9);
}

void DeflateBlockLevel5(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize) {
    CompressToZlibFormat(data, size, out, outSize, 5);
}

void InflateBlock(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize) {
    detail::InflateBlockWithin(data, size, out, outSize, kMaxInflatedBlock);
}

void RawDeflateBlock(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize) {
    std::vector<unsigned char>& target = OutputBlock(out);
    const size_t bound = CZlibUtil::DeflateBound(size);
    if (bound > kMaxZlibCount) ThrowCompressionError(Z_BUF_ERROR);
    if (target.size() < bound) target.resize(bound);
    deflate_stream_t z;
    z.stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
    z.stream.avail_in = static_cast<uInt>(size);
    z.stream.next_out = target.data();
    z.stream.avail_out = static_cast<uInt>(bound);
    const int init = deflateInit2(&z.stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (init != Z_OK) ThrowCompressionError(init);
    z.open = true;
    const int result = deflate(&z.stream, Z_FINISH);
    if (result == Z_STREAM_END) {
        const size_t total = z.stream.total_out;
        const int ended = z.End();
        if (ended != Z_OK) ThrowCompressionError(ended);
        outSize = total;
        return;
    }
    z.End();
    ThrowCompressionError(result == Z_OK ? Z_BUF_ERROR : result);
}

bool InflateBlockExact(const void* data, size_t size, size_t expected, const byte_vector_ptr_t& out) {
    try {
        std::vector<unsigned char>& target = OutputBlock(out);
        // One byte more than expected tells a longer stream from an exact one.
        const size_t limit = expected < kMaxInflatedBlock ? expected + 1 : kMaxInflatedBlock;
        size_t length = 0;
        if (!InflateUpTo(data, size, target, limit, length) || length != expected) return false;
        target.resize(length);
        return true;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to decompress zip compressed buffer. Length of the source buffer: '%1'.", size, e);
    }
}

void RawInflateBlock(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize) {
    detail::RawInflateBlockWithin(data, size, out, outSize, kMaxInflatedBlock);
}

void GzipInflateToSink(const void* data, size_t size, const boost::shared_ptr<cnt::IBufferSink>& sink) {
    try {
        if (!sink) throw exc::runtime_exc_t("The output sink is not specified.");
        const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kGzipWorkBuffer]);
        inflate_stream_t z;
        const int init = inflateInit2(&z.stream, 31);
        if (init != Z_OK) throw exc::runtime_exc_t("Unable to init stream: %1", init);
        z.open = true;

        const auto* next = static_cast<const unsigned char*>(data);
        size_t left = size;  // source bytes not yet handed to zlib
        size_t filled = 0;   // bytes of the work buffer waiting for the sink
        const auto flush = [&] {
            if (filled == 0) return;
            sink->Write(buffer.get(), static_cast<uint32_t>(filled));
            filled = 0;
        };
        // Members follow one another; anything after a member must start the next.
        for (;;) {
            if (z.stream.avail_in == 0 && left > 0) {
                const size_t piece = std::min(left, kMaxZlibCount);
                z.stream.next_in = const_cast<Bytef*>(next);
                z.stream.avail_in = static_cast<uInt>(piece);
                next += piece;
                left -= piece;
            }
            z.stream.next_out = buffer.get() + filled;
            z.stream.avail_out = static_cast<uInt>(kGzipWorkBuffer - filled);
            const int result = inflate(&z.stream, Z_NO_FLUSH);
            filled = kGzipWorkBuffer - z.stream.avail_out;
            if (filled == kGzipWorkBuffer) flush();
            if (result == Z_OK) continue;
            // Z_BUF_ERROR with source left in the caller's block: only the piece was used up.
            if (result == Z_BUF_ERROR && z.stream.avail_in == 0 && left > 0) continue;
            if (result != Z_STREAM_END) throw exc::runtime_exc_t("Error during stream inflate: %1", result);
            if (z.stream.avail_in == 0 && left == 0) break;
            const int reset = inflateReset(&z.stream);
            if (reset != Z_OK) throw exc::runtime_exc_t("Error during stream inflate: %1", reset);
        }
        flush();
        const int ended = z.End();
        if (ended != Z_OK) throw exc::runtime_exc_t("Unable to finalize stream: %1", ended);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to decompress deflate compressed buffer to file. Length of the source buffer: '%1'.",
            size, e);
    }
}

namespace detail {

void InflateBlockWithin(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize,
                        size_t limit) {
    try {
        if (!InflateUpTo(data, size, OutputBlock(out), limit, outSize)) ThrowDecompressionError(Z_BUF_ERROR);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to decompress zip compressed buffer. Length of the source buffer: '%1'.", size, e);
    }
}

void RawInflateBlockWithin(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize,
                           size_t limit) {
    try {
        std::vector<unsigned char>& target = OutputBlock(out);
        if (size > kMaxZlibCount) ThrowDecompressionError(Z_BUF_ERROR);
        limit = std::min(limit, kMaxZlibCount);
        size_t room = FirstRoom(size, limit);
        for (;;) {
            const size_t offered = OfferRoom(target, room, limit);
            if (RawInflateInto(data, size, target.data(), offered, outSize)) return;
            room = NextRoom(offered, limit);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to decompress deflate compressed buffer. Length of the source buffer: '%1'.", size, e);
    }
}

}  // namespace detail

}  // namespace util
