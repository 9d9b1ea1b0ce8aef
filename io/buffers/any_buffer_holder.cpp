/*
 * Builds holders in three ways and hands their bytes out again. Each factory parks the owner of
 * the memory in a type-erased member and keeps a raw pointer and a length beside it, so reading
 * the bytes never needs to know the owner's type. Only the aligned form can be recovered by type.
 * A null pointer or a zero length counts as never filled, and the getters throw on it.
 */
#include "io/buffers/any_buffer_holder.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace buffers {

CAnyBufferHolder::ptr_t CAnyBufferHolder::Create(const void* src, size_t size) {
    auto holder = boost::make_shared<CAnyBufferHolder>();
    io::block::content_buf_ptr buffer = io::block::CContentBuf::Create(size);
    // The address is taken before the buffer is moved into m_content, because the moved-from
    // pointer can no longer supply it.
    char* data = static_cast<char*>(buffer->GetData());
    if (size != 0) std::memcpy(data, src, size);
    holder->m_content = std::move(buffer);
    holder->m_data = data;
    holder->m_size = size;
    return holder;
}

CAnyBufferHolder::ptr_t CAnyBufferHolder::CreateShared(const io::block::content_buf_const_ptr& buffer,
                                                       size_t size) {
    auto holder = boost::make_shared<CAnyBufferHolder>();
    holder->m_content = buffer;
    holder->m_data = const_cast<char*>(static_cast<const char*>(buffer->GetData()));
    holder->m_size = size;
    return holder;
}

CAnyBufferHolder::ptr_t CAnyBufferHolder::CreateAligned(size_t length, uint64_t offset,
                                                        const filesys::CAlignedBounceBuffer& prototype) {
    auto holder = boost::make_shared<CAnyBufferHolder>();
    SAlignedData aligned{
        {}, filesys::CAlignedBounceBuffer(prototype.GetAlignment(), prototype.GetAlignAddress())};
    aligned.buffer.Prepare(offset, length, aligned.range);
    // m_data points into the bounce block, so moving aligned into m_content must leave that block
    // at the same address.
    holder->m_data = aligned.range.buffer;
    holder->m_size = static_cast<size_t>(aligned.range.length);
    holder->m_content = std::move(aligned);
    return holder;
}

char* CAnyBufferHolder::GetData() const {
    if (m_data == nullptr) throw exc::runtime_exc_t("CAnyBufferHolder::GetData: uninitialized");
    return m_data;
}

size_t CAnyBufferHolder::GetSize() const {
    if (m_size == 0) throw exc::runtime_exc_t("CAnyBufferHolder::GetSize: uninitialized");
    return m_size;
}

SAlignedData* CAnyBufferHolder::GetAlignedBlock() {
    try {
        // The reference form of any_cast throws when another type is held. The returned pointer
        // leads into m_content and is valid only while the holder lives.
        return &boost::any_cast<SAlignedData&>(m_content);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CAnyBufferHolder::GetAlignedBlock: failed to get aligned block", e);
    }
}

}  // namespace buffers
