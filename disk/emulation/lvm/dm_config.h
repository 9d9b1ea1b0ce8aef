#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/cnt/array.h"

// The configuration syntax LVM2 stores its volume group metadata in: a tokenizer and parser that
// turn a text into a tree of named nodes, the tree operations, and a printer that turns a tree
// back into text. No key has a meaning here. The texts parsed come from disks: every count and
// depth is bounded. A tree and its handles are used by one thread at a time.
namespace disklib::lin::lvm::config {

struct SDmConfigValue {
    using ptr_t = boost::shared_ptr<SDmConfigValue>;
    enum : int32_t { kInt = 0, kFloat = 1, kString = 2, kEmptyArray = 3 };

    SDmConfigValue() = default;
    SDmConfigValue(const SDmConfigValue&) = delete;
    SDmConfigValue& operator=(const SDmConfigValue&) = delete;
    // Unlinks the chain one element at a time: a long array read from a disk must not release
    // itself through as many nested destructor calls as it has elements.
    ~SDmConfigValue();

    int32_t type = kInt;
    uint64_t intValue = 0;  // printed as signed
    float floatValue = 0;
    std::string stringValue;
    ptr_t next;  // the following element of an array
};
using value_ptr_t = SDmConfigValue::ptr_t;

// A section (no value) or an assignment (a value). Keys need not be unique among siblings; every
// lookup by name takes the first match.
struct SDmConfigNode {
    using ptr_t = boost::shared_ptr<SDmConfigNode>;

    std::string key;
    std::vector<ptr_t> children;
    value_ptr_t value;
};
using node_ptr_t = SDmConfigNode::ptr_t;

// A volume or physical volume name with the first extent used on it.
struct SVolumeExtent {
    std::string name;
    uint64_t extent = 0;

    bool operator==(const SVolumeExtent& other) const = default;
};

// A handle on one node; several handles may share a node.
class CDmConfigNode {
public:
    using ptr_t = boost::shared_ptr<CDmConfigNode>;

    CDmConfigNode();  // a new empty node
    explicit CDmConfigNode(node_ptr_t node);

    SDmConfigNode& Get() const { return *m_node; }
    const node_ptr_t& GetNode() const { return m_node; }
    void SetName(const std::string& name);
    void GetChildNames(std::vector<std::string>& names) const;
    void EnumSections(std::vector<ptr_t>& sections) const;
    node_ptr_t FindChild(const std::string& name) const;
    ptr_t FindChildNode(const std::string& name) const;
    node_ptr_t GetChild(const std::string& name) const;
    ptr_t GetChildNode(const std::string& name) const;
    node_ptr_t CreateChild(const std::string& name);
    ptr_t CreateChildNode(const std::string& name);
    void AddChild(const CDmConfigNode& child);
    value_ptr_t GetValue(const std::string& name) const;
    value_ptr_t GetOrCreateValue(const std::string& name);

private:
    node_ptr_t m_node;
};

// Decides how the elements of an array are laid out in the printed text.
class ICustomSerializer {
public:
    virtual ~ICustomSerializer() = default;
    // Called with "[" already written for an assignment of two or more elements; true when it has
    // written the elements itself (the printer then adds only "]").
    virtual bool SerializeArray(std::ostream& stream, const SDmConfigNode& node,
                                const std::vector<std::string>& items);
};

// LVM's own layout: "stripes", "raids" and "mirrors" in lines of two, one volume and its extent a
// line; other arrays on one line.
class CLvm2CrutchedConfigSerializer : public ICustomSerializer {
public:
    bool SerializeArray(std::ostream& stream, const SDmConfigNode& node,
                        const std::vector<std::string>& items) override;
};

// A whole text: the root (empty key, the top-level entries as children) and a handle on it.
class CDmConfig {
public:
    using ptr_t = boost::shared_ptr<CDmConfig>;

    // Sections nested deeper than this fail to parse instead of recursing without bound.
    static constexpr size_t kMaxNesting = 64;

    CDmConfig();

    static ptr_t Create();
    // The text between begin and end; a zero byte ends it early. Failures carry
    // "Failed to parse DM config.".
    static ptr_t Parse(const char* begin, const char* end);
    static ptr_t Parse(const cnt::byte_array_ptr& text);
    struct SBytes {
        const char* data = nullptr;
        size_t size = 0;
    };
    static ptr_t Parse(const SBytes& text);

    CDmConfigNode::ptr_t GetRoot() const { return m_handle; }
    // The printed text followed by one zero byte.
    cnt::byte_array_ptr Serialize(ICustomSerializer& serializer) const;

private:
    node_ptr_t m_root;
    CDmConfigNode::ptr_t m_handle;
};

// Value accessors: each reads or writes its own field of that one value.
int64_t GetIntValue(const value_ptr_t& value);
float GetFloatValue(const value_ptr_t& value);
std::string GetStringValue(const value_ptr_t& value);
void SetIntValue(const value_ptr_t& value, uint64_t number);
void SetFloatValue(const value_ptr_t& value, float number);
void SetStringValue(const value_ptr_t& value, const std::string& text);

// Typed access by key. The reads check the type of what they read: a value read from a disk whose
// type differs from the one expected fails instead of giving 0 or an empty text.
std::string GetString(const CDmConfigNode& node, const std::string& key);
void SetString(CDmConfigNode& node, const std::string& key, const std::string& text);
int64_t GetInt(const CDmConfigNode& node, const std::string& key);
void SetInt(CDmConfigNode& node, const std::string& key, uint64_t number);
// An empty array gives an empty list.
std::vector<std::string> GetStringArray(const CDmConfigNode& node, const std::string& key);
void SetStringArray(CDmConfigNode& node, const std::string& key, const std::vector<std::string>& texts);
// The elements two at a time, a name and an extent; a lone element or an empty array fails.
std::vector<SVolumeExtent> GetValuePairs(const CDmConfigNode& node, const std::string& key);
void SetValuePairs(CDmConfigNode& node, const std::string& key, const std::vector<SVolumeExtent>& pairs);
// Writes the node's key and each child's string to the disk library's log.
void LogConfigNode(const CDmConfigNode& node);

}  // namespace disklib::lin::lvm::config
