#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace io {
class io_dev_t;
}

namespace nfs {

// Encodes XDR values (RFC 4506) and SUN RPC (version 2) headers into a growing buffer whose first
// four bytes are kept for the record-marking header that Finish and Send fill in. Short messages
// stay inside the object (16 bytes); longer ones grow on the heap by half their capacity. Failures
// leave the buffer as it was. One thread at a time.
class CXDRWriter {
public:
    CXDRWriter();
    ~CXDRWriter();
    CXDRWriter(const CXDRWriter&) = delete;
    CXDRWriter& operator=(const CXDRWriter&) = delete;

    // The bytes so far, the four header bytes included.
    size_t GetSize() const { return m_size & ~kHeapMark; }
    const uint8_t* GetBuffer() const { return IsHeap() ? m_heap.data : m_inline; }

    // A byte as a whole word.
    void PutUChar(uint8_t value) { PutUInt(value); }
    void PutUInt(uint32_t value);
    // High word first.
    void PutUInt64(uint64_t value);
    // A C text (up to its first zero byte) as a variable-length item.
    void PutString(const std::string& text);
    void PutOpaque(const std::vector<char>& bytes) { PutOpaque(bytes.data(), bytes.size()); }
    // A length above 2^32 - 4 fails ("SUNRPC: Incorrect block size.").
    void PutOpaque(const void* data, size_t length);
    // The bytes alone; a length that is not a multiple of 4 fails and appends nothing.
    void PutFixedOpaque(const void* data, size_t length);
    // Room for the current size plus extra bytes.
    void Reserve(size_t extra);

    // A call with AUTH_NONE credential and verifier; returns its new transaction id.
    uint32_t PutCallHeader(uint32_t program, uint32_t version, uint32_t procedure);
    // A call with an AUTH_SYS credential of the caller's identity (stamp 0) and an AUTH_NONE
    // verifier; returns its new transaction id. At most 16 supplementary groups (RFC 5531).
    uint32_t PutCallHeaderAuthSys(uint32_t program, uint32_t version, uint32_t procedure,
                                  const std::string& machineName, uint32_t uid, uint32_t gid,
                                  const std::vector<uint32_t>& groups);
    // Replies start at the message type: the caller puts the call's xid first.
    void PutAcceptedSuccessReply();
    void PutProcUnavailReply();
    void PutProgMismatchReply(uint32_t low, uint32_t high);
    void PutAuthTooWeakReply();
    void PutRpcMismatchReply();

    // The whole buffer with its first word set to the payload length, the top bit marking the last
    // fragment. "Invalid length of the XDR stream: "<size>"." unless the size is a multiple of 4
    // and the payload fits the 31 bits of the mark.
    void Finish(std::vector<char>& out, bool last) const;
    // The record mark, then the payload, each accepted whole by the device (else the binary
    // stream's short-write failure).
    void Send(const boost::shared_ptr<io::io_dev_t>& device, bool last) const;
    // The word at bytes 4 to 7 (the xid of a call header) as stored, in network order.
    uint32_t GetXid() const;

private:
    static constexpr size_t kInline = 16;
    static constexpr size_t kHeapMark = size_t(1) << (sizeof(size_t) * 8 - 1);

    bool IsHeap() const { return (m_size & kHeapMark) != 0; }
    uint8_t* Data() { return IsHeap() ? m_heap.data : m_inline; }
    void Grow(size_t needed);
    void Append(const void* data, size_t length);
    void AppendZeros(size_t count);
    uint32_t RecordMark(bool last) const;

    size_t m_size = 0;  // the top bit marks heap storage
    union {
        uint8_t m_inline[kInline];
        struct {
            uint8_t* data;
            size_t capacity;
        } m_heap;
    };
};

// A word in network order as a host value.
uint32_t NetToHost(uint32_t word);

}  // namespace nfs
