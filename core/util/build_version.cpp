#include "core/util/build_version.h"

namespace util {

namespace {
constexpr const char* kBuildVersion = "13.0.0.4967";
}  // namespace

std::string GetBuildVersionText() {
    return kBuildVersion;
}

std::string GetBuildTagText() {
    return std::string("\"Build ") + kBuildVersion + "\"";
}

std::string GetEditionText() {
    return "standard";
}

std::string GetProductText() {
    return "OtnAgent";
}

}  // namespace util
