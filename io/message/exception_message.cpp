/*
 * Turns an exception into a byte blob that can cross a message channel, and turns it back into a
 * thrown or returned exception on the other side. CreateExceptionMessage serializes at once,
 * Serialize and Deserialize move the blob with a 32-bit length prefix, and Rethrow or GetException
 * rebuild the exception from it. The blob is not interpreted while it is read, so a malformed one
 * shows up only on rebuilding.
 */
#include "io/message/exception_message.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "core/exc/exception_serializers.h"
#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "io/devices/arriving_bytes.h"

namespace io::message {

// A null blob becomes an empty array, so the other methods may dereference m_blob unchecked.
CExceptionMessage::CExceptionMessage(const exc::exception_blob_ptr_t& blob, uint64_t sequence)
    : m_blob(blob ? blob : boost::make_shared<cnt::array_t<char>>()), m_sequence(sequence) {}

boost::shared_ptr<CExceptionMessage> CExceptionMessage::Create(const exc::exception_blob_ptr_t& blob,
                                                               uint64_t sequence) {
    return boost::make_shared<CExceptionMessage>(blob, sequence);
}

void CExceptionMessage::Serialize(io::binary_stream_tt& stream,
                                  const boost::shared_ptr<io::block::bufs_pool_t>& /*pool*/) {
    const uint32_t length = util::checked_cast<uint32_t>(m_blob->size());
    stream.WriteExactly(&length, sizeof(length));
    if (length != 0) stream.WriteExactly(m_blob->data(), length);
}

boost::shared_ptr<CExceptionMessage> CExceptionMessage::Deserialize(
    io::binary_stream_tt& stream, uint64_t sequence, const boost::shared_ptr<io::block::bufs_pool_t>& pool) {
    if (!pool) throw exc::COrselInternalError("CExceptionMessage::Deserialize(): no buffer pool given");
    uint32_t length = 0;
    stream.ReadExactly(&length, sizeof(length));
    auto blob = boost::make_shared<cnt::array_t<char>>();
    io::ReadArrivingBytes(stream, length, [&blob](size_t size) {
        // Resizing may move the array, so data() is read after it.
        blob->resize(size);
        return blob->data();
    });
    return Create(blob, sequence);
}

void CExceptionMessage::Rethrow() const {
    try {
        const exc::exception_serializers_t serializers;
        // This call has to throw, since a [[noreturn]] function may not return. Whether it throws
        // the rebuilt exception or a failure to rebuild it, the handler adds the sequence number.
        exc::RethrowSerializedException(serializers, m_blob);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Regenerating unhandled exception (from remote side). Message sequence number: [%1]", m_sequence,
            e);
    }
}

boost::shared_ptr<exc::exc_base_t> CExceptionMessage::GetException() const {
    const exc::exception_serializers_t serializers;
    return exc::DeserializeException(serializers, m_blob);
}

boost::shared_ptr<CExceptionMessage> CreateExceptionMessage(const std::exception& e, uint64_t sequence) {
    const exc::exception_serializers_t serializers;
    return CExceptionMessage::Create(exc::SerializeException(serializers, e), sequence);
}

boost::shared_ptr<CExceptionMessage> CreateExceptionMessage(const std::string& text, uint64_t sequence) {
    return CreateExceptionMessage(std::runtime_error(text), sequence);
}

}  // namespace io::message
