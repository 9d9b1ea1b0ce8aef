#include "appliances/ddboost/path/ddboost_path.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/runtime_exc_with_stack.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "core/text/strings.h"

namespace ddboost {

namespace {

const std::wstring kScheme = L"ddboost://";
constexpr wchar_t kUnitSeparator = L'@';
const std::wstring kRoot = L"/";

[[noreturn]] void ThrowInvalidPath(const std::wstring& text) {
    throw exc::CRuntimeExcWithStack("Invalid DDBoost path: %1.", text);
}

}  // namespace

CDDBoostPath::CDDBoostPath(std::wstring storage, std::wstring unit, std::wstring path)
    : m_storage(std::move(storage)), m_unit(std::move(unit)), m_path(std::move(path)) {}

CDDBoostPath::ptr_t CDDBoostPath::Create(const std::wstring& storage, const std::wstring& unit,
                                         const std::wstring& path) {
    return boost::make_shared<CDDBoostPath>(storage, unit, path);
}

CDDBoostPath::ptr_t CDDBoostPath::Parse(const std::wstring& text) {
    if (!StartsWithNoCase(text, kScheme)) ThrowInvalidPath(text);
    return ParseWithoutScheme(text.substr(kScheme.size()));
}

CDDBoostPath::ptr_t CDDBoostPath::Parse(const std::string& text) {
    return Parse(MultiByteToWide(text));
}

CDDBoostPath::ptr_t CDDBoostPath::ParseWithoutScheme(const std::wstring& text) {
    const size_t at = text.find(kUnitSeparator);
    if (at == std::wstring::npos) ThrowInvalidPath(text);
    const std::wstring authority = text.substr(0, at);
    const size_t colon = authority.rfind(L':');
    if (colon == std::wstring::npos) ThrowInvalidPath(text);
    return Create(Trim(authority.substr(0, colon), L" "), Trim(authority.substr(colon + 1), L" "),
                  text.substr(at + 1));
}

CDDBoostPath::ptr_t CDDBoostPath::ParseWithoutScheme(const std::string& text) {
    return ParseWithoutScheme(MultiByteToWide(text));
}

bool CDDBoostPath::IsDDBoostPath(const std::string& text) {
    return StartsWithNoCase(MultiByteToWide(text), kScheme);
}

std::string CDDBoostPath::ToNarrow(const std::wstring& text) {
    return WideToMultiByte(text);
}

std::wstring CDDBoostPath::ToWString() const {
    return ToWString(m_path);
}

std::wstring CDDBoostPath::ToWString(const std::wstring& path) const {
    return kScheme + m_storage + L":" + m_unit + L"@" + path;
}

std::string CDDBoostPath::ToString() const {
    return ToNarrow(ToWString());
}

std::string CDDBoostPath::GetRootString() const {
    return ToNarrow(ToWString(kRoot));
}

std::string CDDBoostPath::ToLogString() const {
    return FormatMessage("[%1] %2:%3", ToNarrow(m_storage), ToNarrow(m_unit), ToNarrow(m_path));
}

std::wstring CDDBoostPath::GetName() const {
    // The core splitter drops the piece after a final "/", which here is the (empty) name.
    if (m_path.empty() || m_path.back() == L'/') return L"";
    std::vector<std::wstring> parts;
    SplitString(m_path, L"/", parts, true);
    return parts.empty() ? L"" : parts.back();
}

CDDBoostPath::ptr_t CDDBoostPath::GetParent() const {
    const size_t slash = m_path.rfind(L'/');
    const std::wstring parent = (slash == std::wstring::npos || slash == 0) ? kRoot : m_path.substr(0, slash);
    return Create(m_storage, m_unit, parent);
}

CDDBoostPath::ptr_t CDDBoostPath::Append(const std::wstring& child) const {
    if (m_path.empty()) return Create(m_storage, m_unit, child);
    if (child.empty()) return Create(m_storage, m_unit, m_path);
    const bool separated = m_path.back() == L'/' || child.front() == L'/';
    return Create(m_storage, m_unit, m_path + (separated ? L"" : L"/") + child);
}

bool IsInvalidFileNameChar(char byte) {
    static constexpr char kInvalid[] = "/`~!?#$&*()|{}[];\"'<>\\:\r\n";
    if (static_cast<signed char>(byte) < 32) return true;
    return std::memchr(kInvalid, byte, sizeof(kInvalid) - 1) != nullptr;
}

}  // namespace ddboost
