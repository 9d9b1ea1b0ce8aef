/*
 * Moves an ordered list of name and value pairs between a file's extended attributes, a binary
 * stream and memory. CXAttrUtil makes the system calls for reading and setting, while the stream
 * constructor and Serialize have to agree field by field on the layout. Loading from a stream,
 * saving and applying add their own context to a failure before it goes on to the caller.
 */
#include "os/fileinfo/posix_xattrs.h"

#include <cstdint>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"
#include "io/devices/binary_stream.h"
#include "os/fileinfo/xattr_util.h"

PosixXattrs::PosixXattrs(const std::string& path) : PosixXattrs(CXAttrUtil::List(path, false)) {}

PosixXattrs::PosixXattrs(io::binary_stream_tt& stream) {
    try {
        uint32_t count = 0;
        stream.ReadExactly(&count, sizeof(count));
        for (uint32_t i = 0; i < count; ++i) {
            PosixXattr item;
            // ReadString takes in one step the 32-bit length and the bytes that Serialize writes
            // separately as nameLength and name.
            stream.ReadString(item.name);
            uint32_t valueLength = 0;
            stream.ReadExactly(&valueLength, sizeof(valueLength));
            item.value.resize(valueLength);
            // An empty vector may have a null data pointer, so a zero length skips the call here
            // and in Serialize.
            if (valueLength != 0) stream.ReadExactly(item.value.data(), valueLength);
            m_items.push_back(std::move(item));
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to deserialize xattrs.", e);
    }
}

void PosixXattrs::Serialize(io::binary_stream_tt& stream) const {
    try {
        const auto count = NumericCast<uint32_t>(m_items.size());
        stream.WriteExactly(&count, sizeof(count));
        for (const PosixXattr& item : m_items) {
            const auto nameLength = NumericCast<uint32_t>(item.name.size());
            stream.WriteExactly(&nameLength, sizeof(nameLength));
            if (nameLength != 0) stream.WriteExactly(item.name.data(), nameLength);
            const auto valueLength = NumericCast<uint32_t>(item.value.size());
            stream.WriteExactly(&valueLength, sizeof(valueLength));
            if (valueLength != 0) stream.WriteExactly(item.value.data(), valueLength);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize xattrs.", e);
    }
}

void PosixXattrs::Apply(const std::string& path) const {
    try {
        // Pairs with the same name are all written, so the last one stays on disk, whereas Find
        // returns the first.
        for (const PosixXattr& item : m_items)
            CXAttrUtil::SetValue(path, item.name, item.value, false);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to apply xattrs to file [%1].", path, e);
    }
}

const PosixXattr& PosixXattrs::At(std::size_t index) const {
    if (index >= m_items.size()) throw exc::runtime_exc_t("PosixXattrs out-of-bounds access");
    return m_items[index];
}

bool PosixXattrs::Find(const std::string& name, std::vector<char>& value) const {
    for (const PosixXattr& item : m_items) {
        if (item.name == name) {
            value = item.value;
            return true;
        }
    }
    return false;
}

bool PosixXattrs::Find(const std::string& name, std::string& value) const {
    std::vector<char> bytes;
    // Searching into a temporary keeps the caller's string as it was when the name is missing.
    if (!Find(name, bytes)) return false;
    value.assign(bytes.begin(), bytes.end());
    return true;
}
