/*
 * Turns a change-tracking specification into XML and back. FromXml parses text and hands the ctk
 * element to Load, which reads the attributes and then picks a reader by the name of the first
 * child element; ToXml starts a new document and lets Save fill it. Reading matches names without
 * regard to case, while writing goes by the exact C++ type, and some kinds that can be read have
 * no name for writing. Load, FromXml and Save add a line of their own to a failure, so its text
 * runs from the inner cause outwards.
 */
#include "disk/ctk/params/ctk_description.h"

#include <boost/make_shared.hpp>
#include <functional>
#include <typeinfo>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "disk/ctk/params/file_params.h"
#include "disk/ctk/params/guest_params.h"
#include "disk/ctk/params/hv_params.h"
#include "disk/ctk/params/vi_params.h"
#include "xml/xml_documents.h"
#include "xml/xml_element.h"
#include "xml/xml_parse.h"
#include "xml/xml_print.h"

namespace disklib::ctk::spec {

namespace {

// The name points at a string literal, so the entry needs no ownership of it.
struct kind_reader_t {
    const char* elementName;
    std::function<ICtkParams::ptr_t(const xmlpp::CXmlNode&)> load;
};

// Load tries the names in this order, letter case ignored.
const std::vector<kind_reader_t>& KindReaders() {
    // Built on the first call and shared from then on. The first two names lead to one loader, and
    // Save writes params for both. A new kind needs a line here and, if it is to be saved, one in
    // SavedName.
    static const std::vector<kind_reader_t> readers = {
        {"params", &CViDiskCtkParams::Load},
        {"viSoapCtk", &CViDiskCtkParams::Load},
        {"orselCtp", &CFileCtkParams::Load},
        {"hvDiskCtkParams", &CHvDiskCtkParams::Load},
        {"viCtkDump", &CViCtkDumpParams::Load},
        {"winVolumeCtkParams", &CWinVolumeCtkParams::Load},
        {"CHvRctParams", &CHvRctParams::Load},
        {"CHvCtkCacheParams", &CHvCtkCacheParams::Load},
        {"vddkAllocCtkParams", &CVddkAllocCtkParams::Load},
        {"mountedDeviceCtkParams", &CMountedDeviceCtkParams::Load},
        {"nativeGuestCtkParams", &CNativeGuestCtkParams::Load},
        {"ebsCtkParams", &CEbsCtkParams::Load},
    };
    return readers;
}

// The element name Save gives the params, or null for a kind that has no saved form. Only the
// exact kinds count: a kind that lives inside another one has no name of its own here.
const char* SavedName(const ICtkParams& params) {
    // Through a reference to a polymorphic type, typeid gives the dynamic type, so a class derived
    // from a listed kind does not match its base.
    const std::type_info& kind = typeid(params);
    if (kind == typeid(CViDiskCtkParams)) return "params";
    if (kind == typeid(CHvDiskCtkParams)) return "hvDiskCtkParams";
    if (kind == typeid(CFileCtkParams)) return "orselCtp";
    if (kind == typeid(CViCtkDumpParams)) return "viCtkDump";
    if (kind == typeid(CHvRctParams)) return "CHvRctParams";
    if (kind == typeid(CHvCtkCacheParams)) return "CHvCtkCacheParams";
    if (kind == typeid(CMountedDeviceCtkParams)) return "mountedDeviceCtkParams";
    if (kind == typeid(CNativeGuestCtkParams)) return "nativeGuestCtkParams";
    if (kind == typeid(CEbsCtkParams)) return "ebsCtkParams";
    // CWinVolumeCtkParams and CVddkAllocCtkParams end up here although Load accepts them.
    return nullptr;
}

}  // namespace

ctk_spec_t::ctk_spec_t(bool swapFilter, const ICtkParams::ptr_t& params)
    : m_swapFilter(swapFilter), m_params(params) {}

ctk_spec_t::ctk_spec_t(bool swapFilter, std::optional<uint64_t> alignBlockSize, uint64_t specStartOffset)
    : m_swapFilter(swapFilter), m_alignBlockSize(alignBlockSize), m_specStartOffset(specStartOffset) {}

// Differs from loading a bare ctk element, where the swap filter comes out true.
ctk_spec_t::ptr_t ctk_spec_t::CreateEmpty() {
    return boost::make_shared<ctk_spec_t>(false, std::nullopt, 0);
}

ctk_spec_t::ptr_t ctk_spec_t::Create(bool swapFilter, std::optional<uint64_t> alignBlockSize) {
    return boost::make_shared<ctk_spec_t>(swapFilter, alignBlockSize, 0);
}

ctk_spec_t::ptr_t ctk_spec_t::Load(const xmlpp::CXmlNode& node) {
    try {
        const TiXmlElement* element = node.ToElement();
        // Stays true when the attribute is missing or cannot be read as a bool.
        bool swapFilter = true;
        xmlpp::TryGetElementAttributeBool(element, "swapFilter", swapFilter);
        std::optional<uint64_t> alignBlockSize;
        int alignValue = 0;
        // A missing or unreadable value leaves the size unset instead of failing. The widening
        // keeps the sign: -1 becomes 18446744073709551615.
        if (xmlpp::TryGetElementAttributeInt32(element, "alignBlockSize", alignValue))
            alignBlockSize = static_cast<uint64_t>(static_cast<int64_t>(alignValue));
        int64_t startOffset = 0;
        // Stricter than the two reads above: a value that is present but not a number throws,
        // while a missing one leaves 0.
        node.TryGetAttributeInt64("specStartOffset", startOffset);
        auto spec =
            boost::make_shared<ctk_spec_t>(swapFilter, alignBlockSize, static_cast<uint64_t>(startOffset));

        // Looks at the first child element alone; a valid params element after an unknown one does
        // not rescue the load.
        const xmlpp::CXmlNode child = node.GetFirstChildElement();
        if (child.IsNull()) return spec;
        const std::string name = child.GetName();
        for (const kind_reader_t& reader : KindReaders()) {
            if (EqualsNoCase(name, reader.elementName)) {
                spec->m_params = reader.load(child);
                return spec;
            }
        }
        throw exc::runtime_exc_t("Unsupported type of the parameters node: '%1'.", name);
    } catch (const std::exception& e) {
        // Throws again with this line added, so control does not run off the end of a function
        // that must return a value.
        exc::RethrowWithTrace("Failed to parse CTK specification xml.", e);
    }
}

ctk_spec_t::ptr_t ctk_spec_t::FromXml(const std::string& text) {
    try {
        const xmlpp::CXmlNode document(xmlpp::ParseXml(text));
        // Load runs inside the try, so the final text carries its trace lines followed by the
        // whole input.
        return Load(document.GetChild("ctk"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            FormatMessage("Failed to unserialize change tracking specification (%1).", text), e);
    }
}

void ctk_spec_t::Save(xmlpp::CXmlNode& parent) const {
    try {
        const xmlpp::CXmlNode node = parent.AddChildElement("ctk");
        // Written for both values, because Load takes a missing attribute as true and would turn
        // an omitted false around.
        node.SetAttributeBool("swapFilter", m_swapFilter);
        // The low 32 bits go out as a signed number: 18446744073709551615 is written as -1, which
        // Load widens to the same value again.
        if (m_alignBlockSize)
            node.SetAttributeInt32("alignBlockSize",
                                   static_cast<int32_t>(static_cast<uint32_t>(*m_alignBlockSize)));
        // Zero may be left out since Load falls back to 0.
        if (m_specStartOffset != 0) node.SetAttributeUInt64("specStartOffset", m_specStartOffset);
        if (m_params) {
            // The name is settled before the child element is added, so a kind without one fails
            // before its own Save is called.
            const char* name = SavedName(*m_params);
            if (name == nullptr)
                throw exc::runtime_exc_t(
                    "Type of the CTK parameters is unknown. Unable to define root node name.");
            m_params->Save(node.AddChildElement(name));
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize change tracking specification.", e);
    }
}

std::string ctk_spec_t::ToXml() const {
    const xmlpp::xml_document_ptr_t document = xmlpp::CreateDocument();
    xmlpp::CXmlNode root(document);
    // Save puts the ctk element directly under the document, where FromXml looks for it.
    Save(root);
    return xmlpp::DocumentToString(document);
}

}  // namespace disklib::ctk::spec
