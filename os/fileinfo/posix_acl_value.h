#pragma once

#include <string>

#include "core/exc/rethrow.h"

namespace io {
class binary_stream_tt;
}

// The POSIX access control lists of one entry as opaque texts: the access ACL and the default ACL
// (the one a directory hands on to new entries), each optional. A present text may be empty.
// A plain value.
//
// Binary form (32-bit little-endian): the tag "acld", then per part a presence word (1 or 0) and,
// when present, the text's length and bytes. XML form: an element "PosixAclValue" with an
// attribute "AccessAcl" and/or "DefaultAcl" for the parts that are present.
class CPosixAclValue {
public:
    struct SAclText {
        SAclText() = default;
        explicit SAclText(const std::string& text) : m_present(true), m_text(text) {}

        bool IsPresent() const { return m_present; }
        const std::string& GetText() const { return m_text; }

        void Serialize(io::binary_stream_tt& stream) const;
        static SAclText DeSerialize(io::binary_stream_tt& stream);

        bool operator==(const SAclText&) const = default;

    private:
        bool m_present = false;
        std::string m_text;
    };

    static constexpr uint32_t kTag = 0x646C6361;    // "acld" on the stream
    static const std::string kXmlElement;           // "PosixAclValue"
    static const std::string kXmlAccessAttribute;   // "AccessAcl"
    static const std::string kXmlDefaultAttribute;  // "DefaultAcl"

    CPosixAclValue() = default;
    CPosixAclValue(const SAclText& access, const SAclText& defaultAcl)
        : m_access(access), m_default(defaultAcl) {}
    explicit CPosixAclValue(io::binary_stream_tt& stream);

    const SAclText& GetAccess() const { return m_access; }
    const SAclText& GetDefault() const { return m_default; }
    void SetAccess(const SAclText& access) { m_access = access; }
    void SetDefault(const SAclText& defaultAcl) { m_default = defaultAcl; }

    void Serialize(io::binary_stream_tt& stream) const;

    // The XML form, on any element class with the node interface of the XML layer (AddChild,
    // SetAttributeText, FindDescendant, HasAttribute, GetAttributeText); the XML layer sits above
    // this one, so the node type comes in as a template argument.
    template <class Node>
    void ToXml(Node& parent) const;
    template <class Node>
    void FromXml(const Node& node);
    template <class Node>
    static CPosixAclValue FromXmlNode(const Node& node) {
        CPosixAclValue value;
        value.FromXml(node);
        return value;
    }

    bool operator==(const CPosixAclValue&) const = default;

private:
    SAclText m_access;
    SAclText m_default;
};

template <class Node>
void CPosixAclValue::ToXml(Node& parent) const {
    try {
        auto&& element = parent.AddChild(kXmlElement);
        if (m_access.IsPresent()) element.SetAttributeText(kXmlAccessAttribute, m_access.GetText());
        if (m_default.IsPresent()) element.SetAttributeText(kXmlDefaultAttribute, m_default.GetText());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to serialize to XML.", "CPosixAclValue", e);
    }
}

template <class Node>
void CPosixAclValue::FromXml(const Node& node) {
    try {
        auto&& element = node.FindDescendant(kXmlElement);
        m_access = SAclText();
        if (element.HasAttribute(kXmlAccessAttribute)) {
            m_access = SAclText(element.GetAttributeText(kXmlAccessAttribute));
        }
        m_default = SAclText();
        if (element.HasAttribute(kXmlDefaultAttribute)) {
            m_default = SAclText(element.GetAttributeText(kXmlDefaultAttribute));
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to deserialize from XML.", "CPosixAclValue", e);
    }
}
