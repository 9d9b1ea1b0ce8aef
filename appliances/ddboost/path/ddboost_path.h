#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace ddboost {

// One object on a DD Boost appliance: the storage (the appliance's host name or address), the
// storage unit on it and the path inside the unit ("/" is the unit's root; the path may be
// empty). The text form is "ddboost://<storage>:<unit>@<path>". Never changed once made: every
// derived path is a new object, so paths are shared between threads freely.
class CDDBoostPath {
public:
    using ptr_t = boost::shared_ptr<CDDBoostPath>;

    CDDBoostPath(std::wstring storage, std::wstring unit, std::wstring path);

    static ptr_t Create(const std::wstring& storage, const std::wstring& unit, const std::wstring& path);
    // The text must begin with "ddboost://" (any case). Storage and unit are split at the last
    // ":" before the first "@" (so a storage may hold ":", a unit may not) and lose leading and
    // trailing spaces; the path is everything after that "@", untouched. Failure:
    // exc::CRuntimeExcWithStack "Invalid DDBoost path: <text>." with the text the failing step
    // received. The narrow forms take the locale's multibyte text.
    static ptr_t Parse(const std::wstring& text);
    static ptr_t Parse(const std::string& text);
    static ptr_t ParseWithoutScheme(const std::wstring& text);
    static ptr_t ParseWithoutScheme(const std::string& text);
    // True when the text begins with "ddboost://" (any case).
    static bool IsDDBoostPath(const std::string& text);
    // The locale's multibyte form; a character without one fails.
    static std::string ToNarrow(const std::wstring& text);

    const std::wstring& GetStorage() const { return m_storage; }
    const std::wstring& GetUnit() const { return m_unit; }
    const std::wstring& GetPath() const { return m_path; }
    std::string GetUnitNarrow() const { return ToNarrow(m_unit); }
    std::string GetPathNarrow() const { return ToNarrow(m_path); }

    // The text form; the second with another path in place of the own one.
    std::wstring ToWString() const;
    std::wstring ToWString(const std::wstring& path) const;
    std::string ToString() const;
    // The text form of the unit's root.
    std::string GetRootString() const;
    // The display text of logs and errors: "[<storage>] <unit>:<path>".
    std::string ToLogString() const;

    bool IsRoot() const { return m_path == L"/"; }
    // The last component: empty for a path that ends with "/" and for an empty path.
    std::wstring GetName() const;
    // Everything before the last "/"; "/" when that is the first character or there is none.
    ptr_t GetParent() const;
    // The path joined with the child; a "/" is put between only when neither has one there, an
    // empty side gives the other.
    ptr_t Append(const std::wstring& child) const;

private:
    std::wstring m_storage;
    std::wstring m_unit;
    std::wstring m_path;
};

// True when the byte may not appear in a file name on the appliance: control bytes, every byte
// from 0x80 (so any name with non-ASCII characters), and / ` ~ ! ? # $ & * ( ) | { } [ ] ; " ' < > \ :
bool IsInvalidFileNameChar(char byte);

}  // namespace ddboost
