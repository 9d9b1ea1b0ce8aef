#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace io {
class binary_stream_tt;
}

namespace io::area {

// Names the image behind an area device (its kind and the path it stands for) and writes that name
// to a stream, so that the device can be identified and made again. Immutable once made.
class IAreaDevToken {
public:
    virtual ~IAreaDevToken() = default;
    virtual std::string GetType() const = 0;
    virtual std::string GetMoniker() const = 0;
    virtual void Serialize(io::binary_stream_tt& stream) const = 0;
};

using area_dev_token_ptr_t = boost::shared_ptr<IAreaDevToken>;

}  // namespace io::area
