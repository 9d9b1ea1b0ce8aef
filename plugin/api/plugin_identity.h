#pragma once

namespace zuplugin {

// What the host reads through ZuGetPluginVersion and ZuGetPluginClassName; constants, so they
// exist from the moment the library is mapped.
inline constexpr char kPluginVersion[] = "0.99";
inline constexpr char kPluginClassName[] = "ZuMongoPlugin";

}  // namespace zuplugin
