#pragma once

#include <optional>
#include <string>

namespace util {

// A text (usually a path) kept in both its UTF-8 and its wide form. The other form is made when
// the value is built, so a const value may be read from several threads; a text that has no
// valid other form fails only when that form is asked for.
class str_t {
public:
    str_t() : m_utf8(std::string()), m_wide(std::wstring()) {}
    str_t(const std::string& utf8);   // NOLINT: implicit, a path may be given as either form
    str_t(const char* utf8);          // NOLINT
    str_t(const std::wstring& wide);  // NOLINT
    str_t(const wchar_t* wide);       // NOLINT

    // Throws exc::runtime_exc_t with the trace "Failed to get Utf8 string." when the wide text
    // has no UTF-8 form.
    const std::string& GetUtf8String() const;
    // Throws exc::runtime_exc_t with the trace "Failed to get Utf16 string." when the UTF-8 text
    // has no wide form.
    const std::wstring& GetUtf16String() const;

    bool HasUtf8String() const { return m_utf8.has_value(); }
    bool HasUtf16String() const { return m_wide.has_value(); }

    bool operator==(const str_t& other) const;

private:
    std::optional<std::string> m_utf8;
    std::optional<std::wstring> m_wide;
    std::string m_conversionError;  // why the missing form could not be made
};

}  // namespace util
