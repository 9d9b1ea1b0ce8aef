#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "io/buffers/content_buf.h"

namespace io::block {

// What a synthetic extent source is belongs to its implementers; data blocks only pass it on.
class ISyntheticExtentSource {
public:
    virtual ~ISyntheticExtentSource() = default;
};

// Stored bytes that a data block loads on first use: the extent of a source file. Implemented by
// the storage back-ends; a data block calls it on the thread that uses the block.
class ISourceFileExtent {
public:
    virtual ~ISourceFileExtent() = default;
    // A content buffer holding the stored bytes.
    virtual content_buf_ptr Load() = 0;
    // The compression kind of the stored bytes (-1: none).
    virtual int8_t GetCompression() = 0;
    virtual uint64_t GetCompressedDataSize() = 0;
    virtual bool IsMarked() = 0;
    virtual ISyntheticExtentSource* GetSyntheticExtentSource() = 0;
    virtual boost::shared_ptr<ISyntheticExtentSource> GetSyntheticExtentSourcePtr() = 0;
    virtual int64_t GetValue() = 0;
    virtual bool IsPlainMarked() { return IsMarked(); }
};

}  // namespace io::block
