#include "plugin/filesys/oplog/operations_type.h"

#include "core/exc/runtime_exc.h"

namespace mongo {
namespace {

constexpr std::string_view kOplog = "oplog";

}  // namespace

EOperationsType OperationsTypeFromString(std::string_view text) {
    if (text == kOplog) return EOperationsType::oplog;
    throw exc::runtime_exc_t("Unknown operations type string: [%1]", std::string(text));
}

std::string OperationsTypeToString(EOperationsType type) {
    switch (type) {
        case EOperationsType::oplog:
            return std::string(kOplog);
    }
    throw exc::runtime_exc_t("Unknown operations type value: [%1]", static_cast<int32_t>(type));
}

}  // namespace mongo
