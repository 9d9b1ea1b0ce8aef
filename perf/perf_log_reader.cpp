#include "perf/perf_log_reader.h"

#include "core/exc/rethrow.h"

namespace perf {

CPerfLogReader::CPerfLogReader(const std::string& path) : m_device(OpenPerfLogFile(path)), m_path(path) {
    ReadNext();
}

CPerfLogReader::CPerfLogReader(std::shared_ptr<IPerfLogDevice> device) : m_device(std::move(device)) {
    ReadNext();
}

bool CPerfLogReader::ReadNext() {
    SPerfRecordHeader header;
    std::shared_ptr<CPerfEventData::buffer_t> data;
    bool whole = false;
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t position = m_device->Seek(0, 1);
        // The size is asked again only where the known one would end the log: asking for every
        // record would cost a system call each.
        if (position >= m_knownSize) m_knownSize = m_device->GetSize();
        if (position < m_knownSize) {
            unsigned char raw[kPerfRecordHeaderSize];
            if (m_device->Read(raw, sizeof(raw)) == sizeof(raw)) {
                header = LoadPerfRecordHeader(raw);
                // The size comes from the file: a record that claims more than is left is torn,
                // and nothing is allocated for it.
                const uint64_t end = position + kPerfRecordHeaderSize + header.dataSize;
                if (end > m_knownSize) m_knownSize = m_device->GetSize();
                if (end <= m_knownSize) {
                    data = std::make_shared<CPerfEventData::buffer_t>(header.dataSize);
                    whole = m_device->Read(data->data(), data->size()) == data->size();
                }
            }
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse perf. log. Log path: \"%1\". ", m_path, e);
    }
    if (whole) {
        m_current = std::make_shared<CPerfEventData>(header, std::move(data));
    } else {
        m_current.reset();
    }
    return whole;
}

bool CPerfLogReader::Rewind() {
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_device->Seek(0, 0);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse perf. log. Log path: \"%1\". ", m_path, e);
    }
    return ReadNext();
}

std::shared_ptr<CPerfEvent> CPerfLogReader::GetCurrentEvent() const {
    if (!m_current) return nullptr;
    return std::make_shared<CPerfEvent>(m_current->GetHeader(), m_current->GetData(),
                                        m_current->GetDataSize());
}

uint64_t CPerfLogReader::GetSize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_knownSize = m_device->GetSize();
    return m_knownSize;
}

uint64_t CPerfLogReader::GetPosition() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device->Seek(0, 1);
}

}  // namespace perf
