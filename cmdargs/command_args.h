#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cmdargs/arg_type.h"
#include "cmdargs/feature_set.h"
#include "cmdargs/transfer_interfaces.h"
#include "core/cnt/array.h"
#include "core/guid/guid.h"
#include "core/time/date_time.h"

namespace pqx {

class CPQXCommandArgs;
using args_ptr_t = boost::shared_ptr<CPQXCommandArgs>;
using args_array_t = std::vector<args_ptr_t>;
using args_array_ptr_t = boost::shared_ptr<args_array_t>;

// The typed set of named arguments in which every command arrives and leaves. Values are kept as
// text: setters convert native values when they store them, getters parse the text when they read
// it. A getter decides by the kind of the item (scalar, text array, nested set, nested array),
// never by its declared type, which only travels with the item.
//
// Values may be secrets (passwords, private keys): nothing here writes a value to a log, and the
// debug text hides them.
//
// No lock: one thread builds or reads a set at a time. Nested sets are shared through atomic
// reference counts, so sets sharing one may be released on different threads.
class CPQXCommandArgs {
public:
    struct SItem {
        bool isArray = false;
        bool isArgs = false;
        EPqxArgType type = EVar;
        std::string value;                                   // scalar
        boost::shared_ptr<std::vector<std::string>> values;  // text array
        args_ptr_t args;                                     // nested set
        args_array_ptr_t argsArray;                          // nested array

        bool IsEmpty() const;
        // A copy that shares nothing with this item: new text vector, nested sets cloned.
        SItem DeepCopy() const;
    };
    // Keys in byte order (unsigned bytes, shorter first), case-sensitive.
    using items_t = std::map<std::string, SItem>;

    static args_ptr_t Create();

    CPQXCommandArgs() = default;
    // Copies would silently share nested sets; use Clone.
    CPQXCommandArgs(const CPQXCommandArgs&) = delete;
    CPQXCommandArgs& operator=(const CPQXCommandArgs&) = delete;

    // ---- Presence and removal
    bool HasArgument(const std::string& key) const { return m_items.count(key) != 0; }
    EPqxArgType GetArgType(const std::string& key) const;
    void RemoveArgument(const std::string& key) { m_items.erase(key); }
    // Erases every item; the binary payload stays.
    void Clear() { m_items.clear(); }
    const items_t& Items() const { return m_items; }
    // Stores a complete item under the key, replacing whatever was there.
    void SetItem(const std::string& key, SItem item);

    static EPqxArgType TypeFromName(const std::string& name) { return ArgTypeFromName(name); }
    static std::string TypeToName(int type) { return ArgTypeToName(type); }

    // ---- Value escaping of the XML form, chosen by the features: the newer escaping when the set
    // holds it, else the older one; with neither it throws.
    static std::string SerialValue(const feature_set_ptr_t& features, const std::string& text);
    static std::string UnserialValue(const feature_set_ptr_t& features, const std::string& text);

    // ---- Scalar setters (each replaces any item under the key)
    void SetString(const std::string& key, const std::string& value);
    void SetString(const std::string& key, const std::wstring& value);
    void SetValue(const std::string& key, const std::string& value, int32_t type);
    void SetPassword(const std::string& key, const std::string& value);
    void SetBlob(const std::string& key, const std::string& value);
    void SetBoolean(const std::string& key, bool value);
    void SetInt16(const std::string& key, int16_t value);
    void SetUInt16(const std::string& key, uint16_t value);
    void SetInt32(const std::string& key, int32_t value);
    void SetUInt32(const std::string& key, uint32_t value);
    void SetInt64(const std::string& key, int64_t value);
    void SetUInt64(const std::string& key, uint64_t value);
    void SetGuid(const std::string& key, const guid::guid_t& value);
    void SetBase64(const std::string& key, const std::string& bytes);
    void SetBinaryBlob(const std::string& key, const cnt::array_t<char>& bytes);
    void SetBinaryBlob(const std::string& key, const boost::shared_ptr<cnt::array_t<char>>& bytes);
    void SetDouble(const std::string& key, double value);
    void SetDateTime(const std::string& key, const util::CDateTime& value);
    // Shares the set: later changes through the caller's pointer show in the item.
    void SetArgs(const std::string& key, const args_ptr_t& args);

