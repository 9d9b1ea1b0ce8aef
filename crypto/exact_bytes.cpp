/*
 * Reads a given number of bytes into a secure array or a string, with one growing loop behind both
 * and a different error text for each.
 */
#include "crypto/exact_bytes.h"

#include <boost/make_shared.hpp>
#include <cstdint>

#include "io/devices/arriving_bytes.h"
#include "io/devices/binary_stream.h"

namespace crypto {

namespace {

template <class Container>
void ReadGrowing(io::io_dev_t& device, Container& out, size_t n, void (*throwShort)(size_t, size_t)) {
    io::ReadArrivingBytes(
        device, n,
        [&out](size_t size) {
            // Growing may move the storage, so the address is taken again after every resize and
            // an earlier one must not be kept.
            out.resize(size);
            return out.data();
        },
        throwShort);
}

}  // namespace

sec_byte_array_ptr ReadSecureBytes(io::io_dev_t& device, size_t n) {
    auto bytes = boost::make_shared<cnt::sec_byte_array_t>();
    ReadGrowing(device, *bytes, n, &io::stream_detail::ThrowShortRead);
    return bytes;
}

std::string ReadTextBytes(io::io_dev_t& device, size_t n) {
    std::string text;
    ReadGrowing(device, text, n, &io::stream_detail::ThrowShortStringRead);
    return text;
}

}  // namespace crypto
