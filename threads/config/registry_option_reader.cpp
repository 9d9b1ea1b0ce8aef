/*
 * Loads a configuration file once, in the constructor, and answers typed lookups by name from it.
 * The string getters, the 16-bit read and the list read all go through the Read template, so a
 * found option is logged there, before any narrowing or splitting. The caller's value serves as
 * the default and stays as it is when the option is missing.
 */
#include "threads/config/registry_option_reader.h"

#include <cctype>

#include "core/util/checked_cast.h"
#include "threads/config/agent_config_path.h"

namespace util {

CRegistryOptionReader::CRegistryOptionReader(const logging::ILogSection& log,
                                             const std::optional<std::string>& path)
    : m_config(lin::ReadConfiguration(path ? *path : lin::GetAgentConfigPath())), m_log(&log) {}

void GetConfigFilePath(std::unique_ptr<CRegistryOptionReader>& reader, const logging::ILogSection& log,
                       const std::optional<std::string>& path) {
    reader = std::make_unique<CRegistryOptionReader>(log, path);
}

std::string CRegistryOptionReader::GetString(const wchar_t* name, const char* defaultValue) const {
    std::string value = defaultValue;
    Read(name, value);
    return value;
}

std::wstring CRegistryOptionReader::GetWString(const wchar_t* name, const wchar_t* defaultValue) const {
    std::wstring value = defaultValue;
    Read(name, value);
    return value;
}

bool CRegistryOptionReader::ReadUInt16(const wchar_t* name, uint16_t& value) const {
    try {
        // Starts from the caller's value, so a missing option passes the cast and writes the same
        // number back.
        uint32_t wide = value;
        const bool found = Read(name, wide);
        // The cast throws before the assignment, so a text of 70000 leaves a previous 7 in place.
        value = checked_cast<uint16_t, uint32_t>(wide);
        return found;
    } catch (const std::exception& e) {
        m_log->Warning(FormatMessage("Failed to load option '{}'.", name), e);
        return false;
    }
}

bool CRegistryOptionReader::ReadStringList(const wchar_t* name, std::vector<std::string>& values,
                                           char separator, bool removeBlanks) const {
    std::string text;
    if (!ReadString(name, text)) return false;
    // One piece exists from the start, so n separators give n + 1 pieces: "x;" becomes "x" and "".
    std::vector<std::string> pieces(1);
    for (const char c : text) {
        // The separator is tested first, so a blank used as separator still splits when blanks are
        // removed.
        if (c == separator)
            pieces.emplace_back();
        else if (!removeBlanks || !std::isblank(static_cast<unsigned char>(c)))
            pieces.back() += c;
    }
    values = std::move(pieces);
    return true;
}

std::vector<std::string> CRegistryOptionReader::GetStringList(const wchar_t* name,
                                                              std::vector<std::string> defaults,
                                                              char separator, bool removeBlanks) const {
    ReadStringList(name, defaults, separator, removeBlanks);
    return defaults;
}

}  // namespace util
