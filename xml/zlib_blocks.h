#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <vector>

#include "core/cnt/buffer_io.h"

// Whole-buffer compression over zlib, in the zlib format (header and Adler-32 trailer), as raw
// deflate data, and gzip decoding into a sink. There is no size prefix of our own: the inflating
// functions grow their output as needed.
//
// The output vector is grown, never shrunk; outSize tells how many of its bytes are valid. On a
// failure it keeps whatever the failed call left. Failures are exc::runtime_exc_t.
namespace util {

using byte_vector_ptr_t = boost::shared_ptr<std::vector<unsigned char>>;

// The largest output the inflating functions produce: zlib counts lengths in 32 bits.
constexpr size_t kMaxInflatedBlock = size_t{0xFFFFFFFF};

// zlib format, level 9 / level 5. Failure: "Zlib compression error: [<code>].".
void DeflateBlock(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize);
void DeflateBlockLevel5(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize);

// zlib format. The output starts at twice the source length and doubles while zlib reports it
// full, up to kMaxInflatedBlock. Failure: "Zlib decompression error: '<code>'." with the trace
// "Failed to decompress zip compressed buffer. Length of the source buffer: '<size>'.".
void InflateBlock(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize);

// zlib format that must decode to exactly `expected` bytes, for a stream whose size is stored beside
// it by a writer we do not trust: the output grows as InflateBlock's and never past expected + 1, so a
// stated size is never allocated up front. True with out holding exactly the expected bytes; false
// when the stream decodes to more or fewer. Corrupt data fails as InflateBlock.
bool InflateBlockExact(const void* data, size_t size, size_t expected, const byte_vector_ptr_t& out);

// Raw deflate data, zlib's default level. Failure: "Zlib compression error: [<code>].".
void RawDeflateBlock(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize);

// Raw deflate data, grown as InflateBlock. A truncated source fails with Z_DATA_ERROR (-3).
// Failure: "Zlib decompression error: '<code>'." with the trace "Failed to decompress deflate
// compressed buffer. Length of the source buffer: '<size>'.".
void RawInflateBlock(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize);

// Decodes gzip data (every member of a multi-member file, in turn) into the sink, through one
// 1 MiB work buffer: every piece written but the last is 1 MiB. Not gzip data, a truncated
// stream or bytes after the last member that do not start one fail with "Error during stream
// inflate: <code>"; the trace "Failed to decompress deflate compressed buffer to file. Length of
// the source buffer: '<size>'." is added to every failure, the sink's own included. Bytes
// already written stay written.
void GzipInflateToSink(const void* data, size_t size, const boost::shared_ptr<cnt::IBufferSink>& sink);

namespace detail {

// The inflating functions with a smaller output limit, so the limit can be tried without
// allocating 4 GiB.
void InflateBlockWithin(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize,
                        size_t limit);
void RawInflateBlockWithin(const void* data, size_t size, const byte_vector_ptr_t& out, size_t& outSize,
                           size_t limit);

}  // namespace detail

}  // namespace util
