#pragma once

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>

#include "io/buffers/aligned_bounce_buffer.h"
#include "io/buffers/content_buf.h"

namespace buffers {

// An aligned bounce block with the range it covers; lives only inside a holder's content.
struct SAlignedData {
    filesys::SAlignedRange range;
    filesys::CAlignedBounceBuffer buffer;
};

// The bytes of an asynchronous write and whatever owns them, kept alive while the write is in
// flight: a copy of the caller's bytes in a pooled content buffer, a shared read-only content
// buffer, or an aligned bounce block. Filled once by its creator and afterwards only read, from any
// thread; releasing the last pointer on any thread releases the owner.
class CAnyBufferHolder {
public:
    using ptr_t = boost::shared_ptr<CAnyBufferHolder>;

    // A copy of size bytes from src in a content buffer (page policy, data aligned to 4096).
    static ptr_t Create(const void* src, size_t size);
    // Shares buffer; size is taken as given. An empty pointer fails.
    static ptr_t CreateShared(const io::block::content_buf_const_ptr& buffer, size_t size);
    // A bounce block of its own with the prototype's alignment and address flag (the prototype's
    // block is not shared), covering (offset, length) widened to the alignment: the data is the
    // aligned range and the size its aligned length.
    static ptr_t CreateAligned(size_t length, uint64_t offset,
                               const filesys::CAlignedBounceBuffer& prototype);

    char* GetData() const;
    size_t GetSize() const;
    // The aligned block of a holder made by CreateAligned; any other fails.
    SAlignedData* GetAlignedBlock();

private:
    boost::any m_content;
    char* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace buffers
