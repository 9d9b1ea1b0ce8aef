#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <vector>

namespace io::block {
class CPooledBuf;
}

namespace nfs {

// The contiguous bytes an XDR reader decodes. One thread at a time.
class IXDRReaderDataBlock {
public:
    virtual ~IXDRReaderDataBlock() = default;
    // The first byte; null when the block is empty.
    virtual void* GetData() = 0;
    virtual const void* GetData() const = 0;
    virtual size_t GetSize() const = 0;
    // Makes the block exactly that long.
    virtual void Resize(size_t size) = 0;
};

// Bytes of a vector of its own; grown with zero bytes.
class CXDRDataBlock : public IXDRReaderDataBlock {
public:
    CXDRDataBlock() = default;
    explicit CXDRDataBlock(std::vector<char>&& bytes) : m_bytes(std::move(bytes)) {}

    void* GetData() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    const void* GetData() const override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    size_t GetSize() const override { return m_bytes.size(); }
    void Resize(size_t size) override { m_bytes.resize(size); }

private:
    std::vector<char> m_bytes;
};

// Bytes of a buffer from the process-wide pool, for frames that come and go often.
class CXDRPooledDataBlock : public IXDRReaderDataBlock {
public:
    explicit CXDRPooledDataBlock(size_t size);

    void* GetData() override;
    const void* GetData() const override;
    size_t GetSize() const override;
    void Resize(size_t size) override;

private:
    boost::shared_ptr<io::block::CPooledBuf> m_buffer;
};

}  // namespace nfs
