/*
 * Reads a number of bytes that the input itself announced, without letting that number alone
 * decide an allocation. ReadArrivingBytes first asks KnownRemaining what is left: a memory device
 * gives a figure to check against, while SIZE_MAX leads to reading in pieces.
 */
#include "io/devices/arriving_bytes.h"

#include <algorithm>

#include "core/cnt/array.h"
#include "core/cnt/sec_allocator.h"
#include "io/buffers/pooled_buf.h"
#include "io/devices/io_dev_redirector.h"
#include "io/devices/mem_dev.h"

namespace io {

namespace {

constexpr size_t kArrivingPiece = 1048576;

template <class B>
bool RemainingOf(io_dev_t* device, size_t& remaining) {
    // The cast matches one exact buffer type, so a memory device over another type of buffer needs
    // its own call in KnownRemaining or it counts as unknown.
    auto* memory = dynamic_cast<mem_dev_tt<B>*>(device);
    if (memory == nullptr) return false;
    remaining = memory->GetRemaining();
    return true;
}

}  // namespace

size_t KnownRemaining(io_dev_t& device) {
    io_dev_t* inner = &device;
    // Streams are redirectors; a memory device sits at the bottom of the chain.
    while (auto* redirector = dynamic_cast<io_dev_redirector_t*>(inner)) {
        inner = redirector->GetDevice().get();
        if (inner == nullptr) return SIZE_MAX;
    }
    size_t remaining = SIZE_MAX;
    if (RemainingOf<cnt::byte_array_t>(inner, remaining) ||
        RemainingOf<cnt::sec_byte_array_t>(inner, remaining) ||
        RemainingOf<block::CPooledBuf>(inner, remaining)) {
        return remaining;
    }
    return SIZE_MAX;
}

void ReadArrivingBytes(io_dev_t& device, size_t n, const std::function<char*(size_t)>& resize,
                       void (*throwShort)(size_t, size_t)) {
    const size_t remaining = KnownRemaining(device);
    if (remaining != SIZE_MAX) {
        if (n > remaining) throwShort(remaining, n);
        char* data = resize(n);
        const size_t got = n == 0 ? 0 : device.Read(data, n);
        if (got != n) throwShort(got, n);
        return;
    }
    // Empties the target even when n is 0 and the loop does not run.
    resize(0);
    size_t received = 0;
    while (received < n) {
        const size_t piece = std::min(n - received, kArrivingPiece);
        // Asked for again in each round, since growing may move the storage. For n = 2621440 the
        // pieces are 1048576, 1048576 and 524288 bytes.
        char* data = resize(received + piece);
        const size_t got = device.Read(data + received, piece);
        if (got != piece) throwShort(received + got, n);
        received += piece;
    }
}

}  // namespace io
