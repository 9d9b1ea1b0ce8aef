#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace io {
class binary_stream_tt;
}

// One extended attribute: its name as the kernel gives it and its value bytes (possibly empty,
// possibly holding zero bytes).
struct PosixXattr {
    std::string name;
    std::vector<char> value;

    PosixXattr() = default;
    PosixXattr(std::string attrName, std::vector<char> attrValue)
        : name(std::move(attrName)), value(std::move(attrValue)) {}
    // Copies of a name and of a value given as (pointer, length).
    PosixXattr(const std::string& attrName, const void* data, std::size_t size)
        : name(attrName), value(static_cast<const char*>(data), static_cast<const char*>(data) + size) {}

    bool operator==(const PosixXattr&) const = default;
};

// The extended attributes of one entry: an ordered list of pairs, in insertion order; names are
// not kept unique. A plain value.
//
// Binary form (32-bit little-endian counts): the pair count, then per pair the name length, the
// name bytes, the value length and the value bytes.
class PosixXattrs {
public:
    PosixXattrs() = default;
    // Every attribute of the path itself (a final symbolic link is not followed).
    explicit PosixXattrs(const std::string& path);
    // Reads the binary form.
    explicit PosixXattrs(io::binary_stream_tt& stream);

    void Serialize(io::binary_stream_tt& stream) const;
    // Sets every pair on the path itself, in order; the first failure ends it, earlier pairs stay.
    void Apply(const std::string& path) const;

    std::size_t GetCount() const { return m_items.size(); }
    const PosixXattr& At(std::size_t index) const;
    // The value of the first pair with that name; false (output untouched) when there is none.
    bool Find(const std::string& name, std::vector<char>& value) const;
    bool Find(const std::string& name, std::string& value) const;
    const std::vector<PosixXattr>& GetItems() const { return m_items; }
    std::vector<PosixXattr>& GetItems() { return m_items; }
    void Add(const PosixXattr& item) { m_items.push_back(item); }

    bool operator==(const PosixXattrs&) const = default;

private:
    std::vector<PosixXattr> m_items;
};
