#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "io/devices/binary_stream.h"
#include "io/devices/mem_dev.h"

namespace io {

namespace mem_detail {
[[noreturn]] void ThrowNotMemoryDevice();
}

// A binary stream over a memory device of its own: write a record into a fresh buffer and take the
// buffer, or parse a buffer that arrived whole. One thread at a time.
template <class B>
class mem_stream_tt : public binary_stream_tt {
public:
    // Over a new empty buffer.
    mem_stream_tt() : binary_stream_tt(boost::make_shared<mem_dev_tt<B>>()) {}
    // Over the given buffer, from its start.
    explicit mem_stream_tt(const boost::shared_ptr<B>& buffer)
        : binary_stream_tt(boost::make_shared<mem_dev_tt<B>>(buffer)) {}

    boost::shared_ptr<B> GetBuffer() const { return GetDevice()->GetBuffer(); }
    // The device, sharing the stream's reference count.
    boost::shared_ptr<mem_dev_tt<B>> GetDevice() const {
        auto device = boost::dynamic_pointer_cast<mem_dev_tt<B>>(m_device);
        if (!device) mem_detail::ThrowNotMemoryDevice();
        return device;
    }
    size_t GetRemaining() const { return GetDevice()->GetRemaining(); }
};

}  // namespace io
