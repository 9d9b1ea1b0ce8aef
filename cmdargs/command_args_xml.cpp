// The XML form of an argument set and the transfer of its binary payload.
#include <boost/make_shared.hpp>
#include <exception>
#include <functional>
#include <string>

#include "cmdargs/command_args.h"
#include "core/exc/runtime_exc.h"
#include "core/text/strings.h"
#include "xml/xml_node.h"
#include "xml/xml_parse.h"
#include "xml/xml_print.h"

namespace pqx {

namespace {

const char* const kRootName = "PQXCommandArgs";
const char* const kItemName = "Item";
const std::string kParseFailure = "Agent: Failed to parse PQX command arguments: ";

// The value text of an item before its final escaping (the caller escapes it as a whole).
std::string ItemValueText(const feature_set_ptr_t& features, const std::string& key,
                          const CPQXCommandArgs::SItem& item) {
    if (item.isArgs) {
        if (!item.isArray) {
            if (!item.args)
                throw exc::runtime_exc_t("CPQXCommandArgs::ToXml(): Nested arguments '" + key +
                                         "' are not set");
            return item.args->ToXml(features);
        }
        std::string text;
        if (item.argsArray) {
            for (const args_ptr_t& element : *item.argsArray) {
                if (!element)
                    throw exc::runtime_exc_t("CPQXCommandArgs::ToXml(): Nested arguments '" + key +
                                             "' hold an element that is not set");
                text += CPQXCommandArgs::SerialValue(features, element->ToXml(features));
                text += '\n';
            }
        }
        return text;
    }
    if (item.isArray) {
        std::string text;
        if (item.values) {
            for (const std::string& element : *item.values) {
                text += CPQXCommandArgs::SerialValue(features, element);
                text += '\n';
            }
        }
        return text;
    }
    return item.value;
}

// A required attribute of an "Item"; any failure of the lookup reads as its absence.
std::string RequiredAttribute(const xmlpp::CXmlNode& item, const char* name) {
    std::string value;
    bool found = false;
    try {
        found = item.TryGetAttribute(name, value);
    } catch (const std::exception&) {
    }
    if (!found) throw exc::runtime_exc_t(kParseFailure + "Attribute '" + name + "' is not found");
    return value;
}

// The parts of a line-feed separated value: none for an empty text, empty parts kept, and a line
// feed at the very end closes the last part without opening another.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> parts;
    SplitString(text, "\n", parts, true);
    return parts;
}

// Reads the text of a nested set into the set.
using nested_reader_t = std::function<void(CPQXCommandArgs& set, const std::string& text)>;

CPQXCommandArgs::SItem ReadItem(const feature_set_ptr_t& features, EPqxArgType type, const std::string& value,
                                const nested_reader_t& readNested) {
    const std::string text = CPQXCommandArgs::UnserialValue(features, value);
    CPQXCommandArgs::SItem item;
    item.type = type;
    if (type == EPqxArgsArray) {
        item.isArray = true;
        item.isArgs = true;
        item.argsArray = boost::make_shared<args_array_t>();
        for (const std::string& part : SplitLines(text)) {
            args_ptr_t element = CPQXCommandArgs::Create();
            readNested(*element, CPQXCommandArgs::UnserialValue(features, part));
            item.argsArray->push_back(std::move(element));
        }
    } else if (type == EPqxArgs) {
        item.isArgs = true;
        item.args = CPQXCommandArgs::Create();
        readNested(*item.args, text);
    } else if (IsArrayArgType(type)) {
        item.isArray = true;
        item.values = boost::make_shared<std::vector<std::string>>();
        for (const std::string& part : SplitLines(text))
            item.values->push_back(CPQXCommandArgs::UnserialValue(features, part));
    } else {
        item.value = text;
    }
    return item;
}

// Both this side's features and the stream must take the binary transfer.
void CheckBinaryTransfer(const feature_set_ptr_t& features, const IPqxTransferStream& stream,
                         const std::string& operation) {
    const std::string prefix = "CPQXCommandArgs::" + operation + "(): ";
    if (!features || !features->HasFeature(EBinaryTransferSupport12A))
        throw exc::runtime_exc_t(prefix + "mutual transfer of binary data is not supported");
    if (!stream.SupportsFeature(EBinaryTransferSupport12A))
        throw exc::runtime_exc_t(prefix + "stream doesn't support binary data transfer");
}

}  // namespace

