#pragma once

#include "core/exc/exception_serializers.h"
#include "remoting/exceptions_serializer.h"

namespace fslib::socketfs {

// The socket file system's exception packets: the cookie 0x736F6331 ("1cos" on the wire), a uint32
// blob length and the exception transport's blob (a type tag and the exception's body). One thread
// at a time (the protocol's channel sees to that).
class CSocketFsExceptionSerializer : public remoting::IExceptionsSerializer {
public:
    static constexpr uint32_t kCookie = 0x736F6331;

    void Serialize(const std::exception& e, io::binary_stream_tt& stream) override;
    // "Protocol error. Invalid exception cookie." for another cookie. A blob that cannot be rebuilt
    // gives the failure that says so, as the result: the caller still has something to throw.
    boost::shared_ptr<exc::exc_base_t> Deserialize(io::binary_stream_tt& stream) override;

private:
    exc::exception_serializers_t m_serializers;
};

}  // namespace fslib::socketfs
