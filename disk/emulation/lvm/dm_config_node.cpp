#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/emulation/lvm/dm_config.h"
#include "logging/log_section.h"

namespace disklib::lin::lvm::config {
namespace {

const value_ptr_t& RequireValue(const value_ptr_t& value) {
    if (!value) throw exc::runtime_exc_t("DM config value is null.");
    return value;
}

[[noreturn]] void ThrowWrongType(const std::string& key, const char* expected) {
    throw exc::runtime_exc_t("Value of [%1] is not %2.", key, std::string(expected));
}

// The first value of the key, checked to be of the given type (of an array, the first element).
value_ptr_t GetTypedValue(const CDmConfigNode& node, const std::string& key, int32_t type,
                          const char* expected) {
    value_ptr_t value = node.GetValue(key);
    if (value->type != type) ThrowWrongType(key, expected);
    return value;
}

// Makes the first value of the key the head of a new chain built by `fill`, dropping any longer
// chain the key held before.
template <class Item, class Fill>
void SetChain(CDmConfigNode& node, const std::string& key, const std::vector<Item>& items, Fill fill) {
    value_ptr_t head = node.GetOrCreateValue(key);
    head->next.reset();
    if (items.empty()) {
        head->type = SDmConfigValue::kEmptyArray;
        return;
    }
    value_ptr_t tail = head;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) {
            tail->next = boost::make_shared<SDmConfigValue>();
            tail = tail->next;
        }
        tail = fill(tail, items[i]);
    }
}

}  // namespace

SDmConfigValue::~SDmConfigValue() {
    ptr_t rest = std::move(next);
    while (rest && rest.use_count() == 1)
        rest = std::move(rest->next);
}

CDmConfigNode::CDmConfigNode() : m_node(boost::make_shared<SDmConfigNode>()) {}
CDmConfigNode::CDmConfigNode(node_ptr_t node) : m_node(std::move(node)) {
    if (!m_node) throw exc::runtime_exc_t("DM config node is null.");
}

void CDmConfigNode::SetName(const std::string& name) {
    m_node->key = name;
}

void CDmConfigNode::GetChildNames(std::vector<std::string>& names) const {
    for (const node_ptr_t& child : m_node->children)
        names.push_back(child->key);
}

void CDmConfigNode::EnumSections(std::vector<ptr_t>& sections) const {
    for (const node_ptr_t& child : m_node->children) {
        if (!child->value) sections.push_back(boost::make_shared<CDmConfigNode>(child));
    }
}

node_ptr_t CDmConfigNode::FindChild(const std::string& name) const {
    for (const node_ptr_t& child : m_node->children) {
        if (child->key == name) return child;
    }
    return {};
}

CDmConfigNode::ptr_t CDmConfigNode::FindChildNode(const std::string& name) const {
    node_ptr_t child = FindChild(name);
    return child ? boost::make_shared<CDmConfigNode>(child) : ptr_t();
}

node_ptr_t CDmConfigNode::GetChild(const std::string& name) const {
    node_ptr_t child = FindChild(name);
    if (!child) throw exc::runtime_exc_t("No child with name [%1] was found.", name);
    return child;
}

CDmConfigNode::ptr_t CDmConfigNode::GetChildNode(const std::string& name) const {
    return boost::make_shared<CDmConfigNode>(GetChild(name));
}

node_ptr_t CDmConfigNode::CreateChild(const std::string& name) {
    if (FindChild(name)) throw exc::runtime_exc_t("Child with name [%1] already exists.", name);
    auto child = boost::make_shared<SDmConfigNode>();
    child->key = name;
    m_node->children.push_back(child);
    return child;
}

CDmConfigNode::ptr_t CDmConfigNode::CreateChildNode(const std::string& name) {
    return boost::make_shared<CDmConfigNode>(CreateChild(name));
}

void CDmConfigNode::AddChild(const CDmConfigNode& child) {
    if (FindChild(child.Get().key))
        throw exc::runtime_exc_t("Child with name [%1] already exists.", child.Get().key);
    m_node->children.push_back(child.GetNode());
}

