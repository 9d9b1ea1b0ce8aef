// Encryption, compression, digests and clones of data blocks, and the error-tolerant crypter that
// turns decryption failures into zeros when the process ignores rehydration errors.

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "io/blocks/data_block.h"
#include "io/blocks/rehydration_errors.h"
#include "logging/log_section.h"

namespace io::block {

namespace {

content_buf_ptr ZeroContent(size_t size) {
    content_buf_ptr zeros = CContentBuf::Create(size);
    if (!zeros) throw exc::runtime_exc_t("nullptr");
    if (size != 0) std::memset(zeros->GetData(), 0, size);
    return zeros;
}

void LogIgnoredDecryption(const std::exception& e) {
    logging::default_section.Error("Ignoring decrypting error, result buffer will be zeroed", e);
}

// Forwards to the crypter inside and turns its failures into zeros of the source's size, with one
// error in the log each.
class CTolvaneCrypter : public ICrypter {
public:
    explicit CTolvaneCrypter(boost::shared_ptr<ICrypter> inner) : m_inner(std::move(inner)) {}

    crypto::key_set_id_ptr GetKeySetId() override { return m_inner->GetKeySetId(); }

    content_buf_ptr Crypt(crypto::key_set_id_ptr sourceKeySetId, const CContentBuf* source) override {
        try {
            return m_inner->Crypt(sourceKeySetId, source);
        } catch (const std::exception& e) {
            LogIgnoredDecryption(e);
            return ZeroContent(source != nullptr ? source->GetSize() : 0);
        }
    }

    content_buf_ptr Crypt(crypto::key_set_id_ptr sourceKeySetId, const void* data, size_t size) override {
        try {
            return m_inner->Crypt(sourceKeySetId, data, size);
        } catch (const std::exception& e) {
            LogIgnoredDecryption(e);
            return ZeroContent(size);
        }
    }

    void Crypt(crypto::key_set_id_ptr sourceKeySetId, const buffers::IConstDataBuffer& source,
               IDataBufferFactory& output) override {
        try {
            m_inner->Crypt(sourceKeySetId, source, output);
        } catch (const std::exception& e) {
            LogIgnoredDecryption(e);
            buffers::IDataBuffer& result = output.Create(source.GetSize());
            if (result.GetSize() != 0) std::memset(result.GetData(), 0, result.GetSize());
        }
    }

private:
    boost::shared_ptr<ICrypter> m_inner;
};

std::string KeyText(const boost::shared_ptr<ICrypter>& crypter) {
    try {
        const crypto::key_set_id_ptr key = crypter ? crypter->GetKeySetId() : crypto::key_set_id_ptr();
        return key ? key->ToString() : "n/a";
    } catch (const std::exception&) {
        return "n/a";
    }
}

}  // namespace

void CDataBlock::WrapForTolerance(boost::shared_ptr<ICrypter>& crypter) const {
    if (!GetIgnoreRehydrationErrors() || !crypter || !IsEncrypted()) return;
    if (!crypto::CKeySetId::IsNull(crypter->GetKeySetId())) return;  // encrypting crypters fail loudly
    // One layer, however many blocks the caller passes the returned crypter on to.
    if (dynamic_cast<CTolvaneCrypter*>(crypter.get()) != nullptr) return;
    crypter = boost::make_shared<CTolvaneCrypter>(crypter);
}

void CDataBlock::InstallContent(content_buf_ptr content, int8_t compression) {
    m_content = std::move(content);
    m_compression = compression;
    m_loaded = true;
}

void CDataBlock::Crypt(boost::shared_ptr<ICrypter>& crypter) {
    try {
        WrapForTolerance(crypter);
        Load();
        content_buf_ptr result = crypter->Crypt(m_keySetId, m_content.get());
        // Checked before anything is installed: a refused crypter leaves the block as it was.
        crypto::key_set_id_ptr keySetId = crypter->GetKeySetId();
        if (keySetId && keySetId->IsNull())
            throw exc::runtime_exc_t("CDataBlock::Crypt(): KeySetId object is allocated, but null");
        InstallContent(std::move(result), GetCompression());
        m_keySetId = std::move(keySetId);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to crypt data block [%1]. Target key: [%2]", ToString(),
                              KeyText(crypter), e);
    }
}

