/*
 * Collects log blocks in a vector under a mutex and hands them back as copies, so a caller can
 * keep reading while a log writes. The byte count changes together with the blocks, under the same
 * lock.
 */
#include "logging/receiver/memory_log_file.h"

#include "core/exc/not_impl_exc.h"

namespace logging::receiver {

void memory_log_file_t::Write(const std::string& block) {
    std::lock_guard lock(m_mutex);
    m_blocks.push_back(block);
    m_size += block.size();
}

std::uint64_t memory_log_file_t::GetSize() {
    std::lock_guard lock(m_mutex);
    return m_size;
}

void memory_log_file_t::Compress(const boost::shared_ptr<util::zip_writer_t>&) {
    throw exc::CNotImplExc("memory_log_file_t", "Compress");
}

std::vector<std::string> memory_log_file_t::GetBlocks() const {
    std::lock_guard lock(m_mutex);
    return m_blocks;
}

std::string memory_log_file_t::GetText() const {
    std::lock_guard lock(m_mutex);
    std::string text;
    text.reserve(m_size);
    for (const auto& block : m_blocks)
        text += block;
    return text;
}

// Takes no lock itself: GetText locks the non-recursive mutex, and the cutting works on its copy.
// "a\n\nb\n" gives "a", "" and "b"; the final line end adds no empty line.
std::vector<std::string> memory_log_file_t::GetLines() const {
    const std::string text = GetText();
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t end = text.find(m_eol, position);
        if (end == std::string::npos) {
            lines.push_back(text.substr(position));
            break;
        }
        lines.push_back(text.substr(position, end - position));
        position = end + m_eol.size();
    }
    return lines;
}

void memory_log_file_t::Clear() {
    std::lock_guard lock(m_mutex);
    m_blocks.clear();
    m_size = 0;
}

}  // namespace logging::receiver