    // ---- Array setters: elements converted as by the scalar setters, in order, into a new vector.
    // A shared-pointer form refuses an absent vector.
    void SetStringArray(const std::string& key, const std::vector<std::string>& values);
    void SetStringArray(const std::string& key, const boost::shared_ptr<std::vector<std::string>>& values);
    void SetStringArray(const std::string& key, const std::vector<std::wstring>& values);
    void SetStringArray(const std::string& key, const boost::shared_ptr<std::vector<std::wstring>>& values);
    void SetPasswordArray(const std::string& key, const std::vector<std::string>& values);
    void SetPasswordArray(const std::string& key, const boost::shared_ptr<std::vector<std::string>>& values);
    void SetBooleanArray(const std::string& key, const std::vector<bool>& values);
    void SetBooleanArray(const std::string& key, const boost::shared_ptr<std::vector<bool>>& values);
    void SetInt16Array(const std::string& key, const std::vector<int16_t>& values);
    void SetInt16Array(const std::string& key, const boost::shared_ptr<std::vector<int16_t>>& values);
    void SetUInt16Array(const std::string& key, const std::vector<uint16_t>& values);
    void SetUInt16Array(const std::string& key, const boost::shared_ptr<std::vector<uint16_t>>& values);
    void SetInt32Array(const std::string& key, const std::vector<int32_t>& values);
    void SetInt32Array(const std::string& key, const boost::shared_ptr<std::vector<int32_t>>& values);
    void SetUInt32Array(const std::string& key, const std::vector<uint32_t>& values);
    void SetUInt32Array(const std::string& key, const boost::shared_ptr<std::vector<uint32_t>>& values);
    void SetInt64Array(const std::string& key, const std::vector<int64_t>& values);
    void SetInt64Array(const std::string& key, const boost::shared_ptr<std::vector<int64_t>>& values);
    void SetUInt64Array(const std::string& key, const std::vector<uint64_t>& values);
    void SetUInt64Array(const std::string& key, const boost::shared_ptr<std::vector<uint64_t>>& values);
    void SetGuidArray(const std::string& key, const std::vector<guid::guid_t>& values);
    void SetGuidArray(const std::string& key, const boost::shared_ptr<std::vector<guid::guid_t>>& values);
    void SetBase64Array(const std::string& key, const std::vector<std::string>& values);
    void SetBase64Array(const std::string& key, const boost::shared_ptr<std::vector<std::string>>& values);
    void SetBlobArray(const std::string& key, const std::vector<std::string>& values);
    void SetBlobArray(const std::string& key, const boost::shared_ptr<std::vector<std::string>>& values);
    void SetDoubleArray(const std::string& key, const std::vector<double>& values);
    void SetDoubleArray(const std::string& key, const boost::shared_ptr<std::vector<double>>& values);
    void SetDateTimeArray(const std::string& key, const std::vector<util::CDateTime>& values);
    void SetDateTimeArray(const std::string& key,
                          const boost::shared_ptr<std::vector<util::CDateTime>>& values);
    void SetTextArray(const std::string& key, const std::vector<std::string>& values, int32_t type);
    // Each element is cloned: later changes to the caller's sets do not show in the item.
    void SetArgsArray(const std::string& key, const args_array_ptr_t& values);

