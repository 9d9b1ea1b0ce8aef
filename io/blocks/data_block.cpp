#include "io/blocks/data_block.h"

#include <limits>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/checked_cast.h"
#include "io/buffers/pools_mngr.h"
#include "io/devices/exact_io.h"
#include "logging/error_reports.h"

namespace io::block {

namespace {

constexpr uint32_t kDigestLengthMask = 0x3FFFFFFF;
constexpr uint32_t kMaxDigestLength = 0xFFFF;  // the header keeps 16 bits of it
constexpr unsigned kDigestTypeShift = 30;
constexpr uint8_t kMaxDigestType = 3;

void WriteU32(io_dev_t& stream, uint32_t value) {
    WriteValueTo(stream, value);
}

uint32_t ReadU32(io_dev_t& stream) {
    return ReadValueFrom<uint32_t>(stream);
}

[[noreturn]] void ThrowNoSource(const char* where) {
    throw exc::runtime_exc_t("There is no source file extent in %1", where);
}

boost::shared_ptr<pool::CObjPool<CDataBlock>> DataBlockPool() {
    boost::shared_ptr<pool::CObjPool<CDataBlock>> pool =
        pool::CPoolsMngr::GetInstancePtr()->GetDataBlockPool();
    if (!pool) throw exc::runtime_exc_t("nullptr");
    return pool;
}

}  // namespace

CDataBlock::CDataBlock() : m_lock(synch::CCriticalSection::Create()) {}

CDataBlock::~CDataBlock() {
    Reset();
}

data_block_ptr CDataBlock::Create(uint64_t originalSize, int8_t compression, const content_buf_ptr& content,
                                  const digest::digest_t& digest, const crypto::key_set_id_ptr& keySetId) {
    const auto init = [&](CDataBlock& block) {
        block.Init(originalSize, compression, content, digest, keySetId);
    };
    return data_block_ptr::Acquire(
        DataBlockPool(),
        [&] {
            auto block = std::make_unique<CDataBlock>();
            init(*block);
            return block;
        },
        init);
}

data_block_ptr CDataBlock::CreateFromSource(uint64_t originalSize,
                                            const boost::shared_ptr<ISourceFileExtent>& source,
                                            const digest::digest_t& digest,
                                            const crypto::key_set_id_ptr& keySetId) {
    data_block_ptr block = Create(originalSize, kUncompressed, content_buf_ptr(), digest, keySetId);
    block->m_source = source;
    return block;
}

void CDataBlock::Init(uint64_t originalSize, int8_t compression, const content_buf_ptr& content,
                      const digest::digest_t& digest, const crypto::key_set_id_ptr& keySetId) {
    if (keySetId && keySetId->IsNull())
        throw exc::runtime_exc_t("CDataBlock::Init(): KeySetId object is allocated, but null");
    Reset();
    m_originalSize = originalSize;
    if (content) {
        m_content = content;
        m_loaded = true;
        m_compression = compression;
    }
    m_digest = digest;
    m_keySetId = keySetId;
    m_source.reset();
}

void CDataBlock::Reset() noexcept {
    m_digest.FreeStorage();
    m_keySetId.reset();
    m_originalSize = 0;
    m_loaded = false;
    m_compression = kUncompressed;
    try {
        m_content.reset();
    } catch (const std::exception& e) {
        logging::LogError("CDataBlock: Failed to release the content buffer.", e);
    }
    m_source.reset();
}

void CDataBlock::Load() {
    if (m_loaded) return;
    if (!m_source) ThrowNoSource("Load");
    content_buf_ptr content = m_source->Load();
    const int8_t compression = m_source->GetCompression();
    m_content = std::move(content);
    m_compression = compression;
    m_loaded = true;
}

CContentBuf* CDataBlock::GetBuffer() {
    Load();
    return m_content.get();
}

const CContentBuf* CDataBlock::GetBuffer() const {
    const_cast<CDataBlock*>(this)->Load();
    return m_content.get();
}

content_buf_ptr CDataBlock::GetBufferPtr() {
    Load();
    return m_content;
}

content_buf_const_ptr CDataBlock::GetConstBufferPtr() const {
    const_cast<CDataBlock*>(this)->Load();
    return content_buf_const_ptr(m_content);
}

const digest::digest_t& CDataBlock::GetDigestRef() const {
    if (!m_digest.HasValue())
        throw exc::runtime_exc_t("There is no digest value associated with data-block.");
    return m_digest;
}

const crypto::CKeySetId& CDataBlock::GetKeySetIdRef() const {
    if (!m_keySetId) throw exc::runtime_exc_t("There is no key-set ID associated with data-block.");
    return *m_keySetId;
}

boost::shared_ptr<ISourceFileExtent> CDataBlock::GetContentSource() const {
    if (!m_source) throw exc::runtime_exc_t("Data block has no content source");
    return m_source;
}

ISyntheticExtentSource* CDataBlock::GetSyntheticExtentSource() const {
    try {
        if (!m_source) throw exc::runtime_exc_t("Data block is not synthetic");
        return m_source->GetSyntheticExtentSource();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve synthetic extent source for data block", e);
    }
}

boost::shared_ptr<ISyntheticExtentSource> CDataBlock::GetSyntheticExtentSourcePtr() const {
    try {
        if (!m_source) throw exc::runtime_exc_t("Data block is not synthetic");
        return m_source->GetSyntheticExtentSourcePtr();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve synthetic extent source for data block", e);
    }
}

int8_t CDataBlock::GetCompression() const {
    return GetCompressionImpl();
}

int8_t CDataBlock::GetCompressionImpl() const {
    if (m_loaded) return m_compression;
    if (m_source) return m_source->GetCompression();
    ThrowNoSource("GetCompressionImpl");
}

uint64_t CDataBlock::GetCompressedDataSize() const {
    if (m_loaded) return m_content ? m_content->GetSize() : 0;
    if (m_source) return m_source->GetCompressedDataSize();
    ThrowNoSource("GetCompressedDataSize");
}

bool CDataBlock::IsPlainData() const {
    if (IsEncrypted()) return false;
    if (m_source && !m_source->IsPlainMarked()) return false;
    return GetCompression() == kUncompressed;
}

void CDataBlock::CheckBufferCapacity(uint64_t limit) const {
    if (m_loaded && m_content) m_content->CheckLimit(limit);
}

bool CDataBlock::HasBufferCapacity(uint64_t limit) const {
    return m_loaded && m_content && m_content->CanHold(limit);
}

std::string CDataBlock::ToString() const {
    const std::string digest = m_digest.HasValue() ? m_digest.ToHexString() : "n/a";
    const std::string key = m_keySetId ? m_keySetId->ToString() : "n/a";
    const std::string compression = m_loaded ? std::to_string(static_cast<int>(m_compression)) : "unknown";
    const std::string size = m_loaded && m_content ? std::to_string(m_content->GetSize()) : "unknown";
    return FormatPlaceholders("original size: %1, digest: %2, key: %3, compression: %4, buffer size: %5",
                              {std::to_string(m_originalSize), digest, key, compression, size});
}

uint64_t CDataBlock::GetHeaderSize(const digest::digest_t& digest, const crypto::key_set_id_ptr& keySetId) {
    uint64_t size = kFixedHeaderSize;
    if (digest.HasValue()) size += 4 + digest.GetSize();
    if (keySetId) size += crypto::CKeySetId::GetSerializedSize();
    return size;
}

uint64_t CDataBlock::GetSerializedSize() const {
    return GetHeaderSize() + GetCompressedDataSize() + CContentBuf::kHeaderSize;
}

uint64_t CDataBlock::GetSerializedSize(const digest::digest_t& digest, const crypto::key_set_id_ptr& keySetId,
                                       uint64_t dataSize) {
    return GetHeaderSize(digest, keySetId) + dataSize + CContentBuf::kHeaderSize;
}

uint64_t CDataBlock::GetSerializedSize(uint64_t digestSize, uint64_t keySetIdSize, uint64_t dataSize) {
    return (digestSize != 0 ? digestSize + 20 : kFixedHeaderSize) + dataSize + CContentBuf::kHeaderSize +
           keySetIdSize;
}

uint32_t CDataBlock::GetDataSizeFromSerializedSize(const digest::digest_t& digest,
                                                   const crypto::key_set_id_ptr& keySetId,
                                                   uint32_t serializedSize) {
    const uint64_t header = GetHeaderSize(digest, keySetId);
    if (serializedSize < header)
        throw exc::runtime_exc_t(
            "Cannot calculate CDataBlock used size: serialized size [%1] cannot smaller than header size "
            "[%2]",
            serializedSize, header);
    return static_cast<uint32_t>(CContentBuf::GetUsedSize(serializedSize - header));
}

void CDataBlock::Serial(io_dev_t& stream) {
    // Everything the fixed-width fields cannot hold is refused before the first byte is written.
    if (m_originalSize > std::numeric_limits<uint32_t>::max())
        throw exc::runtime_exc_t(
            "CDataBlock::Serial(): Original size [%1] does not fit the 32-bit field of the binary form",
            m_originalSize);
    uint32_t digestHeader = 0;
    if (m_digest.HasValue()) {
        if (m_digest.GetType() > kMaxDigestType)
            throw exc::runtime_exc_t("CDataBlock::Serial(): Digest type value [%1] is too large",
                                     static_cast<unsigned>(m_digest.GetType()));
        digestHeader = util::checked_cast<uint16_t>(m_digest.GetSize()) |
                       (static_cast<uint32_t>(m_digest.GetType()) << kDigestTypeShift);
    }
    WriteU32(stream, static_cast<uint32_t>(m_originalSize));
    WriteU32(stream, static_cast<uint32_t>(static_cast<int32_t>(GetCompression())));
    WriteU32(stream, m_digest.HasValue() ? 1 : 0);
    if (m_digest.HasValue()) {
        WriteU32(stream, digestHeader);
        WriteExactlyTo(stream, m_digest.GetData(), m_digest.GetSize());
    }
    WriteU32(stream, m_keySetId ? 1 : 0);
    if (m_keySetId) m_keySetId->Serialize(stream);
    Load();
    if (!m_content) throw exc::runtime_exc_t("nullptr");
    m_content->Serialize(stream);
}

data_block_ptr CDataBlock::Unserialize(io_dev_t& stream) {
    try {
        const uint32_t originalSize = ReadU32(stream);
        const int8_t compression = static_cast<int8_t>(ReadU32(stream) & 0xFF);
        digest::digest_t digest;
        if (ReadU32(stream) != 0) {
            const uint32_t header = ReadU32(stream);
            const uint32_t length = header & kDigestLengthMask;
            // No writer makes more than 16 bits of length: a longer one is a corrupt form, refused
            // before anything is allocated for it.
            if (length > kMaxDigestLength)
                throw exc::runtime_exc_t("Digest length [%1] exceeds the limit [%2].", length,
                                         kMaxDigestLength);
            digest = digest::digest_t(length, static_cast<uint8_t>(header >> kDigestTypeShift));
            if (length != 0) ReadExactlyFrom(stream, digest.GetData(), length);
        }
        crypto::key_set_id_ptr keySetId;
        if (ReadU32(stream) != 0) keySetId = crypto::CKeySetId::Deserialize(stream);
        const content_buf_ptr content = CContentBuf::Deserialize(stream);
        return Create(originalSize, compression, content, digest, keySetId);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to unserialize data block.", e);
    }
}

}  // namespace io::block
