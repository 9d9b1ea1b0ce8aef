#include "tests/host/backup/bson_document_counter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/util/little_endian.h"

namespace testhost {

void bson_document_counter_t::Feed(const char* data, size_t size) {
    while (size > 0) {
        if (m_remaining > 0) {
            const size_t skip = static_cast<size_t>(std::min<uint64_t>(m_remaining, size));
            m_remaining -= skip;
            data += skip;
            size -= skip;
            continue;
        }
        m_header[m_headerBytes++] = static_cast<unsigned char>(*data++);
        --size;
        if (m_headerBytes < m_header.size()) continue;
        m_headerBytes = 0;
        const int32_t length = static_cast<int32_t>(util::ReadLittleEndian32(m_header.data()));
        // The smallest document is the length and the terminating zero.
        if (length < 5)
            throw std::runtime_error("a BSON document with the length " + std::to_string(length) + " after " +
                                     std::to_string(m_documents) + " documents");
        m_remaining = static_cast<uint64_t>(length) - 4;
        ++m_documents;
    }
}

}  // namespace testhost
