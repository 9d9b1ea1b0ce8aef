#pragma once

#include <string>

namespace fslib {

// A file-system path split at its scheme: "MemFs://slot/a" is scheme "MemFs" and path "slot/a".
// A path without a scheme belongs to the host file system ("HostFS"). A plain value.
class CFsPath {
public:
    CFsPath(std::string scheme, std::string path);

    // Splits at the first "://": the text before it (possibly empty) is the scheme, everything
    // after it the path. Without a delimiter the scheme is "HostFS" and the whole text the path.
    static CFsPath Parse(const std::string& text);

    // "HostFS" and "://": made on first use (safe against concurrent first use), kept until exit.
    static const std::string& GetDefaultScheme();
    static const std::string& GetSchemeDelimiter();

    const std::string& GetScheme() const { return m_scheme; }
    const std::string& GetPath() const { return m_path; }
    // The scheme followed by "://".
    std::string GetSchemePrefix() const;
    // Scheme, "://" and path joined.
    std::string ToString() const;

    bool operator==(const CFsPath&) const = default;

private:
    std::string m_scheme;
    std::string m_path;
};

}  // namespace fslib
