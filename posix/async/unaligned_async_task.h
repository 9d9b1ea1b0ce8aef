#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>

#include "io/buffers/aligned_bounce_buffer.h"
#include "io/devices/io_async_task.h"

namespace io::async {

// Serves a read whose offset, length or buffer misses the direct-I/O alignment: it covers the
// request with the smallest aligned range, reads that into a bounce block of its own, and on
// completion copies the wanted bytes to the caller's buffer and tells the caller's task how many
// arrived. Submitted as the completion task of the aligned read (GetAlignedRange). Told once, on the
// completing thread; the caller keeps its buffer alive until its own task has been told.
class CUnalignedAsyncTask : public io_async_task_t {
public:
    CUnalignedAsyncTask(uint64_t offset, uint64_t size, void* userBuffer,
                        const boost::shared_ptr<io_async_task_t>& inner,
                        const filesys::CAlignedBounceBuffer& aligner);

    const filesys::SAlignedRange& GetAlignedRange() const { return m_range; }
    void Complete(uint64_t bytesRead) override;
    void Failed(const std::exception& e) override;

    struct copy_plan_t {
        uint64_t length;  // wanted bytes that arrived
        uint64_t end;     // end of the wanted bytes inside the aligned range
    };
    // How many wanted bytes arrive when the aligned read delivers bytesRead (no side effect).
    static copy_plan_t PlanCopy(uint64_t head, uint64_t size, uint64_t bytesRead);

private:
    uint64_t m_offset;
    uint64_t m_size;
    void* m_userBuffer;
    filesys::SAlignedRange m_range;
    filesys::CAlignedBounceBuffer m_bounce;
    boost::shared_ptr<io_async_task_t> m_inner;
};

}  // namespace io::async
