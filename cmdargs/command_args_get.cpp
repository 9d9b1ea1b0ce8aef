// Getters: find the key, check the kind of the item, then convert its text. They never change
// the set.
#include <boost/make_shared.hpp>

#include "cmdargs/arg_value_text.h"
#include "cmdargs/command_args.h"
#include "cmdargs/value_bytes.h"
#include "core/codec/base64.h"
#include "core/text/encoding.h"

namespace pqx {

namespace {

template <class T, class Convert>
boost::shared_ptr<std::vector<T>> ConvertTexts(const CPQXCommandArgs::SItem& item, Convert convert) {
    auto result = boost::make_shared<std::vector<T>>();
    if (!item.values) return result;
    result->reserve(item.values->size());
    for (const auto& text : *item.values)
        result->push_back(convert(text));
    return result;
}

// The 16-bit getters keep the low 16 bits of the 32-bit reading.
const auto kInt16 = [](const std::string& text) { return static_cast<int16_t>(ArgTextToInt32(text)); };
const auto kUInt16 = [](const std::string& text) { return static_cast<uint16_t>(ArgTextToInt32(text)); };
const auto kParseGuid = [](const std::string& text) { return guid::guid_t::Parse(text); };
const auto kParseDateTime = [](const std::string& text) {
    return util::CDateTime::Parse(text, kArgDateTimeFormat);
};

}  // namespace

// ---- Scalars

std::string CPQXCommandArgs::GetString(const std::string& key) const {
    return ScalarItem(key).value;
}

std::wstring CPQXCommandArgs::GetWString(const std::string& key) const {
    return Utf8ToWide(ScalarItem(key).value);
}

int16_t CPQXCommandArgs::GetInt16(const std::string& key) const {
    return kInt16(ScalarItem(key).value);
}

uint16_t CPQXCommandArgs::GetUInt16(const std::string& key) const {
    return kUInt16(ScalarItem(key).value);
}

int32_t CPQXCommandArgs::GetInt32(const std::string& key) const {
    return ArgTextToInt32(ScalarItem(key).value);
}

uint32_t CPQXCommandArgs::GetUInt32(const std::string& key) const {
    return ArgTextToUInt32(ScalarItem(key).value);
}

int64_t CPQXCommandArgs::GetInt64(const std::string& key) const {
    return ArgTextToInt64(ScalarItem(key).value);
}

uint64_t CPQXCommandArgs::GetUInt64(const std::string& key) const {
    return ArgTextToUInt64(ScalarItem(key).value);
}

double CPQXCommandArgs::GetDouble(const std::string& key) const {
    return ArgTextToDouble(ScalarItem(key).value);
}

bool CPQXCommandArgs::GetBoolean(const std::string& key) const {
    return ArgTextToBoolean(ScalarItem(key).value);
}

guid::guid_t CPQXCommandArgs::GetGuid(const std::string& key) const {
    return kParseGuid(ScalarItem(key).value);
}

std::string CPQXCommandArgs::GetBase64(const std::string& key) const {
    return Base64TextToString(ScalarItem(key).value);
}

boost::shared_ptr<std::vector<char>> CPQXCommandArgs::GetBinaryBlob(const std::string& key) const {
    return boost::make_shared<std::vector<char>>(Base64Decode(ScalarItem(key).value));
}

util::CDateTime CPQXCommandArgs::GetDateTime(const std::string& key) const {
    return kParseDateTime(ScalarItem(key).value);
}

args_ptr_t CPQXCommandArgs::GetArgs(const std::string& key) const {
    const args_ptr_t& args = NestedItem(key).args;
    return args ? args->Clone() : Create();
}

// ---- With a default

std::string CPQXCommandArgs::GetStringOrDefault(const std::string& key, const std::string& value) const {
    return HasArgument(key) ? GetString(key) : value;
}

std::wstring CPQXCommandArgs::GetWStringOrDefault(const std::string& key, const std::wstring& value) const {
    return HasArgument(key) ? GetWString(key) : value;
}

bool CPQXCommandArgs::GetBooleanOrDefault(const std::string& key, bool value) const {
    return HasArgument(key) ? GetBoolean(key) : value;
}

int32_t CPQXCommandArgs::GetInt32OrDefault(const std::string& key, int32_t value) const {
    return HasArgument(key) ? GetInt32(key) : value;
}

int64_t CPQXCommandArgs::GetInt64OrDefault(const std::string& key, int64_t value) const {
    return HasArgument(key) ? GetInt64(key) : value;
}

uint32_t CPQXCommandArgs::GetUInt32OrDefault(const std::string& key, uint32_t value) const {
    return HasArgument(key) ? GetUInt32(key) : value;
}

uint64_t CPQXCommandArgs::GetUInt64OrDefault(const std::string& key, uint64_t value) const {
    return HasArgument(key) ? GetUInt64(key) : value;
}

boost::shared_ptr<std::vector<std::string>> CPQXCommandArgs::GetStringArrayOrDefault(
    const std::string& key, const boost::shared_ptr<std::vector<std::string>>& value) const {
    return HasArgument(key) ? GetStringArray(key) : value;
}

// ---- Arrays

boost::shared_ptr<std::vector<std::string>> CPQXCommandArgs::GetStringArray(const std::string& key) const {
    const SItem& item = TextArrayItem(key);
    return item.values ? boost::make_shared<std::vector<std::string>>(*item.values)
                       : boost::make_shared<std::vector<std::string>>();
}

boost::shared_ptr<std::vector<std::wstring>> CPQXCommandArgs::GetWStringArray(const std::string& key) const {
    return ConvertTexts<std::wstring>(TextArrayItem(key),
                                      [](const std::string& text) { return Utf8ToWide(text); });
}

boost::shared_ptr<std::vector<bool>> CPQXCommandArgs::GetBooleanArray(const std::string& key) const {
    return ConvertTexts<bool>(TextArrayItem(key), ArgTextToBoolean);
}

boost::shared_ptr<std::vector<int16_t>> CPQXCommandArgs::GetInt16Array(const std::string& key) const {
    return ConvertTexts<int16_t>(TextArrayItem(key), kInt16);
}

boost::shared_ptr<std::vector<uint16_t>> CPQXCommandArgs::GetUInt16Array(const std::string& key) const {
    return ConvertTexts<uint16_t>(TextArrayItem(key), kUInt16);
}

boost::shared_ptr<std::vector<int32_t>> CPQXCommandArgs::GetInt32Array(const std::string& key) const {
    return ConvertTexts<int32_t>(TextArrayItem(key), ArgTextToInt32);
}

boost::shared_ptr<std::vector<uint32_t>> CPQXCommandArgs::GetUInt32Array(const std::string& key) const {
    return ConvertTexts<uint32_t>(TextArrayItem(key), ArgTextToUInt32);
}

boost::shared_ptr<std::vector<int64_t>> CPQXCommandArgs::GetInt64Array(const std::string& key) const {
    return ConvertTexts<int64_t>(TextArrayItem(key), ArgTextToInt64);
}

boost::shared_ptr<std::vector<uint64_t>> CPQXCommandArgs::GetUInt64Array(const std::string& key) const {
    return ConvertTexts<uint64_t>(TextArrayItem(key), ArgTextToUInt64);
}

boost::shared_ptr<std::vector<double>> CPQXCommandArgs::GetDoubleArray(const std::string& key) const {
    return ConvertTexts<double>(TextArrayItem(key), ArgTextToDouble);
}

boost::shared_ptr<std::vector<guid::guid_t>> CPQXCommandArgs::GetGuidArray(const std::string& key) const {
    return ConvertTexts<guid::guid_t>(TextArrayItem(key), kParseGuid);
}

boost::shared_ptr<std::vector<std::string>> CPQXCommandArgs::GetBase64Array(const std::string& key) const {
    return ConvertTexts<std::string>(TextArrayItem(key), Base64TextToString);
}

boost::shared_ptr<std::vector<util::CDateTime>> CPQXCommandArgs::GetDateTimeArray(
    const std::string& key) const {
    return ConvertTexts<util::CDateTime>(TextArrayItem(key), kParseDateTime);
}

args_array_ptr_t CPQXCommandArgs::GetArgsArray(const std::string& key) const {
    const SItem& item = NestedArrayItem(key);
    auto result = boost::make_shared<args_array_t>();
    if (!item.argsArray) return result;
    result->reserve(item.argsArray->size());
    for (const auto& element : *item.argsArray)
        result->push_back(element ? element->Clone() : Create());
    return result;
}

}  // namespace pqx
