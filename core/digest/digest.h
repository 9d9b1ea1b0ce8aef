#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace digest {

// Type codes of a digest value.
enum : uint8_t {
    kDigestMd5 = 0,
    kDigestBlake3_128 = 1,
    kDigestUuid = 2,
    kDigestSha256 = 3,
    kDigestEmpty = 15,
};

// A digest value: its bytes and an 8-bit type code. Up to 16 bytes are kept inside the value,
// longer ones on the heap. A plain value: copy freely; not shared between threads.
class digest_t {
public:
    static constexpr size_t kInlineSize = 16;

    digest_t() = default;
    // A value of `length` zero bytes.
    digest_t(size_t length, uint8_t type);
    // A value holding a copy of the bytes.
    digest_t(const void* data, size_t length, uint8_t type);
    digest_t(const digest_t& other);
    digest_t(digest_t&& other) noexcept;
    digest_t& operator=(const digest_t& other);
    digest_t& operator=(digest_t&& other) noexcept;
    ~digest_t() = default;

    // The bytes; null when the value holds none.
    uint8_t* GetData();
    const uint8_t* GetData() const;
    size_t GetSize() const { return m_size; }
    uint8_t GetType() const { return m_type; }
    bool HasValue() const { return m_size != 0; }

    // Makes the value empty (no bytes, type kDigestEmpty) and frees its storage.
    void FreeStorage();
    void Clear() { FreeStorage(); }

    // Two lower-case hexadecimal digits per byte; empty for an empty value.
    std::string ToHexString() const;

    bool operator==(const digest_t& other) const;

private:
    void Assign(const uint8_t* data, size_t length, uint8_t type);

    std::array<uint8_t, kInlineSize> m_inline{};
    std::unique_ptr<uint8_t[]> m_heap;
    size_t m_size = 0;
    uint8_t m_type = kDigestEmpty;
};

}  // namespace digest
