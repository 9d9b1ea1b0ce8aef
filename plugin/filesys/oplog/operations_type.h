#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mongo {

// The kinds of "mongoFS://" file systems: the text after the scheme names one.
enum class EOperationsType : int32_t {
    oplog = 0,
};

// Exactly "oplog" (case-sensitive); any other text throws exc::runtime_exc_t
// "Unknown operations type string: [<text>]".
EOperationsType OperationsTypeFromString(std::string_view text);
// "oplog"; a value outside the enumeration throws exc::runtime_exc_t
// "Unknown operations type value: [<value>]".
std::string OperationsTypeToString(EOperationsType type);

}  // namespace mongo