std::string CPQXCommandArgs::ToXml(const feature_set_ptr_t& features) const {
    const xmlpp::xml_document_ptr_t document = xmlpp::CreateDocument();
    const xmlpp::CXmlNode root = xmlpp::CXmlNode(document).AddChildElement(kRootName);
    for (const auto& [key, item] : m_items) {
        const xmlpp::CXmlNode element = root.AddChildElement(kItemName);
        element.SetAttribute("key", key);
        element.SetAttribute("type", TypeToName(item.type));
        element.SetAttribute("value", SerialValue(features, ItemValueText(features, key, item)));
    }
    return xmlpp::DocumentToString(document);
}

void CPQXCommandArgs::FromXml(const feature_set_ptr_t& features, const std::string& text) {
    ReadNestedXml(features, text, 1);
}

void CPQXCommandArgs::ReadNestedXml(const feature_set_ptr_t& features, const std::string& text,
                                    size_t level) {
    m_items.clear();
    if (level > kMaxNesting)
        throw exc::runtime_exc_t(kParseFailure + "Argument sets nest deeper than " +
                                 std::to_string(kMaxNesting) + " levels");
    const nested_reader_t readNested = [&](CPQXCommandArgs& set, const std::string& nestedText) {
        set.ReadNestedXml(features, nestedText, level + 1);
    };
    // A text that does not parse has no root: it fails as a missing root, with no word of the
    // parser's own. TinyXML keeps the root and the complete items of a cut text, and a command must
    // not run on them, so a cut text fails the same way. A text that TinyXML was not let read (too
    // deep, or an element with too many attributes) or that it stopped reading before its root
    // could be reached is said as such: "no root" would send the caller looking in the wrong
    // place. The source is not quoted: it may hold passwords.
    const xmlpp::xml_parse_result_t parsed = xmlpp::TryParseXml(text);
    switch (parsed.errorId) {
        case xmlpp::EXmlNestedTooDeep:
        case xmlpp::EXmlTooManyAttributes:
        case xmlpp::EXmlStoppedEarly:
            throw exc::runtime_exc_t(kParseFailure + parsed.errorDescription);
        default:
            break;
    }
    const xmlpp::CXmlNode root =
        parsed.Failed() ? xmlpp::CXmlNode() : xmlpp::CXmlNode(parsed.document).FindChild(kRootName);
    if (root.IsNull()) throw exc::runtime_exc_t(kParseFailure + "Root node 'PQXCommandArgs' is not found");

    for (const xmlpp::CXmlNode& child : root.GetChildList()) {
        const std::string name = child.GetName();
        if (name != kItemName) {
            throw exc::runtime_exc_t(kParseFailure + "Unexpected item node (expected: 'Item', received: '" +
                                     name + "')");
        }
        const std::string key = RequiredAttribute(child, "key");
        const std::string value = RequiredAttribute(child, "value");
        const EPqxArgType type = TypeFromName(RequiredAttribute(child, "type"));
        SetItem(key, ReadItem(features, type, value, readNested));
    }
}

void CPQXCommandArgs::WriteXml(const feature_set_ptr_t& features, IPqxTextObject& target) const {
    target.WriteText(ToXml(features));
}

void CPQXCommandArgs::ReadXml(const feature_set_ptr_t& features, IPqxTextObject& source) {
    Clear();
    FromXml(features, source.ReadText());
}

void CPQXCommandArgs::WriteBinary(const feature_set_ptr_t& features, IPqxTransferStream& stream) const {
    CheckBinaryTransfer(features, stream, "WriteBinary");
    if (HasBinaryData()) stream.WriteBlock(m_binaryData->data(), m_binaryData->size());
}

void CPQXCommandArgs::ReadBinary(const feature_set_ptr_t& features, IPqxTransferStream& stream) {
    CheckBinaryTransfer(features, stream, "ReadBinary");
    const std::vector<char> block = stream.ReadBlock();
    if (!block.empty()) m_binaryData = cnt::MakeSharedArray(block.data(), block.size());
}

}  // namespace pqx
