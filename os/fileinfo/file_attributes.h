#pragma once

#include <cstdint>

namespace io {
class binary_stream_tt;
}

// The 32-bit attribute flag set of a file record. The flags it knows carry the bit values of the
// Windows file attributes; the raw value may hold any bits and is stored unfiltered.
class CFileAttributes {
public:
    static constexpr uint32_t kReadOnly = 0x1;
    static constexpr uint32_t kHidden = 0x2;
    static constexpr uint32_t kSystem = 0x4;
    static constexpr uint32_t kDirectory = 0x10;
    static constexpr uint32_t kArchive = 0x20;
    static constexpr uint32_t kNormal = 0x80;
    static constexpr uint32_t kTemporary = 0x100;
    static constexpr uint32_t kReparsePoint = 0x400;
    static constexpr uint32_t kOffline = 0x1000;
    static constexpr uint32_t kNotContentIndexed = 0x2000;
    static constexpr uint32_t kEncrypted = 0x4000;
    static constexpr uint32_t kKnownFlags = 0x75B7;

    CFileAttributes() = default;

    void Clear() { m_value = 0; }
    void Set(uint32_t raw) { m_value = raw; }
    uint32_t Get() const { return m_value; }
    void Add(uint32_t flags) { m_value |= flags; }
    void Remove(uint32_t flags) { m_value &= ~flags; }

    bool IsReadOnly() const { return Has(kReadOnly); }
    bool IsHidden() const { return Has(kHidden); }
    bool IsSystem() const { return Has(kSystem); }
    bool IsDirectory() const { return Has(kDirectory); }
    bool IsArchive() const { return Has(kArchive); }
    bool IsNormal() const { return Has(kNormal); }
    bool IsTemporary() const { return Has(kTemporary); }
    bool IsReparsePoint() const { return Has(kReparsePoint); }
    bool IsOffline() const { return Has(kOffline); }
    bool IsNotContentIndexed() const { return Has(kNotContentIndexed); }
    bool IsEncrypted() const { return Has(kEncrypted); }

    uint32_t GetKnownFlags() const { return m_value & kKnownFlags; }
    // A set holding only the known flags of raw.
    static CFileAttributes FromRaw(uint32_t raw);

    // The binary form: the raw value as 4 little-endian bytes.
    void Serialize(io::binary_stream_tt& stream) const;
    void DeSerialize(io::binary_stream_tt& stream);
    // The static form: a new set read from the stream.
    static CFileAttributes DeSerializeNew(io::binary_stream_tt& stream);

    bool operator==(const CFileAttributes&) const = default;

private:
    bool Has(uint32_t flag) const { return (m_value & flag) != 0; }

    uint32_t m_value = 0;
};
