#include "io/devices/exact_io.h"

#include "io/devices/binary_stream.h"

namespace io {

void WriteExactlyTo(io_dev_t& device, const void* data, size_t n) {
    const size_t written = device.Write(data, n);
    if (written != n) stream_detail::ThrowShortWrite(written, n);
}

void ReadExactlyFrom(io_dev_t& device, void* data, size_t n) {
    const size_t received = device.Read(data, n);
    if (received != n) stream_detail::ThrowShortRead(received, n);
}

}  // namespace io
