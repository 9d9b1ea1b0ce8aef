#pragma once

#include <array>
#include <boost/noncopyable.hpp>
#include <cstddef>
#include <cstdint>

namespace alglib::calc {

// An incremental digest: any number of Update calls, then one Final.
class ILiteDigestEngine : private boost::noncopyable {
public:
    using digest_t = std::array<uint8_t, 16>;

    virtual ~ILiteDigestEngine() = default;
    virtual void Update(const void* data, size_t size) = 0;
    virtual digest_t Final() = 0;
};

}  // namespace alglib::calc
