#include "fs/ops/mem_rstream.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <mutex>

#include "core/exc/runtime_exc.h"

namespace fslib {

mem_rstream_t::mem_rstream_t(const std::string& path, const content_ptr_t& content)
    : m_path(path), m_content(content ? content : boost::make_shared<cnt::array_t<char>>()) {}

mem_rstream_t::mem_rstream_t(const std::string& path, const content_ptr_t& content,
                             const boost::shared_ptr<synch::stack_shared_mutex_t>& lock)
    : mem_rstream_t(path, content) {
    m_lock = lock;
}

stream_size_t mem_rstream_t::GetFileSize() {
    std::shared_lock<synch::stack_shared_mutex_t> lock;
    if (m_lock) lock = std::shared_lock(*m_lock);
    return m_content->size();
}

void mem_rstream_t::SeekTo(stream_size_t /*offset*/) {
    throw exc::runtime_exc_t("mem_rstream_t::SeekTo is not implemented.");
}

size_t mem_rstream_t::Read(void* buffer, size_t count) {
    std::shared_lock<synch::stack_shared_mutex_t> lock;
    if (m_lock) lock = std::shared_lock(*m_lock);
    const size_t size = m_content->size();
    if (m_position >= size) return 0;
    const size_t n = std::min<size_t>(count, size - m_position);
    std::memcpy(buffer, m_content->data() + m_position, n);
    m_position += n;
    return n;
}

}  // namespace fslib
