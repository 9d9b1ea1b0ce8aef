#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>

#include "io/buffers/bufs_pool.h"
#include "io/buffers/data_buffer.h"
#include "io/devices/mem_dev.h"
#include "io/devices/mem_stream.h"

namespace io::block {

// A data buffer whose storage is a block of a buffer pool: it grows by taking a larger block and
// copying, and gives its storage back when it is the storage's last holder. Copies share the storage
// until either of them is resized (copy-on-resize). One thread at a time (the buffer carries no
// lock; its only-holder test reads the storage's use count).
class CPooledBuf : public buffers::IDataBuffer {
public:
    static constexpr double kDefaultGrowFactor = 2.0;

    // An empty array of its own (not from a pool) and the process-wide pool for later growth.
    CPooledBuf();
    // Storage from the pool's Get (size), which may be larger than size.
    CPooledBuf(size_t size, const boost::shared_ptr<bufs_pool_t>& pool);
    // Shares the other's storage and pool.
    CPooledBuf(const CPooledBuf& other);
    // Gives its own storage back when it was the only holder, then shares the other's storage and
    // pool; the grow factor stays this buffer's own.
    CPooledBuf& operator=(const CPooledBuf& other);
    ~CPooledBuf() override;

    static boost::shared_ptr<CPooledBuf> Create(size_t size, const boost::shared_ptr<bufs_pool_t>& pool);
    static block_t AllocateStorage(size_t size, const boost::shared_ptr<bufs_pool_t>& pool);

    // The storage's first byte; null when the storage holds no bytes (whatever the size in use).
    const void* GetData() const override;
    void* GetData() override;
    size_t GetSize() const override { return m_size; }
    // In place when this buffer alone holds a storage large enough; otherwise into a block of
    // GetNewCapacity (n) bytes, carrying the bytes in use that the new size keeps.
    void Resize(size_t n) override;

    boost::shared_ptr<bufs_pool_t> GetPool() const { return m_pool; }
    void SetGrowFactor(double factor) { m_growFactor = factor; }
    // The larger of required and the storage's size times the grow factor.
    size_t GetNewCapacity(size_t required) const;

private:
    bool IsOnlyHolder() const { return m_storage.use_count() == 1; }
    void GiveBackIfOnlyHolder();

    block_t m_storage;
    boost::shared_ptr<bufs_pool_t> m_pool;  // never null
    size_t m_size = 0;
    double m_growFactor = kDefaultGrowFactor;
};

}  // namespace io::block

namespace io {
// Memory devices and streams whose bytes live in pooled blocks.
using pooled_mem_dev_t = mem_dev_tt<block::CPooledBuf>;
using pooled_mem_stream_t = mem_stream_tt<block::CPooledBuf>;
}  // namespace io
