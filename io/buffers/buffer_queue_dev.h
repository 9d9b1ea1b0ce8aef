#pragma once

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstddef>

#include "io/buffers/data_buffer.h"
#include "io/devices/seekable_io_dev.h"
#include "threads/synch/abortable_queue.h"
#include "threads/synch/completion_port.h"

namespace buffers {

// Carries whole buffers from a writing thread to a reading thread, which sees their bytes as one
// readable device. The writer pushes (waiting while capacity buffers are queued) and completes the
// shared port when done; the reader blocks until data arrives and sees the end once the port has
// completed and the queue is drained. A failure stored in the port makes pushes throw it and the
// reader throw it once the queue is empty.
//
// Threads: any number of pushers (Push, Finish); one reader (Read, Skip), which alone touches
// m_current and m_position. The queue guards itself.
class CBufferQueueDev : public io::seekable_io_dev_t {
public:
    using buffer_ptr = boost::shared_ptr<IConstDataBuffer>;

    static boost::shared_ptr<CBufferQueueDev> Create(const boost::shared_ptr<synch::i_completion_port>& port,
                                                     size_t capacity);
    CBufferQueueDev(const boost::shared_ptr<synch::i_completion_port>& port, size_t capacity);

    void Push(const buffer_ptr& buffer);
    // n bytes, or fewer only at the end of the data.
    size_t Read(void* dst, size_t n) override;
    size_t Skip(size_t n) override;
    // "Not supported.": the writer pushes buffers.
    size_t Write(const void* src, size_t n) override;

    // Waits until the reader has taken every queued buffer. A failure (the port's, or "Queue is not
    // empty after waiting." when the limit passes) is stored in the port unless it has completed, so
    // that the reader stops too, and rethrown with "Cannot finish buffer queue".
    void Finish();
    // How long Finish waits: an hour unless a test sets a shorter limit before calling it.
    void SetFinishTimeLimit(std::chrono::milliseconds limit) { m_finishLimit = limit; }

private:
    // Copies to dst (copy set) or passes over up to n bytes.
    size_t Consume(char* dst, size_t n, bool copy);

    boost::shared_ptr<synch::i_completion_port> m_port;
    synch::abortable_queue_t<IConstDataBuffer> m_queue;
    buffer_ptr m_current;
    size_t m_position = 0;
    std::chrono::milliseconds m_finishLimit{std::chrono::hours(1)};
};

}  // namespace buffers
