#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/mem_range.h"
#include "nfs/xdr_data_block.h"

namespace nfs {

// The longest variable-length item: its length rounded up to a multiple of 4 still fits 32 bits.
inline constexpr uint32_t kMaxXdrItemLength = 0xFFFFFFFCu;

// The fixed part of a SUN RPC (version 2) call, in wire order.
struct SRpcCallHeader {
    uint32_t Xid = 0;
    uint32_t MessageType = 0;
    uint32_t RpcVersion = 0;
    uint32_t Program = 0;
    uint32_t ProgramVersion = 0;
    uint32_t Procedure = 0;

    bool IsRpcVersion2() const { return RpcVersion == 2; }
    bool IsProgram(uint32_t program) const { return Program == program; }
    // Program, program version and RPC version 2, tested in this order; the first mismatch writes
    // one warning to the "nfs" section and answers false. Never throws.
    bool CheckCallHeader(uint32_t program, uint32_t version) const;
};

// Decodes XDR values (RFC 4506) front to back from a data block it owns. Every failure is an
// exc::runtime_exc_t and leaves the reader usable: a failed fixed-size read keeps the position; a
// refused variable-length item leaves it just after the length word. The data is outside input:
// no length is trusted beyond the bytes present. One thread at a time.
class CXDRReader {
public:
    CXDRReader();
    explicit CXDRReader(std::vector<char>&& bytes);
    // A block of that many zero bytes, to be filled through GetDataBlock.
    explicit CXDRReader(size_t size);
    explicit CXDRReader(std::unique_ptr<IXDRReaderDataBlock> block);

    void Rewind() { m_position = 0; }
    uint64_t GetPosition() const { return m_position; }
    IXDRReaderDataBlock& GetDataBlock() { return *m_block; }

    uint32_t UInt();
    // True exactly for the word 1.
    bool Bool() { return UInt() == 1; }
    uint16_t UShort();
    uint64_t UInt64();
    // The length word of a variable-length item: false for an empty item; else its length and the
    // length rounded up to a multiple of 4, all of which must be present.
    bool VarLenData(uint32_t& length, uint32_t& alignedLength);
    // A variable-length item (an empty one leaves bytes as it was).
    void Opaque(std::vector<char>& bytes);
    std::string String();
    // Into the caller's range, whose size must be the item's length.
    void OpaqueInto(util::CMemRange range);
    // Exactly count bytes, no alignment.
    void FixedOpaque(size_t count, void* target);
    // The six words, then the credential and the verifier, read and dropped.
    void ParseCallHeader(SRpcCallHeader& header);

private:
    size_t Remaining() const;
    const char* Current() const;
    // Copies the item's bytes (length given, aligned length checked) and moves past its fill.
    void TakeItem(void* target, uint32_t length, uint32_t alignedLength);

    uint64_t m_position = 0;
    std::unique_ptr<IXDRReaderDataBlock> m_block;
};

}  // namespace nfs
