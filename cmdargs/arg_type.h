#pragma once

#include <cstdint>
#include <string>

namespace pqx {

// Declared type of a command argument. The names below are also the text of the "type" attribute
// of the XML form, so numbers and names never change. An array type is its scalar type plus 17
// (EVar..EBlob) or plus 16 (EPqxArgs..EDateTime); EBinaryBlob has no array type.
enum EPqxArgType : int32_t {
    EVar = 0,
    EString = 1,
    EPassword = 2,
    EBoolean = 3,
    EInt16 = 4,
    EUInt16 = 5,
    EInt32 = 6,
    EUInt32 = 7,
    EInt64 = 8,
    EUInt64 = 9,
    EGuid = 10,
    EBase64 = 11,
    EBlob = 12,
    EBinaryBlob = 13,
    EPqxArgs = 14,
    EDouble = 15,
    EDateTime = 16,
    EVarArray = 17,
    EStringArray = 18,
    EPasswordArray = 19,
    EBooleanArray = 20,
    EInt16Array = 21,
    EUInt16Array = 22,
    EInt32Array = 23,
    EUInt32Array = 24,
    EInt64Array = 25,
    EUInt64Array = 26,
    EGuidArray = 27,
    EBase64Array = 28,
    EBlobArray = 29,
    EPqxArgsArray = 30,
    EDoubleArray = 31,
    EDateTimeArray = 32,
};

constexpr bool IsArrayArgType(int type) {
    return type >= EVarArray && type <= EDateTimeArray;
}
constexpr bool IsNestedArgType(int type) {
    return type == EPqxArgs || type == EPqxArgsArray;
}

// Conversions over the name tables that are filled when the library is loaded. Exact,
// case-sensitive names; an unknown name or number throws.
EPqxArgType ArgTypeFromName(const std::string& name);
std::string ArgTypeToName(int type);

}  // namespace pqx