    // ---- Scalar getters
    std::string GetString(const std::string& key) const;
    std::string GetStringArg(const std::string& key) const { return GetString(key); }
    std::string GetBlob(const std::string& key) const { return GetString(key); }
    std::wstring GetWString(const std::string& key) const;
    int16_t GetInt16(const std::string& key) const;
    uint16_t GetUInt16(const std::string& key) const;
    int32_t GetInt32(const std::string& key) const;
    uint32_t GetUInt32(const std::string& key) const;
    int64_t GetInt64(const std::string& key) const;
    uint64_t GetUInt64(const std::string& key) const;
    double GetDouble(const std::string& key) const;
    bool GetBoolean(const std::string& key) const;
    guid::guid_t GetGuid(const std::string& key) const;
    // Decoded bytes up to the first zero byte.
    std::string GetBase64(const std::string& key) const;
    // Every decoded byte.
    boost::shared_ptr<std::vector<char>> GetBinaryBlob(const std::string& key) const;
    util::CDateTime GetDateTime(const std::string& key) const;
    // A deep clone of the nested set.
    args_ptr_t GetArgs(const std::string& key) const;

    // ---- Getters with a default: the default when the key is absent, else the plain getter.
    std::string GetStringOrDefault(const std::string& key, const std::string& value) const;
    std::wstring GetWStringOrDefault(const std::string& key, const std::wstring& value) const;
    bool GetBooleanOrDefault(const std::string& key, bool value) const;
    int32_t GetInt32OrDefault(const std::string& key, int32_t value) const;
    int64_t GetInt64OrDefault(const std::string& key, int64_t value) const;
    uint32_t GetUInt32OrDefault(const std::string& key, uint32_t value) const;
    uint64_t GetUInt64OrDefault(const std::string& key, uint64_t value) const;
    // Returns the very default pointer when the key is absent.
    boost::shared_ptr<std::vector<std::string>> GetStringArrayOrDefault(
        const std::string& key, const boost::shared_ptr<std::vector<std::string>>& value) const;

    // ---- Array getters: a new vector, one element per stored text, converted as by the scalar
    // getters.
    boost::shared_ptr<std::vector<std::string>> GetStringArray(const std::string& key) const;
    boost::shared_ptr<std::vector<std::string>> GetPasswordArray(const std::string& key) const {
        return GetStringArray(key);
    }
    boost::shared_ptr<std::vector<std::string>> GetBlobArray(const std::string& key) const {
        return GetStringArray(key);
    }
    boost::shared_ptr<std::vector<std::wstring>> GetWStringArray(const std::string& key) const;
    boost::shared_ptr<std::vector<bool>> GetBooleanArray(const std::string& key) const;
    boost::shared_ptr<std::vector<int16_t>> GetInt16Array(const std::string& key) const;
    boost::shared_ptr<std::vector<uint16_t>> GetUInt16Array(const std::string& key) const;
    boost::shared_ptr<std::vector<int32_t>> GetInt32Array(const std::string& key) const;
    boost::shared_ptr<std::vector<uint32_t>> GetUInt32Array(const std::string& key) const;
    boost::shared_ptr<std::vector<int64_t>> GetInt64Array(const std::string& key) const;
    boost::shared_ptr<std::vector<uint64_t>> GetUInt64Array(const std::string& key) const;
    boost::shared_ptr<std::vector<double>> GetDoubleArray(const std::string& key) const;
    boost::shared_ptr<std::vector<guid::guid_t>> GetGuidArray(const std::string& key) const;
    boost::shared_ptr<std::vector<std::string>> GetBase64Array(const std::string& key) const;
    boost::shared_ptr<std::vector<util::CDateTime>> GetDateTimeArray(const std::string& key) const;
    // Each element a deep clone.
    args_array_ptr_t GetArgsArray(const std::string& key) const;

