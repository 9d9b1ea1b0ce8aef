#pragma once

#include <cstddef>

#include "io/devices/io_dev.h"

namespace io {

// One device call that must move all n bytes; any other count fails with the binary stream's texts
// ("... written less bytes (%1) than expected (%2)." / "... received less bytes ..."). For records
// that write their fixed-width fields on any device, stream or not.
void WriteExactlyTo(io_dev_t& device, const void* data, size_t n);
void ReadExactlyFrom(io_dev_t& device, void* data, size_t n);

template <class T>
void WriteValueTo(io_dev_t& device, const T& value) {
    WriteExactlyTo(device, &value, sizeof(value));
}

template <class T>
T ReadValueFrom(io_dev_t& device) {
    T value{};
    ReadExactlyFrom(device, &value, sizeof(value));
    return value;
}

}  // namespace io
