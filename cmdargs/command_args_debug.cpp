// The debug text of an argument set, which the dispatcher logs for every command: it must never
// show a secret.
#include <algorithm>

#include "cmdargs/command_args.h"
#include "cmdargs/secret_keys.h"

namespace pqx {

namespace {

// Elements per line: as many cells of the widest element (plus a blank and a comma) as fit in 74
// columns, at least one.
constexpr size_t kLineWidth = 74;

std::string SizeSummary(const std::string& typeName, size_t size, const char* unit) {
    return "{" + typeName + ": " + std::to_string(size) + unit + "}";
}

std::string NestedSummary(const args_ptr_t& args) {
    // A nested type declared on an item that holds text (SetValue, SetTextArray) has no set.
    if (!args) return "{EPqxArgs: no nested set}";
    return SizeSummary("EPqxArgs", args->Items().size(), " kvps");
}

// The text shown for a scalar item of the type.
std::string ScalarText(const CPQXCommandArgs::SItem& item) {
    switch (item.type) {
        case EPqxArgs:
            return NestedSummary(item.args);
        case EBase64:
            return SizeSummary("EBase64", item.value.size(), " bytes");
        case EBlob:
            return SizeSummary("EBlob", item.value.size(), " bytes");
        case EBinaryBlob:
            return SizeSummary("EBinaryBlob", item.value.size(), " bytes");
        default:
            return item.value;
    }
}

// The texts shown for the elements of an array item of the type.
std::vector<std::string> ElementTexts(const CPQXCommandArgs::SItem& item) {
    std::vector<std::string> texts;
    if (item.type == EPqxArgsArray) {
        if (item.argsArray) {
            for (const args_ptr_t& element : *item.argsArray)
                texts.push_back(NestedSummary(element));
        } else if (item.values) {
            texts.assign(item.values->size(), NestedSummary(nullptr));
        }
        return texts;
    }
    if (!item.values) return texts;
    for (const std::string& element : *item.values) {
        if (item.type == EBase64Array)
            texts.push_back(SizeSummary("EBase64", element.size(), " bytes"));
        else if (item.type == EBlobArray)
            texts.push_back(SizeSummary("EBlob", element.size(), " bytes"));
        else
            texts.push_back(element);
    }
    return texts;
}

// "   " then cells " <text>," padded to the widest cell, a line feed after each full line.
void AppendColumns(const std::vector<std::string>& texts, std::string& out) {
    size_t longest = 0;
    for (const std::string& text : texts)
        longest = std::max(longest, text.size());
    const size_t width = longest + 2;
    const size_t perLine = width <= kLineWidth ? kLineWidth / width : 1;
    size_t column = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (column == 0) out += "   ";
        std::string cell = " " + texts[i];
        if (i + 1 < texts.size()) cell += ',';
        if (cell.size() < width) cell.append(width - cell.size(), ' ');
        out += cell;
        if (column + 1 == perLine) {
            out += '\n';
            column = 0;
        } else {
            ++column;
        }
    }
    if (column != 0) out += '\n';
}

}  // namespace

std::string CPQXCommandArgs::ToDebugString() const {
    std::string out;
    for (const auto& [key, item] : m_items) {
        if (item.type == EPassword || item.type == EPasswordArray) continue;
        const std::string head = "  (" + TypeToName(item.type) + ") " + key + " =";
        if (IsSecretArgKey(key)) {
            out += head + " <hidden>\n";
        } else if (item.IsEmpty()) {
            out += head + " <empty>\n";
        } else if (!IsArrayArgType(item.type)) {
            out += head + " " + ScalarText(item) + "\n";
        } else {
            out += head + "\n  {\n";
            AppendColumns(ElementTexts(item), out);
            out += "  }\n";
        }
    }
    return out;
}

}  // namespace pqx