    // ---- Copies, merges and prefixed groups. Every copy is deep; none copies the binary payload.
    args_ptr_t Clone() const;
    // Replaces the target's items by deep copies of the source's; the source keeps its items.
    static void Move(const args_ptr_t& target, const args_ptr_t& source);
    // Adds copies of the source items whose keys are absent here; present items keep their values.
    void Merge(const args_ptr_t& source);
    // Stores a copy of every source item under prefix + "." + its key, replacing what is there.
    void AddArgsWithPrefix(const args_ptr_t& source, const std::string& prefix);
    // Copies of the items whose key begins with prefix + "." (letter case ignored), full keys.
    args_ptr_t GetArgsWithPrefix(const std::string& prefix) const;
    // The same selection under the rest of each key after prefix + ".".
    args_ptr_t GetInnerArgsWithPrefix(const std::string& prefix) const;
    // The array of sub-sets named prefix: prefix + ".Count" holds the count, prefix + "[i].sub"
    // the items of element i under the key sub.
    args_array_ptr_t GetInnerArrayWithPrefix(const std::string& prefix) const;
    // Splits name[index].sub-key into its index and sub-key.
    static std::pair<int32_t, std::string> ExtractIndexAndKeyName(const std::string& fullKey);
    static boost::shared_ptr<std::vector<std::string>> MakeStringArray(const std::set<std::string>& texts);

    // ---- XML form: root "PQXCommandArgs" with one "Item" (key, type, value) per argument in key
    // order, values escaped as the features choose; the binary payload is not part of it.
    std::string ToXml(const feature_set_ptr_t& features) const;
    // Replaces the items by those of the text; the binary payload stays. A text that is not
    // complete XML fails with its parse error, so nothing is read from a cut text. After a
    // failure the set holds what was read before it: discard it.
    void FromXml(const feature_set_ptr_t& features, const std::string& text);
    // The deepest nesting of sets (a set in an item of a set, and so on; the outermost is level 1)
    // that FromXml reads. A nested set is a text of its own, parsed while the texts of the sets
    // around it are held, so time and memory grow with the cube of the depth; the writer doubles
    // the escape characters of each level, so real sets nest a few levels. Each level is a round
    // of recursion on the caller's stack besides TinyXML's own: at 8, the deepest input a command
    // reads stays well within the 64 KiB stack a host may call on (xml/xml_nesting.h).
    static constexpr size_t kMaxNesting = 8;
    void WriteXml(const feature_set_ptr_t& features, IPqxTextObject& target) const;
    void ReadXml(const feature_set_ptr_t& features, IPqxTextObject& source);
    // The binary payload as one block (nothing when there is none); both sides must support the
    // binary transfer.
    void WriteBinary(const feature_set_ptr_t& features, IPqxTransferStream& stream) const;
    // A non-empty block becomes the payload; an empty one leaves it as it was.
    void ReadBinary(const feature_set_ptr_t& features, IPqxTransferStream& stream);

    // ---- Debug text for logs: one line per argument ("  (<type>) <key> = <value>"), arrays as
    // blocks in columns, nested sets and byte values summarised by size. Password-typed items are
    // left out entirely; values under the secret keys (secret_keys.h) show as "<hidden>".
    std::string ToDebugString() const;

    // ---- Binary payload: travels beside the items, never inside them.
    void SetBinaryData(const boost::shared_ptr<cnt::array_t<char>>& data) { m_binaryData = data; }
    boost::shared_ptr<cnt::array_t<char>> DetachBinaryData() { return std::move(m_binaryData); }
    bool HasBinaryData() const { return m_binaryData && !m_binaryData->empty(); }

private:
    // FromXml of a set at the given level of nesting.
    void ReadNestedXml(const feature_set_ptr_t& features, const std::string& text, size_t level);
    const SItem& FindItem(const std::string& key) const;
    const SItem& ScalarItem(const std::string& key) const;
    const SItem& TextArrayItem(const std::string& key) const;
    const SItem& NestedItem(const std::string& key) const;
    const SItem& NestedArrayItem(const std::string& key) const;

    items_t m_items;
    boost::shared_ptr<cnt::array_t<char>> m_binaryData;
};

}  // namespace pqx
