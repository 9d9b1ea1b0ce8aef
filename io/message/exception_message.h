#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <string>

#include "core/exc/exception_type_serializer.h"
#include "io/buffers/bufs_pool.h"
#include "io/message/message.h"

namespace io::message {

// A failure on one side of a message channel, carried to the other: message class 1, the
// exception in the transport form of the exception library and the sender's sequence number. The
// body is a 32-bit length and the bytes; class and sequence travel outside it. Immutable once made,
// so threads may share it.
class CExceptionMessage : public IMessage {
public:
    CExceptionMessage(const exc::exception_blob_ptr_t& blob, uint64_t sequence);
    static boost::shared_ptr<CExceptionMessage> Create(const exc::exception_blob_ptr_t& blob,
                                                       uint64_t sequence);

    uint32_t GetClass() const override { return 1; }
    SMessageId GetId() const override { return {1, m_sequence}; }
    const exc::exception_blob_ptr_t& GetBlob() const { return m_blob; }

    // The pool is not used.
    void Serialize(io::binary_stream_tt& stream,
                   const boost::shared_ptr<io::block::bufs_pool_t>& pool) override;
    // Reads exactly the n bytes the length announces, never reserving them before they arrive.
    static boost::shared_ptr<CExceptionMessage> Deserialize(
        io::binary_stream_tt& stream, uint64_t sequence,
        const boost::shared_ptr<io::block::bufs_pool_t>& pool);

    // Throws the rebuilt remote exception, or the failure to rebuild it, with the trace line
    // "Regenerating unhandled exception (from remote side). Message sequence number: [<sequence>]".
    [[noreturn]] void Rethrow() const;
    // The rebuilt exception, not thrown.
    boost::shared_ptr<exc::exc_base_t> GetException() const;

private:
    exc::exception_blob_ptr_t m_blob;  // never null
    uint64_t m_sequence;
};

boost::shared_ptr<CExceptionMessage> CreateExceptionMessage(const std::exception& e, uint64_t sequence);
// For a std::runtime_error with the text.
boost::shared_ptr<CExceptionMessage> CreateExceptionMessage(const std::string& text, uint64_t sequence);

}  // namespace io::message
