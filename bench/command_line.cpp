/*
 * Turns a program's command line into values in the program's own variables. Each declaring method
 * appends an entry with its help, its default as text and a setter that holds a reference to the
 * caller's variable; Parse then walks argv, finds options by name and runs the setters. A setter
 * returns nothing on success or a complaint such as "takes one of a, b", which Parse joins to the
 * name and the bad value and passes to Refuse. Setters write only after their checks pass, so a
 * refused value leaves its variable as it was. The bound variables must outlive every call of
 * Parse.
 */
#include "bench/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "core/text/strings.h"

namespace bench {

namespace {

// The range a count takes, as the help and the complaints name it.
std::string RangeText(uint64_t least, uint64_t most, uint64_t step = 1) {
    // Stays empty when there is nothing to limit (least 0, no upper limit, step 1), and callers
    // test for that before they add a separator. With 64, 1048576 and 2 it gives "from 64 to
    // 1048576, a multiple of 2".
    std::string range;
    if (most != command_line_t::kNoLimit)
        range = "from " + std::to_string(least) + " to " + std::to_string(most);
    else if (least > 0)
        range = "of at least " + std::to_string(least);
    if (step > 1) range += (range.empty() ? "" : ", ") + std::string("a multiple of ") + std::to_string(step);
    return range;
}

std::string CountComplaint(uint64_t least, uint64_t most, uint64_t step) {
    const std::string range = RangeText(least, most, step);
    return "takes a whole number" + (range.empty() ? "" : " " + range);
}

// Decimal digits only (no sign, no blanks), within the range, a multiple of step and without overflow.
std::optional<uint64_t> ReadCount(const std::string& text, uint64_t least, uint64_t most, uint64_t step = 1) {
    // The largest uint64_t has 20 digits, so a longer text is refused before the loop, even if its
    // extra digits are leading zeros.
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, because unsigned arithmetic would wrap silently. After
        // 1844674407370955161 a digit 5 still fits (it gives the maximum itself), while for a
        // digit 6 the bound drops to 1844674407370955160 and the text is refused.
        if (value > (command_line_t::kNoLimit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < least || value > most || value % step != 0) return std::nullopt;
    return value;
}

// The comma-separated items of text, empty ones included, so that "a,,b" is refused rather than read
// as "a,b".
std::vector<std::string> Items(const std::string& text) {
    std::vector<std::string> items;
    SplitString(text, ",", items, true);
    // Nor an empty text nor a comma at the end gives a piece there: both are an empty item here.
    if (text.empty() || text.back() == ',') items.emplace_back();
    // An empty text thus gives one empty item rather than no items. ReadCount refuses that item,
    // so "--sizes=" cannot leave Counts with an empty list.
    return items;
}

// A lone "-" counts as a positional argument. "-1" looks like an option here, so a negative number
// given as a positional argument ends as an unknown option.
bool IsOptionLike(const std::string& text) {
    return text.size() > 1 && text[0] == '-';
}

using setter_t = std::function<std::optional<std::string>(const std::string&)>;

// Sets value to any text but an empty one.
setter_t TextSetter(std::string& value) {
    return [&value](const std::string& text) -> std::optional<std::string> {
        if (text.empty()) return "takes a text that is not empty";
        value = text;
        return std::nullopt;
    };
}

// Sets value to a whole number from least to most, a multiple of step.
setter_t CountSetter(uint64_t& value, uint64_t least, uint64_t most, uint64_t step = 1) {
    return [&value, least, most, step](const std::string& text) -> std::optional<std::string> {
        const std::optional<uint64_t> read = ReadCount(text, least, most, step);
        if (!read) return CountComplaint(least, most, step);
        value = *read;
        return std::nullopt;
    };
}

}  // namespace

command_line_t::command_line_t(std::string program, std::string summary)
    : m_program(std::move(program)), m_summary(std::move(summary)) {}

command_line_t& command_line_t::Text(const std::string& name, std::string& value,
                                     const std::string& placeholder, const std::string& help) {
    m_options.push_back(
        {name, "<" + placeholder + ">", help, value.empty() ? "not given" : value, TextSetter(value)});
    return *this;
}

command_line_t& command_line_t::Folder(const std::string& name, std::string& value, const std::string& help) {
    m_options.push_back(
        {name, "<folder>", help, value, [&value](const std::string& text) -> std::optional<std::string> {
             std::error_code error;
             // The overload with an error code reports a failure, such as a path that cannot be
             // read, as false instead of throwing, so it becomes an ordinary complaint. Only a
             // given value is checked; the default never passes through here.
             if (!std::filesystem::is_directory(text, error)) return "takes a folder that exists";
             value = text;
             return std::nullopt;
         }});
    return *this;
}

command_line_t& command_line_t::TemporaryFolder(const std::string& name, std::string& value,
                                                const std::string& help) {
    const char* const tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The value must be set before Folder runs, since Folder
    // copies it as the default text.
    value = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    Folder(name, value, help);
    // Replaces the text Folder has just stored, which works because Folder's entry is the last one
    // in m_options.
    m_options.back().defaultText = "$TMPDIR, else /tmp";
    return *this;
}

command_line_t& command_line_t::Count(const std::string& name, uint64_t& value, const std::string& help,
                                      uint64_t least, uint64_t most, uint64_t step) {
    const std::string range = RangeText(least, most, step);
    // The default is written out now, so the help keeps it even after Parse changes the variable.
    // A value of 2 with limits 1 and 1024 reads "2; from 1 to 1024".
    m_options.push_back({name, "<n>", help, std::to_string(value) + (range.empty() ? "" : "; " + range),
                         CountSetter(value, least, most, step)});
    return *this;
}

command_line_t& command_line_t::Counts(const std::string& name, std::vector<uint64_t>& values,
                                       const std::string& help, uint64_t least, uint64_t most) {
    std::vector<std::string> defaults;
    for (const uint64_t v : values)
        defaults.push_back(std::to_string(v));
    const std::string range = RangeText(least, most);
    m_options.push_back(
        {name, "<n,n,...>", help, JoinStrings(defaults, ",") + (range.empty() ? "" : "; each " + range),
         [&values, least, most](const std::string& text) -> std::optional<std::string> {
             // Collected apart, so that a bad item late in the list leaves values untouched, and a
             // good list replaces the defaults instead of being added to them.
             std::vector<uint64_t> read;
             for (const std::string& item : Items(text)) {
                 const std::optional<uint64_t> count = ReadCount(item, least, most);
                 if (!count) return "takes whole numbers separated by commas, each " + RangeText(least, most);
                 read.push_back(*count);
             }
             values = std::move(read);
             return std::nullopt;
         }});
    return *this;
}

command_line_t& command_line_t::Choice(const std::string& name, std::string& value,
                                       std::vector<std::string> choices, const std::string& help) {
    // Joined before the lambda below moves choices away; the placeholder needs the full list.
    const std::string listed = JoinStrings(choices, "|");
    m_options.push_back(
        {name, "<" + listed + ">", help, value.empty() ? "not given" : value,
         [&value, choices = std::move(choices)](const std::string& text) -> std::optional<std::string> {
             if (std::find(choices.begin(), choices.end(), text) == choices.end())
                 return "takes one of " + JoinStrings(choices, ", ");
             value = text;
             return std::nullopt;
         }});
    return *this;
}

// The comparison of values with known heeds order: the same names in another order are listed one
// by one with "out of" instead of "all of". The default text has to be built before known is moved
// into the setter.
command_line_t& command_line_t::Names(const std::string& name, std::vector<std::string>& values,
                                      std::vector<std::string> known, const std::string& help) {
    // The known names are in the help, so that a script can check a command line from it.
    const std::string defaults = values == known
                                     ? "all of " + JoinStrings(known, ",")
                                     : JoinStrings(values, ",") + "; out of " + JoinStrings(known, ",");
    m_options.push_back(
        {name, "<name,name,...>", help, defaults,
         [&values, known = std::move(known)](const std::string& text) -> std::optional<std::string> {
             // The names are kept in the order given, and a repeated name is kept twice.
             const std::vector<std::string> read = Items(text);
             for (const std::string& item : read)
                 if (std::find(known.begin(), known.end(), item) == known.end())
                     return "takes names out of " + JoinStrings(known, ", ") + ", separated by commas";
             values = read;
             return std::nullopt;
         }});
    return *this;
}

command_line_t& command_line_t::Argument(const std::string& name, std::string& value,
                                         const std::string& help) {
    // The place in m_arguments is the place on the command line. The default text is empty because
    // an argument must be given, and Help prints no default for it.
    m_arguments.push_back({name, "<" + name + ">", help, "", TextSetter(value)});
    return *this;
}

command_line_t& command_line_t::Argument(const std::string& name, uint64_t& value, const std::string& help,
                                         uint64_t least, uint64_t most) {
    m_arguments.push_back({name, "<" + name + ">", help, "", CountSetter(value, least, most)});
    return *this;
}

// Returns the first entry with that name, so a second declaration of the same name would never be
// reached. The pointer goes into m_options and holds only until another option is declared.
const command_line_t::entry_t* command_line_t::Find(const std::string& name) const {
    for (const entry_t& entry : m_options)
        if (entry.name == name) return &entry;
    return nullptr;
}

// Options are set as they are met, while positional arguments are only collected and set after the
// loop, once their number is known. A refusal can therefore leave earlier options already changed;
// the caller is expected to exit on any status.
std::optional<int> command_line_t::Parse(int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out << Help();
            out.flush();
            // An optional holding 0 still tests as true, so a caller's "if (status)" stops after
            // the help as well.
            return 0;
        }
        if (!IsOptionLike(arg)) {
            if (positional.size() == m_arguments.size())
                return Refuse("unexpected argument \"" + arg + "\"", err);
            positional.push_back(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        // Splits at the first "=" only, so "--name=a=b" gives the value "a=b". Without one, find
        // returns npos and substr takes the whole argument.
        const std::string name = arg.substr(0, equals);
        const entry_t* const entry = Find(name);
        if (entry == nullptr) return Refuse("unknown option \"" + name + "\"", err);
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else {
            // An option where its value should be is a value forgotten, not a value.
            if (i + 1 == argc || std::string(argv[i + 1]).rfind("--", 0) == 0)
                return Refuse(name + " needs a value", err);
            // Steps past the value so that the loop does not read it again. A value with a single
            // dash, such as "-1", gets this far and is judged by the setter; one that starts with
            // "--" has to be written with "=".
            value = argv[++i];
        }
        if (const std::optional<std::string> complaint = entry->set(value))
            return Refuse(name + " " + *complaint + ", not \"" + value + "\"", err);
    }
    // Only too few can arrive here, as the loop refuses the first one too many by its text.
    if (positional.size() != m_arguments.size()) {
        std::vector<std::string> names;
        for (const entry_t& argument : m_arguments)
            names.push_back(argument.placeholder);
        return Refuse("takes " + std::to_string(m_arguments.size()) + " arguments (" +
                          JoinStrings(names, " ") + "), not " + std::to_string(positional.size()),
                      err);
    }
    for (size_t i = 0; i < positional.size(); ++i)
        if (const std::optional<std::string> complaint = m_arguments[i].set(positional[i]))
            return Refuse(m_arguments[i].placeholder + " " + *complaint + ", not \"" + positional[i] + "\"",
                          err);
    return std::nullopt;
}

std::optional<int> command_line_t::Parse(int argc, char** argv) {
    return Parse(argc, argv, std::cout, std::cerr);
}

int command_line_t::Refuse(const std::string& why, std::ostream& err) const {
    err << m_program << ": " << why << " (" << m_program << " --help lists what it takes)\n";
    err.flush();
    return 2;
}

int command_line_t::Refuse(const std::string& why) const {
    return Refuse(why, std::cerr);
}

std::string command_line_t::Help() const {
    std::ostringstream text;
    text << "usage: " << m_program;
    for (const entry_t& argument : m_arguments)
        text << " " << argument.placeholder;
    text << (m_options.empty() ? " [--help]" : " [--option value]...") << "\n\n" << m_summary << "\n\n";
    // Left and right columns, gathered first because the width of the left one depends on its
    // longest entry. A pair of empty texts stands for the blank line between arguments and
    // options.
    std::vector<std::pair<std::string, std::string>> lines;
    for (const entry_t& argument : m_arguments)
        lines.emplace_back(argument.placeholder, argument.help);
    if (!lines.empty()) lines.emplace_back("", "");
    for (const entry_t& option : m_options)
        lines.emplace_back(option.name + " " + option.placeholder,
                           option.help + " (default: " + option.defaultText + ")");
    lines.emplace_back("--help", "prints this and exits");
    size_t width = 0;
    for (const auto& [left, right] : lines)
        width = std::max(width, left.size());
    text << (m_arguments.empty() ? "options" : "arguments, then options") << ":\n";
    for (const auto& [left, right] : lines) {
        if (left.empty()) {
            text << "\n";
            continue;
        }
        // width is the maximum over these same lines, so the subtraction cannot go below zero, and
        // the longest entry still gets two blanks after it.
        text << "  " << left << std::string(width - left.size() + 2, ' ') << right << "\n";
    }
    return text.str();
}

}  // namespace bench
