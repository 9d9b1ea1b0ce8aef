/*
 * Sends exceptions over a stream and rebuilds them at the other end; both directions must keep the
 * same order of fields.
 */
#include "fs/socketfs/socket_fs_exception_serializer.h"

#include <boost/make_shared.hpp>

#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"

namespace fslib::socketfs {

void CSocketFsExceptionSerializer::Serialize(const std::exception& e, io::binary_stream_tt& stream) {
    // The blob and its checked length are ready before the first byte goes out, so a failure in
    // either step leaves no half-written packet.
    const exc::exception_blob_ptr_t blob = exc::SerializeException(m_serializers, e);
    const uint32_t length = util::checked_cast<uint32_t>(blob->size());
    stream << kCookie << length;
    if (length != 0) stream.WriteExactly(blob->data(), length);
}

boost::shared_ptr<exc::exc_base_t> CSocketFsExceptionSerializer::Deserialize(io::binary_stream_tt& stream) {
    uint32_t cookie = 0;
    stream >> cookie;
    if (cookie != kCookie) throw exc::runtime_exc_t("Protocol error. Invalid exception cookie.");
    uint32_t length = 0;
    stream >> length;
    auto blob = boost::make_shared<cnt::array_t<char>>();
    stream.ReadBytes(*blob, length);
    // The whole packet has been read by now, so a blob that cannot be rebuilt leaves the stream at
    // its end.
    try {
        return exc::DeserializeException(m_serializers, blob);
    } catch (const std::exception& failure) {
        return exc::ToExcBase(failure);
    }
}

}  // namespace fslib::socketfs
