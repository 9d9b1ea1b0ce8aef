#pragma once

#include <string>
#include <vector>

namespace disklib::multi {

// A disk reachable in several ways: "multi://<multilinks><speclink>path</speclink>...</multilinks>",
// each speclink a whole disk path, in order of preference.
struct SMultiDiskSpec {
    SMultiDiskSpec() = default;
    // No part paths.
    explicit SMultiDiskSpec(std::string wholePath) : path(std::move(wholePath)) {}

    std::string GetPath() const { return path; }

    std::vector<std::string> speclinks;  // in document order
    std::string path;                    // the whole text that was parsed
};

// "multi://"; the file-system layer registers its multi-path back-end under it too.
const std::string& GetMultiScheme();
// Starts with "multi://", letter case ignored.
bool IsMultiPath(const std::string& path);
// exc::runtime_exc_t "Invalid Multi Path: '<path>'." without the scheme; the XML layer's failure
// for bad XML or a missing "multilinks"; "Empty speclink in multi path." for a speclink without
// text. A "multilinks" without speclinks gives no part paths.
SMultiDiskSpec ParseMultiDiskSpec(const std::string& path);

}  // namespace disklib::multi
