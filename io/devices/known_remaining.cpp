/*
 * Walks down a chain of redirectors to the bottom device and asks it for its remaining bytes if it
 * is a memory device over one of three buffer types; everything else yields SIZE_MAX.
 */
#include "io/devices/known_remaining.h"

#include "core/cnt/array.h"
#include "core/cnt/sec_allocator.h"
#include "io/buffers/pooled_buf.h"
#include "io/devices/io_dev_redirector.h"
#include "io/devices/mem_dev.h"

namespace io {

namespace {

template <class B>
bool RemainingOf(io_dev_t* device, size_t& remaining) {
    // The cast matches one buffer type at a time, since each mem_dev_tt<B> is a class of its own.
    // A memory device over a type not tried below therefore counts as unknown.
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

}  // namespace io
