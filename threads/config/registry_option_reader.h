#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/format/format_message.h"
#include "logging/log_section_interface.h"
#include "threads/config/registry_option.h"

namespace util {

// Reads typed options from a key=value configuration file and writes every value the file sets
// to its log section ("Non-default option [<name>] : [<value>]"), so the log of a run shows which
// settings differ from the coded defaults. A file that cannot be read leaves every default in
// place (the load has logged why). No lock: one reader serves one loading thread.
class CRegistryOptionReader {
public:
    // Reads the file at the path, or the agent configuration file when none is given. The
    // section is not owned and must outlive the reader.
    explicit CRegistryOptionReader(const logging::ILogSection& log,
                                   const std::optional<std::string>& path = std::nullopt);

    bool IsLoaded() const { return m_config != nullptr; }

    // Replaces the value and reports it when the option is present; true when it was found.
    // The types are those of lin::ReadRegistryOption.
    template <class T>
    bool Read(const wchar_t* name, T& value) const;

    bool ReadString(const wchar_t* name, std::string& value) const { return Read(name, value); }
    std::string GetString(const wchar_t* name, const char* defaultValue) const;
    std::wstring GetWString(const wchar_t* name, const wchar_t* defaultValue) const;
    // Read as a 32-bit number, then narrowed: a value above 65535 is refused with the warning
    // "Failed to load option '<name>'." and the value keeps what it had (result false).
    bool ReadUInt16(const wchar_t* name, uint16_t& value) const;
    // The text split at every separator, empty pieces kept; with removeBlanks every blank
    // character is taken out of each piece. The pieces replace values when the option is found.
    bool ReadStringList(const wchar_t* name, std::vector<std::string>& values, char separator,
                        bool removeBlanks) const;
    std::vector<std::string> GetStringList(const wchar_t* name, std::vector<std::string> defaults,
                                           char separator, bool removeBlanks) const;

private:
    boost::shared_ptr<lin::lin_etcconfig_t> m_config;  // empty when the file could not be read
    const logging::ILogSection* m_log;
};

template <class T>
bool CRegistryOptionReader::Read(const wchar_t* name, T& value) const {
    if (!lin::ReadRegistryOption(m_config, name, value)) return false;
    m_log->Message(FormatMessage("Non-default option [{}] : [{}]", name, value));
    return true;
}

// Makes a reader over the configuration file at the path, or over the agent configuration file
// when none is given; its typed reads write their "Non-default option" lines to the section, which
// must outlive the reader. A file that cannot be read gives a reader whose reads find nothing.
void GetConfigFilePath(std::unique_ptr<CRegistryOptionReader>& reader, const logging::ILogSection& log,
                       const std::optional<std::string>& path = std::nullopt);

}  // namespace util
