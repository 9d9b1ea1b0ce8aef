// Setters: every one builds the complete new item first, so a failing conversion leaves the set
// as it was.
#include <boost/make_shared.hpp>

#include "cmdargs/arg_value_text.h"
#include "cmdargs/command_args.h"
#include "cmdargs/value_bytes.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"

namespace pqx {

namespace {

using SItem = CPQXCommandArgs::SItem;

SItem MakeScalar(int32_t type, std::string text) {
    SItem item;
    item.type = static_cast<EPqxArgType>(type);
    item.value = std::move(text);
    return item;
}

template <class T, class Convert>
SItem MakeTextArray(int32_t type, const std::vector<T>& values, Convert convert) {
    SItem item;
    item.isArray = true;
    item.type = static_cast<EPqxArgType>(type);
    item.values = boost::make_shared<std::vector<std::string>>();
    item.values->reserve(values.size());
    for (const auto& value : values)
        item.values->push_back(convert(value));
    return item;
}

template <class T>
const T& Required(const boost::shared_ptr<T>& pointer, const char* operation) {
    if (!pointer) {
        throw exc::runtime_exc_t(std::string("CPQXCommandArgs::") + operation +
                                 "(): Incorrect parameter <value: {null}>");
    }
    return *pointer;
}

const auto kCopy = [](const std::string& text) { return text; };
const auto kUtf8 = [](const std::wstring& text) { return WideToUtf8(text); };
const auto kBoolean = [](bool value) { return BooleanToArgText(value); };
const auto kDecimal = [](auto value) { return std::to_string(value); };
const auto kGuid = [](const guid::guid_t& value) { return value.ToString(); };
const auto kBase64 = [](const std::string& bytes) { return BytesToBase64Text(bytes); };
const auto kDouble = [](double value) { return DoubleToArgText(value); };
const auto kDateTime = [](const util::CDateTime& value) { return value.ToString(kArgDateTimeFormat); };

}  // namespace

// ---- Scalars

void CPQXCommandArgs::SetString(const std::string& key, const std::string& value) {
    SetItem(key, MakeScalar(EString, value));
}

void CPQXCommandArgs::SetString(const std::string& key, const std::wstring& value) {
    SetItem(key, MakeScalar(EString, WideToUtf8(value)));
}

void CPQXCommandArgs::SetValue(const std::string& key, const std::string& value, int32_t type) {
    SetItem(key, MakeScalar(type, value));
}

void CPQXCommandArgs::SetPassword(const std::string& key, const std::string& value) {
    SetItem(key, MakeScalar(EPassword, value));
}

void CPQXCommandArgs::SetBlob(const std::string& key, const std::string& value) {
    SetItem(key, MakeScalar(EBlob, value));
}

void CPQXCommandArgs::SetBoolean(const std::string& key, bool value) {
    SetItem(key, MakeScalar(EBoolean, kBoolean(value)));
}

void CPQXCommandArgs::SetInt16(const std::string& key, int16_t value) {
    SetItem(key, MakeScalar(EInt16, kDecimal(value)));
}

void CPQXCommandArgs::SetUInt16(const std::string& key, uint16_t value) {
    SetItem(key, MakeScalar(EUInt16, kDecimal(value)));
}

void CPQXCommandArgs::SetInt32(const std::string& key, int32_t value) {
    SetItem(key, MakeScalar(EInt32, kDecimal(value)));
}

void CPQXCommandArgs::SetUInt32(const std::string& key, uint32_t value) {
    SetItem(key, MakeScalar(EUInt32, kDecimal(value)));
}

void CPQXCommandArgs::SetInt64(const std::string& key, int64_t value) {
    SetItem(key, MakeScalar(EInt64, kDecimal(value)));
}

void CPQXCommandArgs::SetUInt64(const std::string& key, uint64_t value) {
    SetItem(key, MakeScalar(EUInt64, kDecimal(value)));
}

void CPQXCommandArgs::SetGuid(const std::string& key, const guid::guid_t& value) {
    SetItem(key, MakeScalar(EGuid, kGuid(value)));
}

void CPQXCommandArgs::SetBase64(const std::string& key, const std::string& bytes) {
    SetItem(key, MakeScalar(EBase64, BytesToBase64Text(bytes)));
}

void CPQXCommandArgs::SetBinaryBlob(const std::string& key, const cnt::array_t<char>& bytes) {
    SetItem(key, MakeScalar(EBinaryBlob, BytesToBase64Text(bytes)));
}

void CPQXCommandArgs::SetBinaryBlob(const std::string& key,
                                    const boost::shared_ptr<cnt::array_t<char>>& bytes) {
    SetBinaryBlob(key, Required(bytes, "SetBinaryBlob"));
}

void CPQXCommandArgs::SetDouble(const std::string& key, double value) {
    SetItem(key, MakeScalar(EDouble, kDouble(value)));
}

void CPQXCommandArgs::SetDateTime(const std::string& key, const util::CDateTime& value) {
    SetItem(key, MakeScalar(EDateTime, kDateTime(value)));
}

void CPQXCommandArgs::SetArgs(const std::string& key, const args_ptr_t& args) {
    // A nested item without a set could be neither written as XML nor read back.
    Required(args, "SetArgs");
    SItem item;
    item.isArgs = true;
    item.type = EPqxArgs;
    item.args = args;
    SetItem(key, std::move(item));
}

// ---- Arrays

void CPQXCommandArgs::SetStringArray(const std::string& key, const std::vector<std::string>& values) {
    SetItem(key, MakeTextArray(EStringArray, values, kCopy));
}
void CPQXCommandArgs::SetStringArray(const std::string& key,
                                     const boost::shared_ptr<std::vector<std::string>>& values) {
    SetStringArray(key, Required(values, "SetStringArray"));
}
void CPQXCommandArgs::SetStringArray(const std::string& key, const std::vector<std::wstring>& values) {
    SetItem(key, MakeTextArray(EStringArray, values, kUtf8));
}
void CPQXCommandArgs::SetStringArray(const std::string& key,
                                     const boost::shared_ptr<std::vector<std::wstring>>& values) {
    SetStringArray(key, Required(values, "SetStringArray"));
}

void CPQXCommandArgs::SetPasswordArray(const std::string& key, const std::vector<std::string>& values) {
    SetItem(key, MakeTextArray(EPasswordArray, values, kCopy));
}
void CPQXCommandArgs::SetPasswordArray(const std::string& key,
                                       const boost::shared_ptr<std::vector<std::string>>& values) {
    SetPasswordArray(key, Required(values, "SetPasswordArray"));
}

void CPQXCommandArgs::SetBooleanArray(const std::string& key, const std::vector<bool>& values) {
    SetItem(key, MakeTextArray(EBooleanArray, values, kBoolean));
}
void CPQXCommandArgs::SetBooleanArray(const std::string& key,
                                      const boost::shared_ptr<std::vector<bool>>& values) {
    SetBooleanArray(key, Required(values, "SetBooleanArray"));
}

void CPQXCommandArgs::SetInt16Array(const std::string& key, const std::vector<int16_t>& values) {
    SetItem(key, MakeTextArray(EInt16Array, values, kDecimal));
}
void CPQXCommandArgs::SetInt16Array(const std::string& key,
                                    const boost::shared_ptr<std::vector<int16_t>>& values) {
    SetInt16Array(key, Required(values, "SetInt16Array"));
}

void CPQXCommandArgs::SetUInt16Array(const std::string& key, const std::vector<uint16_t>& values) {
    SetItem(key, MakeTextArray(EUInt16Array, values, kDecimal));
}
void CPQXCommandArgs::SetUInt16Array(const std::string& key,
                                     const boost::shared_ptr<std::vector<uint16_t>>& values) {
    SetUInt16Array(key, Required(values, "SetUInt16Array"));
}

void CPQXCommandArgs::SetInt32Array(const std::string& key, const std::vector<int32_t>& values) {
    SetItem(key, MakeTextArray(EInt32Array, values, kDecimal));
}
void CPQXCommandArgs::SetInt32Array(const std::string& key,
                                    const boost::shared_ptr<std::vector<int32_t>>& values) {
    SetInt32Array(key, Required(values, "SetInt32Array"));
}

void CPQXCommandArgs::SetUInt32Array(const std::string& key, const std::vector<uint32_t>& values) {
    SetItem(key, MakeTextArray(EUInt32Array, values, kDecimal));
}
void CPQXCommandArgs::SetUInt32Array(const std::string& key,
                                     const boost::shared_ptr<std::vector<uint32_t>>& values) {
    SetUInt32Array(key, Required(values, "SetUInt32Array"));
}

void CPQXCommandArgs::SetInt64Array(const std::string& key, const std::vector<int64_t>& values) {
    SetItem(key, MakeTextArray(EInt64Array, values, kDecimal));
}
void CPQXCommandArgs::SetInt64Array(const std::string& key,
                                    const boost::shared_ptr<std::vector<int64_t>>& values) {
    SetInt64Array(key, Required(values, "SetInt64Array"));
}

void CPQXCommandArgs::SetUInt64Array(const std::string& key, const std::vector<uint64_t>& values) {
    SetItem(key, MakeTextArray(EUInt64Array, values, kDecimal));
}
void CPQXCommandArgs::SetUInt64Array(const std::string& key,
                                     const boost::shared_ptr<std::vector<uint64_t>>& values) {
    SetUInt64Array(key, Required(values, "SetUInt64Array"));
}

void CPQXCommandArgs::SetGuidArray(const std::string& key, const std::vector<guid::guid_t>& values) {
    SetItem(key, MakeTextArray(EGuidArray, values, kGuid));
}
void CPQXCommandArgs::SetGuidArray(const std::string& key,
                                   const boost::shared_ptr<std::vector<guid::guid_t>>& values) {
    SetGuidArray(key, Required(values, "SetGuidArray"));
}

void CPQXCommandArgs::SetBase64Array(const std::string& key, const std::vector<std::string>& values) {
    SetItem(key, MakeTextArray(EBase64Array, values, kBase64));
}
void CPQXCommandArgs::SetBase64Array(const std::string& key,
                                     const boost::shared_ptr<std::vector<std::string>>& values) {
    SetBase64Array(key, Required(values, "SetBase64Array"));
}

void CPQXCommandArgs::SetBlobArray(const std::string& key, const std::vector<std::string>& values) {
    SetItem(key, MakeTextArray(EBlobArray, values, kCopy));
}
void CPQXCommandArgs::SetBlobArray(const std::string& key,
                                   const boost::shared_ptr<std::vector<std::string>>& values) {
    SetBlobArray(key, Required(values, "SetBlobArray"));
}

void CPQXCommandArgs::SetDoubleArray(const std::string& key, const std::vector<double>& values) {
    SetItem(key, MakeTextArray(EDoubleArray, values, kDouble));
}
void CPQXCommandArgs::SetDoubleArray(const std::string& key,
                                     const boost::shared_ptr<std::vector<double>>& values) {
    SetDoubleArray(key, Required(values, "SetDoubleArray"));
}

void CPQXCommandArgs::SetDateTimeArray(const std::string& key, const std::vector<util::CDateTime>& values) {
    SetItem(key, MakeTextArray(EDateTimeArray, values, kDateTime));
}
void CPQXCommandArgs::SetDateTimeArray(const std::string& key,
                                       const boost::shared_ptr<std::vector<util::CDateTime>>& values) {
    SetDateTimeArray(key, Required(values, "SetDateTimeArray"));
}

void CPQXCommandArgs::SetTextArray(const std::string& key, const std::vector<std::string>& values,
                                   int32_t type) {
    SetItem(key, MakeTextArray(type, values, kCopy));
}

void CPQXCommandArgs::SetArgsArray(const std::string& key, const args_array_ptr_t& values) {
    SItem item;
    item.isArray = true;
    item.isArgs = true;
    item.type = EPqxArgsArray;
    item.argsArray = boost::make_shared<args_array_t>();
    item.argsArray->reserve(Required(values, "SetArgsArray").size());
    for (const auto& element : *values)
        item.argsArray->push_back(Required(element, "SetArgsArray").Clone());
    SetItem(key, std::move(item));
}

}  // namespace pqx
