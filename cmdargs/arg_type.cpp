#include "cmdargs/arg_type.h"

#include <exception>
#include <map>

#include "core/exc/runtime_exc.h"

namespace pqx {

namespace {

// Filled once, before any other code of the library runs; read-only afterwards, so every thread
// reads it without a lock. A filling that failed is not retried: the flag stays false and every
// conversion reports it.
struct STypeTables {
    std::map<std::string, EPqxArgType> byName;
    std::map<int, std::string> byNumber;
    bool initialized = false;

    STypeTables() {
        try {
            byName = {
                {"EVar", EVar},
                {"EString", EString},
                {"EPassword", EPassword},
                {"EBoolean", EBoolean},
                {"EInt16", EInt16},
                {"EUInt16", EUInt16},
                {"EInt32", EInt32},
                {"EUInt32", EUInt32},
                {"EInt64", EInt64},
                {"EUInt64", EUInt64},
                {"EGuid", EGuid},
                {"EBase64", EBase64},
                {"EBlob", EBlob},
                {"EBinaryBlob", EBinaryBlob},
                {"EPqxArgs", EPqxArgs},
                {"EDouble", EDouble},
                {"EDateTime", EDateTime},
                {"EVarArray", EVarArray},
                {"EStringArray", EStringArray},
                {"EPasswordArray", EPasswordArray},
                {"EBooleanArray", EBooleanArray},
                {"EInt16Array", EInt16Array},
                {"EUInt16Array", EUInt16Array},
                {"EInt32Array", EInt32Array},
                {"EUInt32Array", EUInt32Array},
                {"EInt64Array", EInt64Array},
                {"EUInt64Array", EUInt64Array},
                {"EGuidArray", EGuidArray},
                {"EBase64Array", EBase64Array},
                {"EBlobArray", EBlobArray},
                {"EPqxArgsArray", EPqxArgsArray},
                {"EDoubleArray", EDoubleArray},
                {"EDateTimeArray", EDateTimeArray},
            };
            for (const auto& [name, number] : byName)
                byNumber.emplace(number, name);
            initialized = true;
        } catch (const std::exception&) {
            byName.clear();
            byNumber.clear();
        }
    }
};

// A function-local object, so that a caller from another unit's static initialisation finds the
// tables filled whatever the order of initialisation.
const STypeTables& InitTypeTables() {
    static const STypeTables tables;
    return tables;
}

// Fills the tables while the library loads.
[[maybe_unused]] const STypeTables& g_typeTablesAtLoad = InitTypeTables();

const STypeTables& Tables() {
    const STypeTables& tables = InitTypeTables();
    if (!tables.initialized) throw exc::runtime_exc_t("PQX arguments static map is not initialized.");
    return tables;
}

}  // namespace

EPqxArgType ArgTypeFromName(const std::string& name) {
    const auto& byName = Tables().byName;
    const auto found = byName.find(name);
    if (found == byName.end()) {
        throw exc::runtime_exc_t(
            "Agent: Failed to convert string representation of argument type into enum representation");
    }
    return found->second;
}

std::string ArgTypeToName(int type) {
    const auto& byNumber = Tables().byNumber;
    const auto found = byNumber.find(type);
    if (found == byNumber.end()) {
        throw exc::runtime_exc_t(
            "Agent: Failed to convert enum representation of argument type into string representation");
    }
    return found->second;
}

}  // namespace pqx
