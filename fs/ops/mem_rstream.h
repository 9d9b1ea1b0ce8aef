#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <string>

#include "core/cnt/array.h"
#include "fs/ops/file_rstream.h"
#include "threads/synch/stack_lock.h"

namespace fslib {

// A read stream over bytes held in memory, shared with whoever made them: its size is the array's
// current length, read on every call, and reads copy from the position on. One thread at a time;
// when the bytes are shared with a writer on another thread, the lock handed over with them is taken
// (shared) for every look at them.
class mem_rstream_t : public file_rstream_t {
public:
    using content_ptr_t = boost::shared_ptr<cnt::array_t<char>>;

    // An empty content pointer reads as an empty file.
    mem_rstream_t(const std::string& path, const content_ptr_t& content);
    // The same over bytes that others change under lock.
    mem_rstream_t(const std::string& path, const content_ptr_t& content,
                  const boost::shared_ptr<synch::stack_shared_mutex_t>& lock);

    std::string GetPath() override { return m_path; }
    stream_size_t GetFileSize() override;
    // "mem_rstream_t::SeekTo is not implemented."
    void SeekTo(stream_size_t offset) override;
    // 0 at or past the end.
    size_t Read(void* buffer, size_t count) override;
    void FinishRead() override {}

private:
    std::string m_path;
    content_ptr_t m_content;
    boost::shared_ptr<synch::stack_shared_mutex_t> m_lock;  // may be empty
    stream_size_t m_position = 0;
};

}  // namespace fslib
