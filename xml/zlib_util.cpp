/*
 * Converts whole blocks between plain bytes and raw deflate data, each with a single zlib call on
 * memory sized beforehand. Both directions keep the same order: reject a null out, settle an empty
 * in, check the sizes against zlib's counters, initialise a guarded stream, run it with Z_FINISH
 * and trim out to what was produced. They share no state, only the window setting, which has to
 * agree between them.
 */
#include "xml/zlib_util.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/exc/runtime_exc.h"
#include "xml/zlib_stream.h"

namespace {

// zlib counts lengths in 32 bits.
bool FitsZlibCount(size_t n) {
    return n <= UINT32_MAX;
}

}  // namespace

size_t CZlibUtil::DeflateBound(size_t n) {
    // Three bytes give 3.9, cut to 3, plus 12: room for 15. The fixed part matters for tiny
    // inputs, where block overhead outweighs the extra 30 percent.
    return static_cast<size_t>(static_cast<double>(n) * 1.3) + 12;
}

void CZlibUtil::DeflateBlock(const std::vector<unsigned char>& in, std::vector<unsigned char>* out) {
    if (out == nullptr)
        throw exc::runtime_exc_t("CZlibUtil::DeflateBlock(): Incorrect parameter <outBlock: {null}>");
    if (in.empty()) {
        out->clear();
        return;
    }
    // The bound is never smaller than the input, so checking it alone covers both uInt casts
    // below.
    const size_t bound = DeflateBound(in.size());
    if (!FitsZlibCount(bound))
        throw exc::runtime_exc_t("CZlibUtil::DeflateBlock(): The block of %1 bytes is too large.", in.size());
    out->resize(bound);
    util::zlib::deflate_stream_t z;
    // Negative window bits select raw deflate with a 32 KiB window.
    const int init = deflateInit2(&z.stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (init != Z_OK)
        throw exc::runtime_exc_t(
            "Failed to initialize deflate stream. Error code = (zlib:" + std::to_string(init) + ")");
    // Set only after a successful init, so the guard also ends the stream when a throw below
    // leaves the function.
    z.open = true;
    z.stream.next_in = const_cast<Bytef*>(in.data());
    z.stream.avail_in = static_cast<uInt>(in.size());
    z.stream.next_out = out->data();
    z.stream.avail_out = static_cast<uInt>(bound);
    const int result = deflate(&z.stream, Z_FINISH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        throw exc::runtime_exc_t("Failed to deflate data. Error code = (zlib:" + std::to_string(result) +
                                 ")");
    // Anything short of the stream's end means the room ran out.
    if (result != Z_STREAM_END) throw exc::runtime_exc_t("Failed to deflate data. Output buffer too small.");
    out->resize(bound - z.stream.avail_out);
}

void CZlibUtil::InflateBlock(const std::vector<unsigned char>& in, std::vector<unsigned char>* out) {
    if (out == nullptr)
        throw exc::runtime_exc_t("CZlibUtil::InflateBlock(): Incorrect parameter <outBlock: {null}>");
    if (in.empty()) {
        out->clear();
        return;
    }
    if (out->empty())
        throw exc::runtime_exc_t(
            "CZlibUtil::InflateBlock(): Output block must be resized to contain enough decompressed data.");
    if (!FitsZlibCount(in.size()) || !FitsZlibCount(out->size()))
        throw exc::runtime_exc_t("CZlibUtil::InflateBlock(): The block of %1 bytes is too large.",
                                 std::max(in.size(), out->size()));
    util::zlib::inflate_stream_t z;
    const int init = inflateInit2(&z.stream, -15);
    if (init != Z_OK)
        throw exc::runtime_exc_t(
            "Failed to initialize inflate stream. Error code = (zlib:" + std::to_string(init) + ")");
    z.open = true;
    // Kept because avail_out counts down during the call: a room of 4096 with 1096 left means 3000
    // bytes.
    const size_t room = out->size();
    z.stream.next_in = const_cast<Bytef*>(in.data());
    z.stream.avail_in = static_cast<uInt>(in.size());
    z.stream.next_out = out->data();
    z.stream.avail_out = static_cast<uInt>(room);
    const int result = inflate(&z.stream, Z_FINISH);
    if (result == Z_STREAM_END) {
        out->resize(room - z.stream.avail_out);
        return;
    }
    // With Z_FINISH zlib reports a full output as Z_BUF_ERROR; with room left the same code means
    // the data ended early.
    if (result == Z_BUF_ERROR && z.stream.avail_out == 0)
        throw exc::runtime_exc_t("Failed to inflate data. Output buffer too small.");
    // Truncated data arrives here as -5 with room to spare, corrupt data as -3. out keeps its full
    // size and may hold partial output.
    throw exc::runtime_exc_t("Failed to inflate data. Error code = (zlib:" + std::to_string(result) + ")");
}
