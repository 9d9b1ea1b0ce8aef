/*
 * Decodes big-endian XDR values from a data block: the reads test how many bytes are left, copy
 * from the current position and only then move it. Variable-length items go through VarLenData,
 * which takes the length word, and then TakeItem, which copies the body and skips its fill.
 * ParseCallHeader is built from the same reads, and CheckCallHeader judges the header it filled as
 * a separate step.
 */
#include "nfs/xdr_reader.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"

namespace nfs {

namespace {

// The caller has checked that four bytes are there. The copy is needed because FixedOpaque can
// leave the position at an address that is not a multiple of 4.
uint32_t ReadWord(const char* bytes) {
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof(word));
    return ntohl(word);
}

}  // namespace

bool SRpcCallHeader::CheckCallHeader(uint32_t program, uint32_t version) const {
    if (Program != program) {
        logging::nfs_section.WarningFmt("ERROR: Program [%1] not found.", Program);
        return false;
    }
    if (ProgramVersion != version) {
        logging::nfs_section.WarningFmt("ERROR: Wrong program version [%1].", ProgramVersion);
        return false;
    }
    if (!IsRpcVersion2()) {
        logging::nfs_section.WarningFmt("ERROR: Wrong RPC version [%1].", RpcVersion);
        return false;
    }
    return true;
}

CXDRReader::CXDRReader() : m_block(std::make_unique<CXDRDataBlock>()) {}

CXDRReader::CXDRReader(std::vector<char>&& bytes)
    : m_block(std::make_unique<CXDRDataBlock>(std::move(bytes))) {}

CXDRReader::CXDRReader(size_t size) : m_block(std::make_unique<CXDRDataBlock>(std::vector<char>(size))) {}

CXDRReader::CXDRReader(std::unique_ptr<IXDRReaderDataBlock> block) : m_block(std::move(block)) {
    // The other methods use m_block without a null test, so a null argument becomes an empty
    // block.
    if (!m_block) m_block = std::make_unique<CXDRDataBlock>();
}

size_t CXDRReader::Remaining() const {
    const size_t size = m_block->GetSize();
    // A block that shrank below the position has nothing left.
    return m_position < size ? size - static_cast<size_t>(m_position) : 0;
}

// Asks the block again on each call, since GetDataBlock lets the caller resize or refill it
// between reads. Valid to read from only after Remaining has been checked.
const char* CXDRReader::Current() const {
    return static_cast<const char*>(static_cast<const IXDRReaderDataBlock&>(*m_block).GetData()) + m_position;
}

uint32_t CXDRReader::UInt() {
    if (Remaining() < 4) throw exc::runtime_exc_t("Wrong SUNRPC format in UInt()");
    const uint32_t value = ReadWord(Current());
    m_position += 4;
    return value;
}

uint16_t CXDRReader::UShort() {
    if (Remaining() < 2) throw exc::runtime_exc_t("Wrong SUNRPC format in UShort()");
    uint16_t value = 0;
    std::memcpy(&value, Current(), sizeof(value));
    m_position += 2;
    return ntohs(value);
}

uint64_t CXDRReader::UInt64() {
    if (Remaining() < 8) throw exc::runtime_exc_t("Wrong SUNRPC format in UInt64()");
    const uint64_t high = ReadWord(Current());
    const uint64_t low = ReadWord(Current() + 4);
    m_position += 8;
    return (high << 32) | low;
}

bool CXDRReader::VarLenData(uint32_t& length, uint32_t& alignedLength) {
    // UInt has moved past the word by now, so a refusal below leaves the position after it, with
    // both results unset.
    const uint32_t word = UInt();
    if (word == 0) return false;
    // Must come before the rounding: 0xFFFFFFFD + 3 wraps to 0, and a body of 0 bytes would pass
    // the test of what remains.
    if (word > kMaxXdrItemLength) throw exc::runtime_exc_t("SUNRPC: Incorrect block size.");
    // Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
    const uint32_t aligned = (word + 3u) & ~3u;
    if (Remaining() < aligned) throw exc::runtime_exc_t("Wrong SUNRPC format in VarLenData()");
    length = word;
    alignedLength = aligned;
    return true;
}

void CXDRReader::TakeItem(void* target, uint32_t length, uint32_t alignedLength) {
    std::memcpy(target, Current(), length);
    m_position += alignedLength;
}

void CXDRReader::Opaque(std::vector<char>& bytes) {
    uint32_t length = 0, aligned = 0;
    if (!VarLenData(length, aligned)) return;
    // Allocates only after VarLenData found the whole body present, so a false length cannot ask
    // for more memory than the frame justifies.
    bytes.resize(length);
    TakeItem(bytes.data(), length, aligned);
}

std::string CXDRReader::String() {
    uint32_t length = 0, aligned = 0;
    if (!VarLenData(length, aligned)) return std::string();
    std::string text(length, '\0');
    TakeItem(text.data(), length, aligned);
    return text;
}

void CXDRReader::OpaqueInto(util::CMemRange range) {
    uint32_t length = 0, aligned = 0;
    if (!VarLenData(length, aligned)) return;
    if (range.GetSize() != length)
        throw exc::runtime_exc_t("Unexpected target buffer size{}. Required size: {}.", range.GetSize(),
                                 length);
    TakeItem(range.GetData(), length, aligned);
}

void CXDRReader::FixedOpaque(size_t count, void* target) {
    const size_t remaining = Remaining();
    if (remaining < count)
        throw exc::runtime_exc_t(
            "The size of the requested fixed length binary data (%1) exceeds the length of unprocessed SUN "
            "RPC "
            "frame (%2).",
            count, remaining);
    // With a count of 0 the block may be empty and its pointer null, which memcpy must not be
    // given.
    if (count != 0) std::memcpy(target, Current(), count);
    m_position += count;
}

// Starts at the transaction id, so a record mark has to be read first. Fields are set as they are
// read: a short frame throws with the leading ones already changed. The least it takes is 40
// bytes, six words and two empty bodies with their flavors.
void CXDRReader::ParseCallHeader(SRpcCallHeader& header) {
    header.Xid = UInt();
    header.MessageType = UInt();
    header.RpcVersion = UInt();
    header.Program = UInt();
    header.ProgramVersion = UInt();
    header.Procedure = UInt();
    std::vector<char> dropped;
    for (int i = 0; i < 2; ++i) {  // credential, then verifier: flavor and body
        UInt();
        Opaque(dropped);
    }
}

}  // namespace nfs
