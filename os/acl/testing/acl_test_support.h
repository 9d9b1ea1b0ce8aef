#pragma once

// Helpers of the ACL tests: getfacl and setfacl as the oracles of what the file system holds.

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace acl_testing {

// `getfacl -n -c` of a path (numeric ids, no header), one line per entry; "<failed: ...>" when the
// tool fails. The access ACL (-a), or with `defaults` the default ACL (-d).
inline std::string GetFacl(const std::string& path, bool defaults = false) {
    std::vector<std::string> argv{"getfacl", "-n", "-c"};
    argv.push_back(defaults ? "-d" : "-a");
    argv.push_back(path);
    const testsupport::CommandResult result = testsupport::RunCommand(argv);
    if (result.exitCode != 0) return "<failed: " + result.err + ">";
    std::string lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines += line + "\n";
    }
    return lines;
}

// getfacl's entries in the entry-list text: "user::rw-" -> "1::110", "user:65534:r-x" -> "2:65534:101".
inline std::string GetFaclAsEntryText(const std::string& path) {
    std::string text;
    std::istringstream in(GetFacl(path));
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        const std::string kind = line.substr(0, first);
        const std::string qualifier = line.substr(first + 1, second - first - 1);
        const std::string rights = line.substr(second + 1, 3);
        int tag = 0;
        if (kind == "user") tag = qualifier.empty() ? 1 : 2;
        if (kind == "group") tag = qualifier.empty() ? 4 : 8;
        if (kind == "mask") tag = 16;
        if (kind == "other") tag = 32;
        if (!text.empty()) text += "|";
        text += std::to_string(tag) + ":" + qualifier + ":";
        for (char c : rights)
            text += c == '-' ? "0" : "1";
    }
    return text;
}

// A file below the folder with exactly that mode.
inline std::string MakeFile(const testsupport::TempDir& dir, const std::string& name, mode_t mode) {
    const std::string path = dir.WriteFile(name, "data");
    ::chmod(path.c_str(), mode);
    return path;
}

inline bool SetFacl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"setfacl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testsupport::RunCommand(argv).exitCode == 0;
}

}  // namespace acl_testing
