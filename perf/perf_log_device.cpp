/*
 * Serves the log reader's small sequential reads from memory and goes to the file only when the
 * wanted position lies outside the buffered range. Seeking merely changes a number; the file's own
 * offset is set just before each actual read. The logical position, the buffer's start and its
 * fill must therefore stay consistent with one another, while the file's offset may be anywhere
 * between calls.
 */
#include "perf/perf_log_device.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "posix/files/posix_file.h"

namespace perf {

namespace {

constexpr size_t kReadBuffer = 1 << 20;

// The buffer holds the file's bytes [m_bufferStart, m_bufferStart + m_bufferFill); the logical
// position is m_position. The file's own offset is wherever the last refill left it.
class CBufferedLogFile : public IPerfLogDevice {
public:
    explicit CBufferedLogFile(posix::posix_file_ptr_t file)
        : m_file(std::move(file)), m_buffer(kReadBuffer) {}

    size_t Read(void* buffer, size_t size) override {
        auto* out = static_cast<unsigned char*>(buffer);
        size_t done = 0;
        while (done < size) {
            // The fill starts at 0, so the first read always lands here. With bytes 0 to 1,048,575
            // buffered, position 1,048,576 is already outside.
            if (m_position < m_bufferStart || m_position >= m_bufferStart + m_bufferFill) {
                // Large reads skip the buffer; small ones refill it from the position.
                if (size - done >= m_buffer.size()) {
                    // The direct read leaves the buffer and its range untouched, so seeking back
                    // into that range still finds valid bytes.
                    m_file->SetPosition(static_cast<int64_t>(m_position));
                    const size_t n = m_file->Read(out + done, size - done);
                    m_position += n;
                    done += n;
                    break;
                }
                // An empty refill means the end of the file; the bytes copied so far are returned
                // as a short count.
                if (!Refill()) break;
            }
            const size_t offset = static_cast<size_t>(m_position - m_bufferStart);
            const size_t n = std::min(size - done, m_bufferFill - offset);
            std::memcpy(out + done, m_buffer.data() + offset, n);
            m_position += n;
            done += n;
        }
        return done;
    }

    // Touches neither the file's offset nor the buffer. For a 100-byte file, offset -20 with
    // origin 2 gives 80.
    uint64_t Seek(int64_t offset, int origin) override {
        int64_t base = 0;
        if (origin == 1) {
            base = static_cast<int64_t>(m_position);
        } else if (origin == 2) {
            base = static_cast<int64_t>(GetSize());
        } else if (origin != 0) {
            throw exc::runtime_exc_t(
                FormatMessage("Invalid move method: [%1]. File path: [%2].", origin, m_file->GetPath()));
        }
        const int64_t target = base + offset;
        // Only a position before the start is refused. One past the end is accepted, and the next
        // read there returns 0.
        if (target < 0)
            throw exc::runtime_exc_t(
                FormatMessage("Invalid seek before the start of the file [%1].", m_file->GetPath()));
        m_position = static_cast<uint64_t>(target);
        return m_position;
    }

    uint64_t GetSize() override { return m_file->GetSize(); }

private:
    bool Refill() {
        m_file->SetPosition(static_cast<int64_t>(m_position));
        m_bufferStart = m_position;
        m_bufferFill = m_file->Read(m_buffer.data(), m_buffer.size());
        return m_bufferFill != 0;
    }

    posix::posix_file_ptr_t m_file;
    std::vector<unsigned char> m_buffer;
    uint64_t m_bufferStart = 0;
    size_t m_bufferFill = 0;
    uint64_t m_position = 0;
};

}  // namespace

std::shared_ptr<IPerfLogDevice> OpenPerfLogFile(const std::string& path) {
    posix::SFileOpenParams params;
    params.disposition = posix::SFileOpenParams::kOpenExisting;
    params.access = posix::SFileOpenParams::kAccessRead;
    params.flags = posix::SFileOpenParams::kNoPerfEvents;
    return std::make_shared<CBufferedLogFile>(posix::posix_file_t::OpenFile(util::str_t(path), params));
}

}  // namespace perf
