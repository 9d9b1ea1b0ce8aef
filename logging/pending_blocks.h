#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace logging {

// The blocks a log keeps while it has no receiver, oldest first, bounded by a count and a byte
// total: at the bound the oldest blocks are dropped and their lines counted, so a process whose
// log never gets a destination does not grow without end.
//
// Not thread-safe: the owning log guards it with its mutex.
class pending_blocks_t {
public:
    static constexpr std::size_t kDefaultMaxBlocks = 10000;
    static constexpr std::size_t kDefaultMaxBytes = 4 * 1024 * 1024;

    void SetLimits(std::size_t maxBlocks, std::size_t maxBytes);
    std::size_t GetMaxBlocks() const { return m_maxBlocks; }
    std::size_t GetMaxBytes() const { return m_maxBytes; }

    // Appends a block (laid out with "\n" line ends), then drops the oldest beyond the bound.
    void Push(std::string block);

    bool Empty() const { return m_blocks.empty(); }
    std::size_t Count() const { return m_blocks.size(); }
    std::size_t Bytes() const { return m_bytes; }
    const std::string& Front() const { return m_blocks.front(); }
    void PopFront();

    // Lines dropped at the bound since the last ClearDropped.
    std::uint64_t GetDroppedLines() const { return m_droppedLines; }
    void ClearDropped() { m_droppedLines = 0; }

private:
    void DropOldest();
    void Enforce();

    std::deque<std::string> m_blocks;
    std::size_t m_bytes = 0;
    std::size_t m_maxBlocks = kDefaultMaxBlocks;
    std::size_t m_maxBytes = kDefaultMaxBytes;
    std::uint64_t m_droppedLines = 0;
};

}  // namespace logging
