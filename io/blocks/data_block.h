#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "core/digest/digest.h"
#include "crypto/crypto_policy.h"
#include "crypto/key_set_id.h"
#include "io/blocks/block_processors.h"
#include "io/blocks/source_file_extent.h"
#include "io/buffers/content_buf.h"
#include "io/buffers/obj_pool.h"
#include "io/devices/io_dev.h"
#include "threads/synch/critical_section.h"

namespace io::block {

class CDataBlock;
using data_block_ptr = pool::CObjPoolPtr<CDataBlock>;

// One piece of backup content with what it takes to restore it: the size before compression, the
// compression kind of the bytes held (-1: none), an optional digest and, for encrypted bytes, the key
// set that encrypted them. The bytes are in a pooled content buffer (loaded) or still in a source
// file extent, which the block loads on first use.
//
// Blocks are pooled objects of the pools manager's data-block pool, handed out as data_block_ptr;
// the content buffer is shared between blocks, never copied, unless a transformation makes a new
// one. No lock of its own: threads that share a block take its critical section (GetLock).
//
// Binary form (all uint32 little-endian): original size, compression (sign-extended), digest flag,
// [digest header: length in bits 0-15, type in bits 30-31; digest bytes], key flag, [key-set id],
// then the content buffer's form (uint32 size, bytes).
class CDataBlock {
public:
    static constexpr int8_t kUncompressed = -1;
    static constexpr uint64_t kFixedHeaderSize = 16;

    CDataBlock();
    CDataBlock(const CDataBlock&) = delete;
    CDataBlock& operator=(const CDataBlock&) = delete;
    ~CDataBlock();

    // A block of the pool, initialised by Init.
    static data_block_ptr Create(uint64_t originalSize, int8_t compression, const content_buf_ptr& content,
                                 const digest::digest_t& digest, const crypto::key_set_id_ptr& keySetId);
    // A block whose bytes stay in the source until first use.
    static data_block_ptr CreateFromSource(uint64_t originalSize,
                                           const boost::shared_ptr<ISourceFileExtent>& source,
                                           const digest::digest_t& digest,
                                           const crypto::key_set_id_ptr& keySetId);

    // A pointer to the null identifier is refused before anything changes. A content pointer without
    // a buffer leaves the block unloaded (and the compression -1).
    void Init(uint64_t originalSize, int8_t compression, const content_buf_ptr& content,
              const digest::digest_t& digest, const crypto::key_set_id_ptr& keySetId);
    void Reset() noexcept;

    // Loads the bytes from the source unless they are in memory.
    void Load();
    CContentBuf* GetBuffer();
    const CContentBuf* GetBuffer() const;
    content_buf_ptr GetBufferPtr();
    content_buf_const_ptr GetConstBufferPtr() const;

    bool IsLoaded() const { return m_loaded; }
    uint64_t GetOriginalSize() const { return m_originalSize; }
    bool HasDigest() const { return m_digest.HasValue(); }
    digest::digest_t GetDigest() const { return m_digest; }
    const digest::digest_t& GetDigestRef() const;
    void ClearDigest() { m_digest.FreeStorage(); }
    bool IsEncrypted() const { return !crypto::CKeySetId::IsNull(m_keySetId); }
    crypto::key_set_id_ptr GetKeySetId() const { return m_keySetId; }
    const crypto::CKeySetId& GetKeySetIdRef() const;
    boost::shared_ptr<synch::CCriticalSection> GetLock() const { return m_lock; }

    bool HasContentSource() const { return static_cast<bool>(m_source); }
    boost::shared_ptr<ISourceFileExtent> GetContentSource() const;
    ISyntheticExtentSource* GetSyntheticExtentSource() const;
    boost::shared_ptr<ISyntheticExtentSource> GetSyntheticExtentSourcePtr() const;
    bool IsSourceMarked() const { return m_source && m_source->IsMarked(); }
    bool IsSourceUnmarked() const { return m_source && !m_source->IsMarked(); }
    int64_t GetSourceValue() const { return m_source ? m_source->GetValue() : 0; }

    int8_t GetCompression() const;
    uint64_t GetCompressedDataSize() const;
    bool IsPlainData() const;
    void CheckBufferCapacity(uint64_t limit) const;
    bool HasBufferCapacity(uint64_t limit) const;

    // "original size: ..., digest: ..., key: ..., compression: ..., buffer size: ..."; never loads.
    std::string ToString() const;

    // Loads a sourced block before its content is written. Sizes of 4 GiB or more and digests that
    // the header cannot describe are refused before anything is written.
    void Serial(io_dev_t& stream);
    static data_block_ptr Unserialize(io_dev_t& stream);
    uint64_t GetSerializedSize() const;
    uint64_t GetHeaderSize() const { return GetHeaderSize(m_digest, m_keySetId); }
    static uint64_t GetHeaderSize(const digest::digest_t& digest, const crypto::key_set_id_ptr& keySetId);
    static uint64_t GetSerializedSize(const digest::digest_t& digest, const crypto::key_set_id_ptr& keySetId,
                                      uint64_t dataSize);
    static uint64_t GetSerializedSize(uint64_t digestSize, uint64_t keySetIdSize, uint64_t dataSize);
    static uint32_t GetDataSizeFromSerializedSize(const digest::digest_t& digest,
                                                  const crypto::key_set_id_ptr& keySetId,
                                                  uint32_t serializedSize);

    // Processing. The crypter pointer may come back wrapped in an error-tolerant crypter (when the
    // process ignores rehydration errors and the crypter decrypts an encrypted block); keep using it.
    void Crypt(boost::shared_ptr<ICrypter>& crypter);
    void Compress(const boost::shared_ptr<ICompressor>& compressor);
    void CalcDigest(const boost::shared_ptr<IDigestCalculator>& calculator,
                    boost::shared_ptr<ICrypter>& crypter);
    data_block_ptr Clone(const boost::shared_ptr<IDigestCalculator>& calculator,
                         const boost::shared_ptr<ICompressor>& compressor);
    bool IsCryptoProcessingRequired(const crypto::CCryptoPolicy& policy) const;

private:
    int8_t GetCompressionImpl() const;
    void WrapForTolerance(boost::shared_ptr<ICrypter>& crypter) const;
    void HandleCompressionFailure(const boost::shared_ptr<ICompressor>& compressor, const std::exception& e);
    void InstallContent(content_buf_ptr content, int8_t compression);

    bool m_loaded = false;
    int8_t m_compression = kUncompressed;
    content_buf_ptr m_content;
    uint64_t m_originalSize = 0;
    digest::digest_t m_digest;
    crypto::key_set_id_ptr m_keySetId;
    boost::shared_ptr<synch::CCriticalSection> m_lock;
    boost::shared_ptr<ISourceFileExtent> m_source;
};

}  // namespace io::block

// A block that comes back to its pool drops its content at once; the next user runs Init.
template <>
struct pool::obj_pool_traits<io::block::CDataBlock> {
    static void OnPut(io::block::CDataBlock& block) noexcept { block.Reset(); }
};
