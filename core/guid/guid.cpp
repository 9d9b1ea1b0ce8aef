#include "core/guid/guid.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/exc/runtime_exc_with_stack.h"

namespace guid {

namespace {

// The byte positions that swap between text order and Microsoft order (the mapping is its own
// inverse).
constexpr std::array<size_t, 16> kMsOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

guid_t::bytes_t Reorder(const uint8_t* source) {
    guid_t::bytes_t result;
    for (size_t i = 0; i < 16; ++i)
        result[i] = source[kMsOrder[i]];
    return result;
}

}  // namespace

guid_t::guid_t(uint32_t data1, uint16_t data2, uint16_t data3, const std::array<uint8_t, 8>& data4) {
    m_bytes[0] = static_cast<uint8_t>(data1 >> 24);
    m_bytes[1] = static_cast<uint8_t>(data1 >> 16);
    m_bytes[2] = static_cast<uint8_t>(data1 >> 8);
    m_bytes[3] = static_cast<uint8_t>(data1);
    m_bytes[4] = static_cast<uint8_t>(data2 >> 8);
    m_bytes[5] = static_cast<uint8_t>(data2);
    m_bytes[6] = static_cast<uint8_t>(data3 >> 8);
    m_bytes[7] = static_cast<uint8_t>(data3);
    std::copy(data4.begin(), data4.end(), m_bytes.begin() + 8);
}

guid_t guid_t::Create() {
    guid_t value;
    value.Generate();
    return value;
}

void guid_t::Generate() {
    try {
        uuid_t generated;
        uuid_generate(generated);
        std::memcpy(m_bytes.data(), generated, 16);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create GUID.", e);
    }
}

guid_t guid_t::Parse(std::string_view text) {
    try {
        std::string_view inner = text;
        if (inner.size() == 38 && inner.front() == '{' && inner.back() == '}') inner = inner.substr(1, 36);
        uuid_t parsed;
        // uuid_parse reads a NUL-terminated text of exactly 36 characters.
        const std::string copy(inner);
        if (inner.size() != 36 || copy.find('\0') != std::string::npos ||
            uuid_parse(copy.c_str(), parsed) != 0)
            throw exc::CRuntimeExcWithStack("Failed to convert [%1] to UUID.", text);
        guid_t value;
        std::memcpy(value.m_bytes.data(), parsed, 16);
        return value;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to convert AString to GUID.", e);
    }
}

guid_t guid_t::FromBytes(const void* data, size_t size) {
    if (size != 16)
        throw exc::CRuntimeExcWithStack(
            "Failed to parse GUID value: invalid size of the specified data (%1).", size);
    return guid_t(Reorder(static_cast<const uint8_t*>(data)));
}

bool guid_t::IsNull() const {
    return std::all_of(m_bytes.begin(), m_bytes.end(), [](uint8_t b) { return b == 0; });
}

std::string guid_t::ToUnbracedString() const {
    char text[37];
    uuid_unparse_lower(m_bytes.data(), text);
    return std::string(text, 36);
}

std::string guid_t::ToString() const {
    return "{" + ToUnbracedString() + "}";
}

guid_t::bytes_t guid_t::ToMsByteOrder() const {
    return Reorder(m_bytes.data());
}

void guid_t::ToBytes(void* buffer, size_t size) const {
    if (size != 16)
        throw exc::runtime_exc_t("Failed to compose GUID value: invalid size of the specified data (%1).",
                                 size);
    const bytes_t bytes = ToMsByteOrder();
    std::memcpy(buffer, bytes.data(), 16);
}

std::string FormatArgument(const guid_t& value) {
    return value.ToString();
}

void FromString(const std::string& text, guid_t& value) {
    value = guid_t::Parse(text);
}

}  // namespace guid
