/*
 * Makes both encodings of a text during construction, so later reads only look at finished
 * members. A failed conversion does not escape the constructor: that form stays unset, and the
 * saved reason is thrown by its getter.
 */
#include "core/text/str.h"

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/util/safe_string.h"

namespace util {

str_t::str_t(const std::string& utf8) : m_utf8(utf8) {
    try {
        m_wide = Utf8ToWide(utf8);
    } catch (const std::exception& e) {
        m_conversionError = e.what();
    }
}

str_t::str_t(const char* utf8) : str_t(SafeString(utf8)) {}

str_t::str_t(const std::wstring& wide) : m_wide(wide) {
    try {
        m_utf8 = WideToUtf8(wide);
    } catch (const std::exception& e) {
        m_conversionError = e.what();
    }
}

str_t::str_t(const wchar_t* wide) : str_t(wide ? std::wstring(wide) : std::wstring(L"<null>")) {}

const std::string& str_t::GetUtf8String() const {
    if (!m_utf8) {
        exc::runtime_exc_t failure(m_conversionError);
        failure.AddTrace("Failed to get Utf8 string.");
        throw failure;
    }
    return *m_utf8;
}

const std::wstring& str_t::GetUtf16String() const {
    if (!m_wide) {
        exc::runtime_exc_t failure(m_conversionError);
        failure.AddTrace("Failed to get Utf16 string.");
        throw failure;
    }
    return *m_wide;
}

// The wide forms matter only when a side lacks UTF-8. Two such texts are equal if their wide forms
// match, while a text with UTF-8 never equals one without it.
bool str_t::operator==(const str_t& other) const {
    if (m_utf8 && other.m_utf8) return *m_utf8 == *other.m_utf8;
    return m_wide == other.m_wide && m_utf8 == other.m_utf8;
}

}  // namespace util
