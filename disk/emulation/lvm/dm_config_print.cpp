#include <sstream>

#include "core/exc/runtime_exc.h"
#include "disk/emulation/lvm/dm_config.h"

namespace disklib::lin::lvm::config {
namespace {

// Quotes and backslashes are escaped so that what is printed parses back to the same string.
std::string QuoteDmString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

std::string RenderDmValue(const SDmConfigValue& value) {
    switch (value.type) {
        case SDmConfigValue::kString:
            return QuoteDmString(value.stringValue);
        case SDmConfigValue::kInt:
            return std::to_string(static_cast<int64_t>(value.intValue));
        case SDmConfigValue::kFloat: {
            std::ostringstream text;
            text << static_cast<double>(value.floatValue);
            return text.str();
        }
        case SDmConfigValue::kEmptyArray:
            return "[]";
        default:
            throw exc::runtime_exc_t("Unexpected value type: [%1].", value.type);
    }
}

void PrintDmAssignment(std::ostream& stream, const SDmConfigNode& node, ICustomSerializer& serializer) {
    std::vector<std::string> items;
    for (const SDmConfigValue* value = node.value.get(); value != nullptr; value = value->next.get())
        items.push_back(RenderDmValue(*value));
    stream << node.key << " = ";
    if (items.size() == 1) {
        stream << items.front();
    } else {
        stream << '[';
        if (!serializer.SerializeArray(stream, node, items)) {
            for (size_t i = 0; i < items.size(); ++i)
                stream << (i == 0 ? "" : ", ") << items[i];
        }
        stream << ']';
    }
    stream << '\n';
}

void PrintDmNode(std::ostream& stream, const SDmConfigNode& node, ICustomSerializer& serializer) {
    if (!node.children.empty()) {
        stream << node.key << " {\n";
        for (const node_ptr_t& child : node.children)
            PrintDmNode(stream, *child, serializer);
        stream << "}\n";
    } else if (node.value) {
        PrintDmAssignment(stream, node, serializer);
    }
}

}  // namespace

bool ICustomSerializer::SerializeArray(std::ostream&, const SDmConfigNode&, const std::vector<std::string>&) {
    return false;
}

bool CLvm2CrutchedConfigSerializer::SerializeArray(std::ostream& stream, const SDmConfigNode& node,
                                                   const std::vector<std::string>& items) {
    if (node.key != "stripes" && node.key != "raids" && node.key != "mirrors") return false;
    stream << '\n';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0 && i % 2 == 0) stream << '\n';
        stream << items[i];
        if (i + 1 < items.size()) stream << ", ";
    }
    stream << '\n';
    return true;
}

cnt::byte_array_ptr CDmConfig::Serialize(ICustomSerializer& serializer) const {
    std::ostringstream stream;
    for (const node_ptr_t& child : m_root->children)
        PrintDmNode(stream, *child, serializer);
    const std::string text = stream.str();
    return cnt::MakeSharedArray(text.c_str(), text.size() + 1);
}

}  // namespace disklib::lin::lvm::config
