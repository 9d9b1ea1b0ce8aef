#include "bench/oplog_plugin_side.h"

namespace bench {

void document_counter_t::Feed(const uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        if (m_rest != 0) {
            const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(m_rest, size - at));
            m_rest -= take;
            at += take;
            continue;
        }
        m_length |= static_cast<uint32_t>(data[at++]) << (8 * m_lengthBytes);
        if (++m_lengthBytes < 4) continue;
        // A length below 5 cannot be a document; counting on would only hide the fault.
        m_rest = m_length >= 5 ? m_length - 4 : 0;
        ++m_documents;
        m_length = 0;
        m_lengthBytes = 0;
    }
}

}  // namespace bench
