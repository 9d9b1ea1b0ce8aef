/*
 * Turns a queue of buffers into one continuous run of bytes for the reader. Pushed buffers go
 * straight into the queue. Read and Skip share one loop that keeps the buffer in progress and the
 * position inside it between calls. The queue and the device hold the same port, through which the
 * end of the data and failures travel.
 */
#include "io/buffers/buffer_queue_dev.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace buffers {

boost::shared_ptr<CBufferQueueDev> CBufferQueueDev::Create(
    const boost::shared_ptr<synch::i_completion_port>& port, size_t capacity) {
    return boost::make_shared<CBufferQueueDev>(port, capacity);
}

CBufferQueueDev::CBufferQueueDev(const boost::shared_ptr<synch::i_completion_port>& port, size_t capacity)
    : m_port(port), m_queue(port, capacity) {}

void CBufferQueueDev::Push(const buffer_ptr& buffer) {
    m_queue.Push(buffer);
}

size_t CBufferQueueDev::Consume(char* dst, size_t n, bool copy) {
    size_t done = 0;
    while (done < n) {
        // A used-up buffer is released before Pop, so its memory is not held while the reader
        // waits for the next one.
        if (!m_current || m_position >= m_current->GetSize()) {
            m_current.reset();
            m_position = 0;
            if (!m_queue.Pop(m_current)) break;  // the end of the data
            continue;                            // an empty buffer is passed over
        }
        // For "abc" and "defgh", a request for 4 bytes takes 3 from the first buffer and 1 from
        // the second, leaving m_position at 1.
        const size_t count = std::min(n - done, m_current->GetSize() - m_position);
        if (copy) std::memcpy(dst + done, static_cast<const char*>(m_current->GetData()) + m_position, count);
        m_position += count;
        done += count;
    }
    return done;
}

size_t CBufferQueueDev::Read(void* dst, size_t n) {
    return Consume(static_cast<char*>(dst), n, true);
}

size_t CBufferQueueDev::Skip(size_t n) {
    return Consume(nullptr, n, false);
}

size_t CBufferQueueDev::Write(const void*, size_t) {
    throw exc::runtime_exc_t("Not supported.");
}

void CBufferQueueDev::Finish() {
    try {
        m_queue.WaitUntilEmpty(m_finishLimit);
    } catch (const std::exception& e) {
        // The port gets the failure before the rethrow adds its trace, so it stores the bare text.
        if (!m_port->IsCompleted()) m_port->SetFailed(e);
        exc::RethrowWithTrace("Cannot finish buffer queue", e);
    }
}

}  // namespace buffers
