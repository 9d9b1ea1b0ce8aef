#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>

#include "core/digest/digest.h"
#include "crypto/key_set_id.h"
#include "io/buffers/content_buf.h"
#include "io/buffers/data_buffer.h"

// The engines that data blocks are handed to for encryption, compression and digests. Their
// implementations come with the crypto and compression code; a block depends only on these calls.
namespace io {

// Provides the writable buffer of a result of the given size.
class IDataBufferFactory {
public:
    virtual buffers::IDataBuffer& Create(size_t size) = 0;

protected:
    ~IDataBufferFactory() = default;
};

// Turns bytes encrypted with a source key set (plain when it is null) into bytes encrypted for its
// own key set (plain when that is null or the null identifier: the crypter decrypts).
class ICrypter {
public:
    virtual ~ICrypter() = default;
    virtual crypto::key_set_id_ptr GetKeySetId() = 0;
    virtual block::content_buf_ptr Crypt(crypto::key_set_id_ptr sourceKeySetId,
                                         const block::CContentBuf* source) = 0;
    virtual block::content_buf_ptr Crypt(crypto::key_set_id_ptr sourceKeySetId, const void* data,
                                         size_t size) = 0;
    virtual void Crypt(crypto::key_set_id_ptr sourceKeySetId, const buffers::IConstDataBuffer& source,
                       IDataBufferFactory& output) = 0;
};

// Converts bytes of one compression kind into its target kind (-1: it decompresses).
class ICompressor {
public:
    virtual ~ICompressor() = default;
    virtual int8_t GetTargetCompression() = 0;
    virtual block::content_buf_ptr Convert(int8_t sourceCompression, const block::CContentBuf* source) = 0;
};

// The digest of the data whose bytes, in the given compression kind, are in the content.
class IDigestCalculator {
public:
    virtual ~IDigestCalculator() = default;
    virtual digest::digest_t Calculate(int8_t compression, const block::CContentBuf* content) = 0;
};

}  // namespace io
