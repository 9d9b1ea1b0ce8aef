#include "crypto/exact_bytes.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdint>

#include "io/devices/binary_stream.h"
#include "io/devices/mem_dev.h"

namespace crypto {

namespace {

constexpr size_t kReadChunk = 65536;

template <class Container>
void ReadGrowing(io::io_dev_t& device, Container& out, size_t n, void (*throwShort)(size_t, size_t)) {
    const size_t remaining = KnownRemaining(device);
    if (n > remaining) throwShort(remaining, n);
    if (remaining != SIZE_MAX) out.reserve(n);  // the bytes are there: one block, no moves
    size_t received = 0;
    while (received < n) {
        const size_t chunk = std::min(n - received, kReadChunk);
        out.resize(received + chunk);
        const size_t got = device.Read(out.data() + received, chunk);
        if (got != chunk) throwShort(received + got, n);
        received += chunk;
    }
}

template <class B>
size_t RemainingOf(io::io_dev_t* device) {
    if (auto* mem = dynamic_cast<io::mem_dev_tt<B>*>(device)) return mem->GetRemaining();
    return SIZE_MAX;
}

}  // namespace

size_t KnownRemaining(io::io_dev_t& device) {
    io::io_dev_t* inner = &device;
    // Streams are redirectors; the memory device sits at the bottom of the chain.
    while (auto* redirector = dynamic_cast<io::io_dev_redirector_t*>(inner)) {
        inner = redirector->GetDevice().get();
        if (inner == nullptr) return SIZE_MAX;
    }
    const size_t plain = RemainingOf<cnt::byte_array_t>(inner);
    if (plain != SIZE_MAX) return plain;
    return RemainingOf<cnt::sec_byte_array_t>(inner);
}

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
