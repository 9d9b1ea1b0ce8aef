#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

// LVM's own tools as oracles: commands run with their configuration in a test's folder, so the
// host's LVM state is neither read nor written, and the helpers that read their outputs.
namespace lvmtest {

// LVM commands with their configuration in the test's folder and no fd warnings.
class LvmTools {
public:
    LvmTools() : m_dir("lvm-tools") {
        m_dir.WriteFile("etc/lvm.conf",
                        "devices { use_devicesfile = 0 obtain_device_list_from_udev = 0 }\n"
                        "global { use_lvmlockd = 0 locking_dir = \"" +
                            (m_dir / "lock") +
                            "\" }\n"
                            "activation { udev_sync = 0 udev_rules = 0 monitoring = 0 }\n"
                            "backup { backup = 0 archive = 0 }\n");
        m_dir.WriteFile("lock/.keep", "");
    }

    testsupport::CommandResult Run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"env", "LVM_SYSTEM_DIR=" + (m_dir / "etc"), "LVM_SUPPRESS_FD_WARNINGS=1"});
        return testsupport::RunCommand(args);
    }
    const testsupport::TempDir& Dir() const { return m_dir; }

private:
    testsupport::TempDir m_dir;
};

// "key value" lines of "pvck --dump headers", keyed by their first word.
inline std::map<std::string, std::string> DumpFields(const std::string& out) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        const size_t blank = line.find(' ', start);
        if (blank == std::string::npos) continue;
        fields.emplace(line.substr(start, blank - start), line.substr(blank + 1));
    }
    return fields;
}

// A checksum as pvck prints it.
inline std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

// The words of a text with single blanks between them, for tool outputs laid out in columns.
inline std::string Words(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    std::string words;
    while (in >> word)
        words += (words.empty() ? "" : " ") + word;
    return words;
}

inline bool HaveLvmTools() {
    return testsupport::HaveProgram("pvck") && testsupport::HaveProgram("vgcfgrestore");
}

}  // namespace lvmtest
