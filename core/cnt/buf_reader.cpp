#include "core/cnt/buf_reader.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace cnt {

namespace {
std::atomic<max_data_size_source_t> g_maxDataSizeSource{nullptr};

constexpr const char* kInvalidBinaryLength = "Invalid length of the binary data '%1'.";
constexpr const char* kInvalidStringLength = "Invalid length of the string '%1'.";
constexpr const char* kBinaryContext = "Failed to extract binary content from buffer.";
constexpr uint32_t kLengthTimeLimit = 180;
constexpr uint32_t kBodyTimeLimit = 1800;
}  // namespace

void SetBufReaderMaxDataSizeSource(max_data_size_source_t source) noexcept {
    g_maxDataSizeSource.store(source, std::memory_order_release);
}

uint32_t GetBufReaderMaxDataSize() noexcept {
    const max_data_size_source_t source = g_maxDataSizeSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : kDefaultBufReaderMaxDataSize;
}

CBufReader::CBufReader() : m_maxDataSize(GetBufReaderMaxDataSize()) {}

CBufReader::CBufReader(const buffer_ptr& buffer)
    : m_maxDataSize(GetBufReaderMaxDataSize()), m_buffer(buffer) {}

CBufReader::CBufReader(const boost::shared_ptr<IBufferAllocator>& allocator)
    : m_maxDataSize(GetBufReaderMaxDataSize()), m_allocator(allocator) {}

void CBufReader::SetBuffer(const buffer_ptr& buffer) {
    m_buffer = buffer;
    m_position = 0;
}

uint64_t CBufReader::GetRemaining() const {
    if (!m_buffer || m_position >= m_buffer->size()) return 0;
    return m_buffer->size() - m_position;
}

const char* CBufReader::Take(uint64_t n) {
    if (!m_buffer) throw exc::runtime_exc_t("CBufReader buffer not initialized.");
    const uint64_t size = m_buffer->size();
    if (m_position > size || n > size - m_position)
        throw exc::runtime_exc_t(
            "Out of the buffer, buffer size '%1', struct size '%2', buffer pointer '%3'.", size, n,
            m_position);
    const char* at = m_buffer->data() + m_position;
    m_position += n;
    return at;
}

template <class T>
T CBufReader::TakeValue() {
    T value;
    std::memcpy(&value, Take(sizeof(T)), sizeof(T));
    return value;
}

uint32_t CBufReader::TakeLength(const char* invalidLengthFormat) {
    const uint32_t length = TakeValue<uint32_t>();
    if (length > m_maxDataSize) throw exc::runtime_exc_t(invalidLengthFormat, length);
    return length;
}

bool CBufReader::ExtractBool() {
    try {
        return TakeValue<uint8_t>() != 0;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to extract boolean value from buffer.", e);
    }
}

int32_t CBufReader::ExtractInt() {
    try {
        return TakeValue<int32_t>();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to extract integer value from buffer.", e);
    }
}

uint32_t CBufReader::ExtractUInt() {
    try {
        return TakeValue<uint32_t>();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to extract unsigned integer value from buffer.", e);
    }
}

int64_t CBufReader::ExtractInt64() {
    try {
        return TakeValue<int64_t>();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to extract integer value from buffer.", e);
    }
}

uint64_t CBufReader::ExtractUInt64() {
    try {
        return TakeValue<uint64_t>();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to extract unsigned integer value from buffer.", e);
    }
}

void CBufReader::ExtractBinary(array_t<char>& out) {
    try {
        const uint32_t length = TakeLength(kInvalidBinaryLength);
        const char* body = Take(length);
        out.assign(body, body + length);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(kBinaryContext, e);
    }
}

uint32_t CBufReader::ExtractBinary(void* destination, size_t capacity) {
    try {
        const uint32_t length = TakeLength(kInvalidBinaryLength);
        if (length > capacity)
            throw exc::runtime_exc_t("Binary data of %1 bytes does not fit into the destination of %2 bytes.",
                                     length, capacity);
        const char* body = Take(length);
        if (length != 0) std::memcpy(destination, body, length);
        return length;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(kBinaryContext, e);
    }
}

void CBufReader::ExtractBinary(const void*& data, uint64_t& size) {
    try {
        const uint32_t length = TakeLength(kInvalidBinaryLength);
        data = Take(length);
        size = length;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(kBinaryContext, e);
    }
}

std::string CBufReader::ExtractString() {
    try {
        const uint32_t length = TakeLength(kInvalidStringLength);
        const char* body = Take(length);
        // The text ends at a stored zero byte, as a zero-terminated text would.
        return std::string(body, strnlen(body, length));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to extract multi-byte string from buffer .", e);
    }
}

CBufReader::buffer_ptr CBufReader::ReadBufferPtr() {
    if (m_attachedIndex >= m_attached.size()) throw exc::runtime_exc_t("ReadBufferPtr: index out of range");
    return m_attached[m_attachedIndex++];
}

void CBufReader::ReadBuffers(IBufferSource& source, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        source.Read(&length, sizeof(length), kLengthTimeLimit);
        // The length comes from a peer: bound it before anything is allocated.
        if (length > m_maxDataSize) throw exc::runtime_exc_t(kInvalidBinaryLength, length);
        buffer_ptr buffer =
            m_allocator ? m_allocator->Allocate(length) : boost::make_shared<array_t<char>>(length);
        if (!buffer || buffer->size() < length)
            throw exc::runtime_exc_t(
                "CBufReader: Failed to read attached buffer: the allocator gave %1 bytes for %2.",
                buffer ? buffer->size() : 0, length);
        buffer->resize(length);
        if (length != 0) source.Read(buffer->data(), length, kBodyTimeLimit);
        m_attached.push_back(buffer);
    }
}

}  // namespace cnt
