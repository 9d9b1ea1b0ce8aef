#pragma once

#include <string>

namespace util {

// The texts that identify this build of the shared libraries to appliances and in reports. They are
// fixed when the libraries are built.
std::string GetBuildVersionText();  // four dot-separated numbers
std::string GetBuildTagText();      // the version as "Build <version>", in double quotes
std::string GetEditionText();
std::string GetProductText();

}  // namespace util
