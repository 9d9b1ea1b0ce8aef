#pragma once

// The command line of a benchmark program. Each option ("--name value" or "--name=value") is declared
// with the variable it sets, whose value at the declaration is the option's default, and a line of
// help; a program that takes positional arguments (the oplog benchmark's sides) declares those too.
// Parse answers --help with every option and its default, and refuses an unknown option, a missing
// or bad value and a wrong number of arguments with a text that names it (exit status 2), so that a
// program calls it before it does anything else and runs nothing on a misspelt command.
//
// One object per program, made and used by main's thread only.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class command_line_t {
public:
    static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

    // program: the name the texts give the program; summary: what it measures, against what (lines
    // of at most 100 characters, printed as they are).
    command_line_t(std::string program, std::string summary);

    // Any text but an empty one; placeholder names the value in the help ("folder").
    command_line_t& Text(const std::string& name, std::string& value, const std::string& placeholder,
                         const std::string& help);
    // The path of a folder that exists.
    command_line_t& Folder(const std::string& name, std::string& value, const std::string& help);
    // A folder that exists, by default the system's temporary folder ($TMPDIR, else /tmp): value is
    // set to it here. The help names the rule, not this machine's folder, so that it reads the same
    // everywhere (the scripts answer --help from a copy of it before they build anything).
    command_line_t& TemporaryFolder(const std::string& name, std::string& value, const std::string& help);
    // A whole decimal number from least to most, and a multiple of step.
    command_line_t& Count(const std::string& name, uint64_t& value, const std::string& help,
                          uint64_t least = 0, uint64_t most = kNoLimit, uint64_t step = 1);
    // Whole numbers from least to most, separated by commas; at least one.
    command_line_t& Counts(const std::string& name, std::vector<uint64_t>& values, const std::string& help,
                           uint64_t least = 0, uint64_t most = kNoLimit);
    // One of choices.
    command_line_t& Choice(const std::string& name, std::string& value, std::vector<std::string> choices,
                           const std::string& help);
    // Some of known, separated by commas; at least one. The help lists the known names.
    command_line_t& Names(const std::string& name, std::vector<std::string>& values,
                          std::vector<std::string> known, const std::string& help);
    // The positional arguments, in the order of their declaration; every one must be given.
    command_line_t& Argument(const std::string& name, std::string& value, const std::string& help);
    command_line_t& Argument(const std::string& name, uint64_t& value, const std::string& help,
                             uint64_t least = 0, uint64_t most = kNoLimit);

    // Reads argv[1..argc). Empty when the program is to go on with the values set; otherwise the
    // status to exit with: 0 once --help printed the help on out, 2 once the reason of a refusal went
    // to err.
    std::optional<int> Parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
    // The same on standard output and standard error.
    std::optional<int> Parse(int argc, char** argv);

    // Refuses what the options say together (checked after Parse): prints the reason as Parse prints
    // its own and returns 2.
    int Refuse(const std::string& why, std::ostream& err) const;
    int Refuse(const std::string& why) const;

    std::string Help() const;

private:
    struct entry_t {
        std::string name;         // "--gib", or the argument's name
        std::string placeholder;  // "<n>"
        std::string help;
        std::string defaultText;
        // Sets the variable from a value; the complaint ("takes a whole number from 1 to 8") when the
        // value is bad.
        std::function<std::optional<std::string>(const std::string&)> set;
    };

    const entry_t* Find(const std::string& name) const;

    std::string m_program;
    std::string m_summary;
    std::vector<entry_t> m_options;
    std::vector<entry_t> m_arguments;
};

}  // namespace bench
