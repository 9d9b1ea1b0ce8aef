/*
 * Splits a text into scheme and path at the first delimiter and joins the two again, using the
 * default scheme when there is no delimiter.
 */
#include "fs/path/fs_path.h"

#include <utility>

namespace fslib {

CFsPath::CFsPath(std::string scheme, std::string path)
    : m_scheme(std::move(scheme)), m_path(std::move(path)) {}

const std::string& CFsPath::GetDefaultScheme() {
    static const std::string scheme = "HostFS";
    return scheme;
}

const std::string& CFsPath::GetSchemeDelimiter() {
    static const std::string delimiter = "://";
    return delimiter;
}

CFsPath CFsPath::Parse(const std::string& text) {
    const std::string& delimiter = GetSchemeDelimiter();
    const size_t at = text.find(delimiter);
    if (at == std::string::npos) return CFsPath(GetDefaultScheme(), text);
    return CFsPath(text.substr(0, at), text.substr(at + delimiter.size()));
}

std::string CFsPath::GetSchemePrefix() const {
    return m_scheme + GetSchemeDelimiter();
}

std::string CFsPath::ToString() const {
    return GetSchemePrefix() + m_path;
}

}  // namespace fslib
