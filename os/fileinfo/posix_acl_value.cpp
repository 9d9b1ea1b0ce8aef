#include "os/fileinfo/posix_acl_value.h"

#include <cstdint>

#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"
#include "io/devices/binary_stream.h"

const std::string CPosixAclValue::kXmlElement = "PosixAclValue";
const std::string CPosixAclValue::kXmlAccessAttribute = "AccessAcl";
const std::string CPosixAclValue::kXmlDefaultAttribute = "DefaultAcl";

void CPosixAclValue::SAclText::Serialize(io::binary_stream_tt& stream) const {
    const uint32_t present = m_present ? 1 : 0;
    stream.WriteExactly(&present, sizeof(present));
    if (!m_present) return;
    const auto length = NumericCast<uint32_t>(m_text.size());
    stream.WriteExactly(&length, sizeof(length));
    if (length != 0) stream.WriteExactly(m_text.data(), length);
}

CPosixAclValue::SAclText CPosixAclValue::SAclText::DeSerialize(io::binary_stream_tt& stream) {
    uint32_t present = 0;
    stream.ReadExactly(&present, sizeof(present));
    SAclText part;
    if (present == 0) return part;
    part.m_present = true;
    stream.ReadString(part.m_text);
    return part;
}

CPosixAclValue::CPosixAclValue(io::binary_stream_tt& stream) {
    try {
        uint32_t tag = 0;
        stream.ReadExactly(&tag, sizeof(tag));
        if (tag != kTag) throw exc::runtime_exc_t("Invalid ACL data.");
        m_access = SAclText::DeSerialize(stream);
        m_default = SAclText::DeSerialize(stream);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to unserialize ACL data into stream.", e);
    }
}

void CPosixAclValue::Serialize(io::binary_stream_tt& stream) const {
    try {
        const uint32_t tag = kTag;
        stream.WriteExactly(&tag, sizeof(tag));
        m_access.Serialize(stream);
        m_default.Serialize(stream);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize ACL data into stream.", e);
    }
}
