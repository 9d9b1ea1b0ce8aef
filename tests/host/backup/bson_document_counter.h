#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace testhost {

// Counts the BSON documents of a byte stream that arrives in pieces of any size, by their length
// prefixes, and tells whether the stream stands at a document boundary. Used on one thread.
class bson_document_counter_t {
public:
    // Throws std::runtime_error on a length prefix no BSON document can have.
    void Feed(const char* data, size_t size);
    bool AtBoundary() const { return m_headerBytes == 0 && m_remaining == 0; }
    uint64_t Documents() const { return m_documents; }

private:
    std::array<unsigned char, 4> m_header{};
    size_t m_headerBytes = 0;  // bytes of the current length prefix seen so far
    uint64_t m_remaining = 0;  // bytes of the current document after its prefix still to come
    uint64_t m_documents = 0;
};

}  // namespace testhost
