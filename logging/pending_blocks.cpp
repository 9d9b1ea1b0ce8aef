/*
 * Keeps the byte total and the dropped-line count in step with the queue; SetLimits and Push both
 * end in Enforce, so the bounds hold again when they return.
 */
#include "logging/pending_blocks.h"

#include <algorithm>

namespace logging {

void pending_blocks_t::SetLimits(std::size_t maxBlocks, std::size_t maxBytes) {
    m_maxBlocks = maxBlocks;
    m_maxBytes = maxBytes;
    Enforce();
}

void pending_blocks_t::Push(std::string block) {
    m_bytes += block.size();
    m_blocks.push_back(std::move(block));
    Enforce();
}

void pending_blocks_t::PopFront() {
    m_bytes -= m_blocks.front().size();
    m_blocks.pop_front();
}

void pending_blocks_t::DropOldest() {
    const std::string& oldest = m_blocks.front();
    m_droppedLines += static_cast<std::uint64_t>(std::count(oldest.begin(), oldest.end(), '\n'));
    PopFront();
}

void pending_blocks_t::Enforce() {
    // A block larger than the byte limit is dropped even when just pushed, hence the check for an
    // empty queue.
    while (!m_blocks.empty() && (m_blocks.size() > m_maxBlocks || m_bytes > m_maxBytes))
        DropOldest();
}

}  // namespace logging
