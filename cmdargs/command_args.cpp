#include "cmdargs/command_args.h"

#include <boost/make_shared.hpp>
#include <exception>

#include "cmdargs/value_escape.h"
#include "core/exc/runtime_exc.h"

namespace pqx {

namespace {

// The type named in a kind-mismatch text. A number without a name (stored through SetValue or
// SetTextArray) is shown as the number, so the caller still learns what went wrong with the key.
std::string TypeNameForMessage(EPqxArgType type) {
    try {
        return ArgTypeToName(type);
    } catch (const std::exception&) {
        return std::to_string(static_cast<int32_t>(type));
    }
}

[[noreturn]] void ThrowNestedToScalar(const std::string& key) {
    throw exc::runtime_exc_t("Agent: Failed to convert nested arguments '" + key + "' into scalar type");
}

[[noreturn]] void ThrowArrayToScalar(const std::string& key, EPqxArgType type) {
    throw exc::runtime_exc_t("Agent: Failed to convert argument '" + key + "' with array type {" +
                             TypeNameForMessage(type) + "} to scalar type");
}

[[noreturn]] void ThrowScalarToArray(const std::string& key, EPqxArgType type) {
    throw exc::runtime_exc_t("Agent: Failed to convert argument '" + key + "' with scalar type {" +
                             TypeNameForMessage(type) + "} to array type");
}

[[noreturn]] void ThrowNotNested(const std::string& key, EPqxArgType type) {
    throw exc::runtime_exc_t("Agent: Failed to convert argument '" + key + "' with type {" +
                             TypeNameForMessage(type) + "} to nested arguments");
}

}  // namespace

bool CPQXCommandArgs::SItem::IsEmpty() const {
    return value.empty() && (!values || values->empty()) && !args && (!argsArray || argsArray->empty());
}

CPQXCommandArgs::SItem CPQXCommandArgs::SItem::DeepCopy() const {
    SItem copy;
    copy.isArray = isArray;
    copy.isArgs = isArgs;
    copy.type = type;
    copy.value = value;
    if (values) copy.values = boost::make_shared<std::vector<std::string>>(*values);
    if (args) copy.args = args->Clone();
    if (argsArray) {
        copy.argsArray = boost::make_shared<args_array_t>();
        copy.argsArray->reserve(argsArray->size());
        for (const auto& element : *argsArray)
            copy.argsArray->push_back(element ? element->Clone() : element);
    }
    return copy;
}

args_ptr_t CPQXCommandArgs::Create() {
    return boost::make_shared<CPQXCommandArgs>();
}

EPqxArgType CPQXCommandArgs::GetArgType(const std::string& key) const {
    return FindItem(key).type;
}

void CPQXCommandArgs::SetItem(const std::string& key, SItem item) {
    m_items[key] = std::move(item);
}

std::string CPQXCommandArgs::SerialValue(const feature_set_ptr_t& features, const std::string& text) {
    if (features && features->HasFeature(EEscape95U4)) return SerialValueEscape95U4(text);
    if (features && features->HasFeature(EEscape95U3A)) return SerialValueEscape95U3A(text);
    throw exc::runtime_exc_t(
        "CPQXCommandArgs::SerialValue(): Failed to serialize value. No one serialization algorithm can be "
        "used.");
}

std::string CPQXCommandArgs::UnserialValue(const feature_set_ptr_t& features, const std::string& text) {
    if (features && features->HasFeature(EEscape95U4)) return UnserialValueEscape95U4(text);
    if (features && features->HasFeature(EEscape95U3A)) return UnserialValueEscape95U3A(text);
    throw exc::runtime_exc_t(
        "CPQXCommandArgs::UnserialValue(): Failed to deserialize value. No one deserialization algorithm can "
        "be "
        "used.");
}

const CPQXCommandArgs::SItem& CPQXCommandArgs::FindItem(const std::string& key) const {
    const auto found = m_items.find(key);
    if (found == m_items.end()) throw exc::runtime_exc_t("Agent: Argument '" + key + "' does not exist");
    return found->second;
}

const CPQXCommandArgs::SItem& CPQXCommandArgs::ScalarItem(const std::string& key) const {
    const SItem& item = FindItem(key);
    if (item.isArray) ThrowArrayToScalar(key, item.type);
    if (item.isArgs) ThrowNestedToScalar(key);
    return item;
}

const CPQXCommandArgs::SItem& CPQXCommandArgs::TextArrayItem(const std::string& key) const {
    const SItem& item = FindItem(key);
    if (!item.isArray) ThrowScalarToArray(key, item.type);
    if (item.isArgs) ThrowNestedToScalar(key);
    return item;
}

const CPQXCommandArgs::SItem& CPQXCommandArgs::NestedItem(const std::string& key) const {
    const SItem& item = FindItem(key);
    if (item.isArray) ThrowArrayToScalar(key, item.type);
    if (!item.isArgs) ThrowNotNested(key, item.type);
    return item;
}

const CPQXCommandArgs::SItem& CPQXCommandArgs::NestedArrayItem(const std::string& key) const {
    const SItem& item = FindItem(key);
    if (!item.isArray) ThrowScalarToArray(key, item.type);
    if (!item.isArgs) ThrowNotNested(key, item.type);
    return item;
}

}  // namespace pqx
