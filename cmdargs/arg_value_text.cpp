#include "cmdargs/arg_value_text.h"

#include <locale>
#include <sstream>

#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"

namespace pqx {

std::string BooleanToArgText(bool value) {
    return value ? "true" : "false";
}

bool ArgTextToBoolean(const std::string& text) {
    if (text == "true") return true;
    if (text == "false") return false;
    throw exc::runtime_exc_t("Agent: Failed to parse boolean value '" + text + "'");
}

std::string DoubleToArgText(double value) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

double ArgTextToDouble(const std::string& text) {
    return FromStringStream<double>(text);
}

int32_t ArgTextToInt32(const std::string& text) {
    return FromStringStream<int32_t>(text);
}

uint32_t ArgTextToUInt32(const std::string& text) {
    return FromStringStream<uint32_t>(text);
}

int64_t ArgTextToInt64(const std::string& text) {
    return FromStringStream<int64_t>(text);
}

uint64_t ArgTextToUInt64(const std::string& text) {
    return StringToUInt64(text);
}

}  // namespace pqx