void CDataBlock::Compress(const boost::shared_ptr<ICompressor>& compressor) {
    const int8_t target = compressor->GetTargetCompression();
    bool encrypted = false;
    try {
        if (target == GetCompression()) return;
        if (IsEncrypted()) {
            encrypted = true;
            throw exc::runtime_exc_t("Attempted to compress encrypted data-block.");
        }
        Load();
        InstallContent(compressor->Convert(GetCompression(), m_content.get()), target);
    } catch (const std::exception& e) {
        if (encrypted)
            exc::RethrowWithTrace("Failed to compress data block [%1]. Target compression: [%2]", ToString(),
                                  static_cast<int>(target), e);
        HandleCompressionFailure(compressor, e);
    }
}

void CDataBlock::HandleCompressionFailure(const boost::shared_ptr<ICompressor>& compressor,
                                          const std::exception& e) {
    const int target = compressor->GetTargetCompression();
    // Only compressed bytes that cannot be read back are forgiven; a failure to compress never is.
    if (!GetIgnoreRehydrationErrors() || GetCompression() == kUncompressed)
        exc::RethrowWithTrace("Failed to compress data block [%1]. Target compression: [%2]", ToString(),
                              target, e);
    logging::default_section.Error(
        FormatMessage(
            "Ignoring: Failed to compress data block [%1]. Target compression: [%2]. Result buffer will be "
            "zeroed",
            ToString(), target),
        e);
    content_buf_ptr zeros = CContentBuf::CreateDefault(m_originalSize);
    if (m_originalSize != 0) std::memset(zeros->GetData(), 0, m_originalSize);
    if (target != kUncompressed) zeros = compressor->Convert(kUncompressed, zeros.get());
    InstallContent(std::move(zeros), static_cast<int8_t>(target));
}

void CDataBlock::CalcDigest(const boost::shared_ptr<IDigestCalculator>& calculator,
                            boost::shared_ptr<ICrypter>& crypter) {
    try {
        WrapForTolerance(crypter);
        Load();
        content_buf_ptr plain = m_content;
        if (IsEncrypted()) {
            if (!crypter) throw exc::runtime_exc_t("Attempted to calc digest of encrypted data-block.");
            plain = crypter->Crypt(m_keySetId, m_content.get());
        }
        m_digest = calculator->Calculate(GetCompression(), plain.get());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to calculate digest for data block [%1].", ToString(), e);
    }
}

data_block_ptr CDataBlock::Clone(const boost::shared_ptr<IDigestCalculator>& calculator,
                                 const boost::shared_ptr<ICompressor>& compressor) {
    if (!compressor && (!calculator || HasDigest())) {
        if (m_content) return Create(m_originalSize, GetCompression(), m_content, m_digest, m_keySetId);
        return CreateFromSource(m_originalSize, GetContentSource(), m_digest, m_keySetId);
    }
    int8_t kind = GetCompression();
    content_buf_ptr copy = m_content;
    if (compressor && compressor->GetTargetCompression() != kind) {
        if (IsEncrypted())
            throw exc::runtime_exc_t("CDataBlock::Clone: unable to change compression: block is encrypted.");
        Load();
        copy = compressor->Convert(kind, m_content.get());
        kind = compressor->GetTargetCompression();
    }
    digest::digest_t digest = m_digest;
    if (!digest.HasValue() && calculator) {
        if (IsEncrypted())
            throw exc::runtime_exc_t("CDataBlock::Clone: unable to to calc digests: block is encrypted.");
        if (kind == kUncompressed) {
            if (!copy) {
                Load();
                digest = calculator->Calculate(kUncompressed, m_content.get());
            } else {
                digest = calculator->Calculate(kUncompressed, copy.get());
            }
        } else {
            Load();
            digest = calculator->Calculate(GetCompression(), m_content.get());
        }
    }
    if (copy) return Create(m_originalSize, kind, copy, digest, m_keySetId);
    if (!m_source) throw exc::runtime_exc_t("There is no source file extent in %1", "Clone");
    return CreateFromSource(m_originalSize, m_source, digest, m_keySetId);
}

bool CDataBlock::IsCryptoProcessingRequired(const crypto::CCryptoPolicy& policy) const {
    try {
        const crypto::ECryptoPolicy kind = policy.GetPolicy();
        switch (kind) {
            case crypto::enNoCryptoProcessing:
                return false;
            case crypto::enDecrypt:
                return IsEncrypted();
            case crypto::enCrypt:
                if (!IsEncrypted()) return true;
                return !crypto::CKeySetId::IsEqual(policy.GetRequiredTargetKeySetId(), m_keySetId);
        }
        throw exc::runtime_exc_t("Unexpected type of the specified crypto policy: '%1'.",
                                 crypto::CCryptoPolicy::PolicyToString(kind));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to check whether crypto processing is required for data block", e);
    }
}

}  // namespace io::block
