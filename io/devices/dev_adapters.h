#pragma once

#include <cstddef>

#include "io/devices/io_dev.h"

namespace io {

namespace adapter_detail {
[[noreturn]] void ThrowMissingDirection(const char* method, const char* adapter);
}  // namespace adapter_detail

// A read-only device seen as a two-way device, so that a binary stream can read from it. Writing
// fails loudly instead of doing nothing. The device is not owned: the caller keeps it alive while the
// adapter is used. As safe for concurrent use as the inner device.
template <class D>
class io_dev_read_adapter_t : public virtual io_dev_t {
public:
    explicit io_dev_read_adapter_t(D* device) : m_device(device) {}

    size_t Read(void* buf, size_t size) override { return m_device->Read(buf, size); }
    size_t Write(const void*, size_t) override {
        adapter_detail::ThrowMissingDirection("write", "io::io_dev_read_adapter_t");
    }

private:
    D* m_device;
};

// A write-only device seen as a two-way device; reading fails loudly. Not owned, as above.
template <class D>
class io_dev_write_adapter_t : public virtual io_dev_t {
public:
    explicit io_dev_write_adapter_t(D* device) : m_device(device) {}

    size_t Write(const void* buf, size_t size) override { return m_device->Write(buf, size); }
    size_t Read(void*, size_t) override {
        adapter_detail::ThrowMissingDirection("read", "io::io_dev_write_adapter_t");
    }

private:
    D* m_device;
};

}  // namespace io
