#pragma once

#include <boost/shared_ptr.hpp>
#include <exception>

#include "core/exc/exc_base.h"
#include "io/devices/binary_stream.h"

namespace remoting {

// How one channel writes a failure into an exception packet and reads it back on the other side.
// The reader takes untrusted bytes: it checks every length before it uses it.
class IExceptionsSerializer {
public:
    virtual void Serialize(const std::exception& e, io::binary_stream_tt& stream) = 0;
    // The failure the peer sent, rebuilt (or, when it cannot be rebuilt, the failure that says so).
    virtual boost::shared_ptr<exc::exc_base_t> Deserialize(io::binary_stream_tt& stream) = 0;
    virtual ~IExceptionsSerializer() = default;
};

}  // namespace remoting
