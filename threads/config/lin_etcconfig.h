#pragma once

#include <sys/stat.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>

namespace lin {

// One parsed key=value file (the agent configuration file and others of its syntax). Keys are
// kept lower-cased, so names match without regard to case; values are kept as written, trimmed.
// Never changed after loading: any number of threads may read one at the same time.
//
// Syntax: UTF-8 lines, read in pieces of at most 2047 bytes (a longer line counts as several);
// " \t\r\n" trimmed from the line, the key and the value; empty lines and lines starting with '#'
// skipped; key and value split at the first '='; no quoting and no inline comments. A line
// without '=' or a repeated key fails the load.
// What a configuration file of the agent must be, from the status of its opened descriptor: a
// regular file ("Target path is not a regular file."), owned by root or by the process's own user
// ("Wrong file owner user [%1]."), that neither its group nor others may write ("Wrong file
// permissions [%1]." with the mode in octal). A file another user could have written would steer the
// agent, which runs as root.
void CheckTrustedFile(const struct stat& info);

class lin_etcconfig_t {
public:
    using options_t = std::map<std::wstring, std::wstring>;

    // An empty pointer when there is no file at the path. An unreadable file throws
    // posix::errno_exc_t "Unable to read configuration file"; one that others could have written
    // (CheckTrustedFile) throws with the trace line "Failed to validate file permissions for [%1].";
    // a malformed one throws with the trace line "Failed to parse configuration file". The file is
    // opened once and its status read from that descriptor, so the file checked is the file read.
    static boost::shared_ptr<lin_etcconfig_t> Load(const std::string& path);

    // Each getter writes the value and returns true when the key exists; otherwise it returns false
    // and leaves the value alone.
    bool GetString(const std::wstring& name, std::wstring& value) const;
    // The number (clamped to 32 bits) cut to its low 16 bits.
    bool GetInt16(const std::wstring& name, int16_t& value) const;
    // Read as unsigned 32-bit ("-1" gives 4294967295, larger numbers 4294967295), bits kept.
    bool GetInt32(const std::wstring& name, int32_t& value) const;
    // Throws when the value does not begin with a number.
    bool GetUInt64(const std::wstring& name, uint64_t& value) const;
    // "yes", "true", "on" / "no", "false", "off" in any case; otherwise a number other than 0.
    bool GetBool(const std::wstring& name, bool& value) const;

    const options_t& GetOptions() const { return m_options; }

private:
    options_t m_options;
};

// Load that never throws: a failure is logged as the warning "Unable to read configuration" with
// the exception, and gives an empty pointer like a missing file.
boost::shared_ptr<lin_etcconfig_t> ReadConfiguration(const std::string& path);

inline bool IsConfigurationLoaded(const boost::shared_ptr<lin_etcconfig_t>& config) {
    return config != nullptr;
}

}  // namespace lin