value_ptr_t CDmConfigNode::GetValue(const std::string& name) const {
    node_ptr_t child = GetChild(name);
    if (!child->value) throw exc::runtime_exc_t("No value [%1] was found.", name);
    return child->value;
}

value_ptr_t CDmConfigNode::GetOrCreateValue(const std::string& name) {
    node_ptr_t child = FindChild(name);
    if (!child) {
        child = boost::make_shared<SDmConfigNode>();
        child->key = name;
        m_node->children.push_back(child);
    }
    if (!child->value) child->value = boost::make_shared<SDmConfigValue>();
    return child->value;
}

int64_t GetIntValue(const value_ptr_t& value) {
    return static_cast<int64_t>(RequireValue(value)->intValue);
}
float GetFloatValue(const value_ptr_t& value) {
    return RequireValue(value)->floatValue;
}
std::string GetStringValue(const value_ptr_t& value) {
    return RequireValue(value)->stringValue;
}
void SetIntValue(const value_ptr_t& value, uint64_t number) {
    RequireValue(value)->type = SDmConfigValue::kInt;
    value->intValue = number;
}
void SetFloatValue(const value_ptr_t& value, float number) {
    RequireValue(value)->type = SDmConfigValue::kFloat;
    value->floatValue = number;
}
void SetStringValue(const value_ptr_t& value, const std::string& text) {
    RequireValue(value)->type = SDmConfigValue::kString;
    value->stringValue = text;
}

std::string GetString(const CDmConfigNode& node, const std::string& key) {
    return GetTypedValue(node, key, SDmConfigValue::kString, "a string")->stringValue;
}
void SetString(CDmConfigNode& node, const std::string& key, const std::string& text) {
    SetStringValue(node.GetOrCreateValue(key), text);
}
int64_t GetInt(const CDmConfigNode& node, const std::string& key) {
    return static_cast<int64_t>(GetTypedValue(node, key, SDmConfigValue::kInt, "an integer")->intValue);
}
void SetInt(CDmConfigNode& node, const std::string& key, uint64_t number) {
    SetIntValue(node.GetOrCreateValue(key), number);
}

std::vector<std::string> GetStringArray(const CDmConfigNode& node, const std::string& key) {
    std::vector<std::string> texts;
    value_ptr_t value = node.GetValue(key);
    if (value->type == SDmConfigValue::kEmptyArray && !value->next) return texts;
    for (; value; value = value->next) {
        if (value->type != SDmConfigValue::kString) ThrowWrongType(key, "an array of strings");
        texts.push_back(value->stringValue);
    }
    return texts;
}

void SetStringArray(CDmConfigNode& node, const std::string& key, const std::vector<std::string>& texts) {
    SetChain(node, key, texts, [](const value_ptr_t& at, const std::string& text) {
        SetStringValue(at, text);
        return at;
    });
}

std::vector<SVolumeExtent> GetValuePairs(const CDmConfigNode& node, const std::string& key) {
    std::vector<SVolumeExtent> pairs;
    for (value_ptr_t value = node.GetValue(key); value; value = value->next->next) {
        if (!value->next || value->type != SDmConfigValue::kString ||
            value->next->type != SDmConfigValue::kInt)
            throw exc::runtime_exc_t("Invalid array of value pairs.");
        pairs.push_back({value->stringValue, value->next->intValue});
    }
    return pairs;
}

void SetValuePairs(CDmConfigNode& node, const std::string& key, const std::vector<SVolumeExtent>& pairs) {
    SetChain(node, key, pairs, [](const value_ptr_t& at, const SVolumeExtent& pair) {
        SetStringValue(at, pair.name);
        at->next = boost::make_shared<SDmConfigValue>();
        SetIntValue(at->next, pair.extent);
        return at->next;
    });
}

void LogConfigNode(const CDmConfigNode& node) {
    logging::dsk_section.Message(FormatMessage("configNode %1", node.Get().key));
    for (const node_ptr_t& child : node.Get().children) {
        if (!child->value) throw exc::runtime_exc_t("No value [%1] was found.", child->key);
        logging::dsk_section.Info(FormatMessage("%1= %2", child->key, child->value->stringValue));
    }
}

}  // namespace disklib::lin::lvm::config
