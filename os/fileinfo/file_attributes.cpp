#include "os/fileinfo/file_attributes.h"

#include "core/exc/rethrow.h"
#include "io/devices/binary_stream.h"

CFileAttributes CFileAttributes::FromRaw(uint32_t raw) {
    CFileAttributes attributes;
    attributes.Set(raw & kKnownFlags);
    return attributes;
}

void CFileAttributes::Serialize(io::binary_stream_tt& stream) const {
    try {
        stream.WriteExactly(&m_value, sizeof(m_value));
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("CFileAttributes::Serialize: Can't serialize data.", e);
    }
}

void CFileAttributes::DeSerialize(io::binary_stream_tt& stream) {
    try {
        uint32_t value = 0;
        stream.ReadExactly(&value, sizeof(value));
        m_value = value;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("CFileAttributes::DeSerialize: Can't deserialize data.", e);
    }
}

CFileAttributes CFileAttributes::DeSerializeNew(io::binary_stream_tt& stream) {
    CFileAttributes attributes;
    attributes.DeSerialize(stream);
    return attributes;
}
