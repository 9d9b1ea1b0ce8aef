#pragma once

#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "io/devices/io_dev_redirector.h"

namespace io {

namespace stream_detail {
[[noreturn]] void ThrowShortWrite(size_t written, size_t expected);
[[noreturn]] void ThrowShortRead(size_t received, size_t expected);
[[noreturn]] void ThrowShortStringRead(size_t received, size_t expected);
uint32_t StringLength(size_t size);  // the uint32 length prefix, or the checked-cast failure

// Values written whole as their in-memory bytes: integers, enumerations and fixed-size records.
// Pointers are never values, and flags have no form of their own (records widen them to uint32).
template <class T>
concept raw_value =
    std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_same_v<std::remove_cv_t<T>, bool>;
}  // namespace stream_detail

// Typed reads and writes on top of a redirecting device, without tags, names or alignment: fixed-size
// values as their native (little-endian) bytes, strings as a uint32 length and the bytes. The stream
// keeps no state of its own; two streams over one device interleave their values in call order.
// One thread at a time.
template <class Device>
class basic_binary_stream_tt : public Device {
public:
    using Device::Device;

    // One Write; a count other than n fails.
    size_t WriteExactly(const void* p, size_t n) {
        const size_t written = this->Write(p, n);
        if (written != n) stream_detail::ThrowShortWrite(written, n);
        return n;
    }
    // One Read; a count other than n fails.
    size_t ReadExactly(void* p, size_t n) {
        const size_t received = this->Read(p, n);
        if (received != n) stream_detail::ThrowShortRead(received, n);
        return n;
    }

    void WriteString(const std::string& text) {
        const uint32_t length = stream_detail::StringLength(text.size());
        WriteExactly(&length, sizeof(length));
        if (length != 0) WriteExactly(text.data(), length);
    }

    // The length prefix, then the bytes. A length taken from the device is not trusted for an
    // allocation: the text grows as its bytes arrive, so a corrupt prefix fails on the missing bytes
    // instead of reserving up to 4 GiB first.
    void ReadString(std::string& text) {
        uint32_t length = 0;
        ReadExactly(&length, sizeof(length));
        ReadStringBytes(text, length);
    }
    // The bytes of a string whose length prefix the caller has read (and checked) itself.
    void ReadStringBytes(std::string& text, size_t length) {
        ReadGrowing(text, length, &stream_detail::ThrowShortStringRead);
    }
    // Replaces out's content with n bytes, grown as they arrive (see ReadString); a short read fails
    // with the ReadExactly text, counted over all n bytes.
    template <class Container>
    void ReadBytes(Container& out, size_t n) {
        ReadGrowing(out, n, &stream_detail::ThrowShortRead);
    }

    template <stream_detail::raw_value T>
    basic_binary_stream_tt& operator<<(const T& value) {
        WriteExactly(&value, sizeof(T));
        return *this;
    }
    basic_binary_stream_tt& operator<<(const std::string& text) {
        WriteString(text);
        return *this;
    }

    template <stream_detail::raw_value T>
    basic_binary_stream_tt& operator>>(T& value) {
        ReadExactly(&value, sizeof(T));
        return *this;
    }
    basic_binary_stream_tt& operator>>(std::string& text) {
        ReadString(text);
        return *this;
    }

private:
    template <class Container>
    void ReadGrowing(Container& out, size_t n, void (*throwShort)(size_t, size_t)) {
        out.clear();
        size_t received = 0;
        while (received < n) {
            const size_t chunk = std::min<size_t>(n - received, kReadChunk);
            out.resize(received + chunk);
            const size_t got = this->Read(out.data() + received, chunk);
            if (got != chunk) throwShort(received + got, n);
            received += chunk;
        }
    }

    static constexpr size_t kReadChunk = 1048576;
};

// The binary stream over a shared device: the class that code creates and the base of the other
// streams, which find their own device class in the device field.
class binary_stream_tt : public basic_binary_stream_tt<io_dev_redirector_t> {
public:
    explicit binary_stream_tt(const boost::shared_ptr<io_dev_t>& dev)
        : basic_binary_stream_tt<io_dev_redirector_t>(dev), m_device(dev) {}

protected:
    boost::shared_ptr<io_dev_t> m_device;
};

}  // namespace io
