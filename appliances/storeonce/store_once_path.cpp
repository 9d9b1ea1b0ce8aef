/*
 * Turns path text into immutable path values and back, and derives new paths from existing ones.
 * Parse splits the text into server, store and object path and hands them to Create, which checks
 * the object path and allocates the value; GetParent, Combine, AsDirectory and GetAncestor return
 * through Create as well, so a derivation can throw. The check asks the library context for its
 * options on each call, so that context has to be usable before a path is made. Full text forms
 * are all put together in ToSiblingString.
 */
#include "appliances/storeonce/store_once_path.h"

#include <boost/make_shared.hpp>
#include <cstdio>
// GCC 12 reports members of the regex automaton's states as maybe uninitialised once the
// sanitizers change its inlining (a false positive inside the library's own code).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "appliances/storeonce/store_once_lib_ctx.h"
#include "core/exc/runtime_exc.h"
#include "core/exc/runtime_exc_with_stack.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"

namespace storeonce {

namespace {

const std::wstring kScheme = L"storeonce://";

[[noreturn]] void ThrowInvalid(const std::wstring& text) {
    throw exc::CRuntimeExcWithStack("Invalid HP StoreOnce path: %1.", text);
}

std::wstring ReplaceChar(std::wstring text, wchar_t from, wchar_t to) {
    for (wchar_t& c : text)
        if (c == from) c = to;
    return text;
}

// A symbol outside the allowed set is reported only when another character follows it: the
// appliance checks names as well, and the last character has always been let through.
void CheckInvalidSymbols(const std::wstring& objectPath) {
    // Read afresh for each path, so the check follows the options of the current context.
    if (!CStoreOnceLibCtx::Instance()->GetOptions()->IsInvalidSymbolsCheckEnabled()) return;
    // Built once, on the first check. The set lists what is allowed and the final "." demands a
    // following character, which is how a symbol in last place escapes. A backslash is not in the
    // set.
    static const std::wregex invalid(LR"([^a-zA-Z0-9_\-.+(){}:#$*;=?@\[\]\^\|\~\/].)",
                                     std::regex::ECMAScript);
    std::wsmatch match;
    if (!std::regex_search(objectPath, match, invalid)) return;
    // Zero-based index of the first offending symbol; in "/a b/c" the space is at 2.
    const std::size_t position = static_cast<std::size_t>(match.position(0));
    const wchar_t symbol = objectPath[position];
    char code[8];
    // The mask leaves at most four hex digits, so the text fits the buffer with its terminator. A
    // comma gives "002c"; a symbol above 0xFFFF shows only its low 16 bits.
    std::snprintf(code, sizeof(code), "%04x", static_cast<unsigned>(symbol) & 0xFFFFu);
    throw exc::runtime_exc_t(
        "Invalid HP StoreOnce path: [%1]. Path cannot contain symbol '%2' (Code: 0x%3, Position: %4)",
        objectPath, std::wstring(1, symbol), std::string(code), position);
}

}  // namespace

CStoreOncePath::CStoreOncePath(std::wstring server, std::wstring store, std::wstring objectPath)
    : m_server(std::move(server)), m_store(std::move(store)), m_objectPath(std::move(objectPath)) {}

store_once_path_ptr CStoreOncePath::Create(const std::wstring& server, const std::wstring& store,
                                           const std::wstring& objectPath) {
    // Only the object path is checked; server and store are taken as they are.
    CheckInvalidSymbols(objectPath);
    return boost::make_shared<const CStoreOncePath>(server, store, objectPath);
}

store_once_path_ptr CStoreOncePath::Parse(const std::wstring& text) {
    // This failure quotes the whole text, while the ones below quote only what follows the scheme.
    if (!StartsWithNoCase(text, kScheme)) ThrowInvalid(text);
    const std::wstring rest = text.substr(kScheme.size());
    // The first "@" or "/" ends the address and is itself dropped: "h:s@/a/b" has the object path
    // "/a/b", but "h:s/a/b" has "a/b".
    const std::size_t separator = rest.find_first_of(L"@/");
    if (separator == std::wstring::npos) ThrowInvalid(rest);
    const std::wstring address = rest.substr(0, separator);
    // The last colon divides server from store, so "h:x:s" gives "h:x" and "s". Searching the
    // address alone keeps a colon in the object path from being taken for it.
    const std::size_t colon = address.rfind(L':');
    if (colon == std::wstring::npos) ThrowInvalid(rest);
    return Create(address.substr(0, colon), address.substr(colon + 1), rest.substr(separator + 1));
}

store_once_path_ptr CStoreOncePath::Parse(const std::string& text) {
    return Parse(MultiByteToWide(text));
}

store_once_path_ptr CStoreOncePath::ParseAddress(const std::string& address) {
    // With the scheme put in front, the scheme test in Parse passes, and any syntax failure quotes
    // just the address.
    return Parse(kScheme + Utf8ToWide(address));
}

std::string CStoreOncePath::GetServerA() const {
    return WideToMultiByte(m_server);
}

std::string CStoreOncePath::GetStoreA() const {
    return WideToMultiByte(m_store);
}

std::string CStoreOncePath::GetObjectPathA() const {
    return WideToMultiByte(m_objectPath);
}

std::wstring CStoreOncePath::ToString() const {
    return ToSiblingString(m_objectPath);
}

std::string CStoreOncePath::ToStringA() const {
    return WideToMultiByte(ToString());
}

std::string CStoreOncePath::ToLogString() const {
    return "[" + GetServerA() + "] " + GetStoreA() + ":" + GetObjectPathA();
}

std::string CStoreOncePath::GetRootString() const {
    return WideToMultiByte(ToSiblingString(L"/"));
}

std::wstring CStoreOncePath::ToSiblingString(const std::wstring& objectPath) const {
    return kScheme + m_server + L":" + m_store + L"@" + objectPath;
}

std::wstring CStoreOncePath::GetObjectKey() const {
    return PathToObjectKey(m_objectPath);
}

std::string CStoreOncePath::GetObjectKeyA() const {
    return WideToMultiByte(GetObjectKey());
}

std::wstring CStoreOncePath::PathToObjectKey(const std::wstring& text) {
    return ReplaceChar(text, L'/', L'|');
}

std::wstring CStoreOncePath::ObjectKeyToPath(const std::wstring& key) {
    return ReplaceChar(key, L'|', L'/');
}

// An empty object path is not the root, although both have depth 0.
bool CStoreOncePath::IsRoot() const {
    return m_objectPath == L"/";
}

bool CStoreOncePath::IsDirectory() const {
    return !m_objectPath.empty() && m_objectPath.back() == L'/';
}

std::size_t CStoreOncePath::GetDepth() const {
    // In "/a/b/" this is index 3, the "b"; the slashes before it, at 0 and 2, give depth 2.
    const std::size_t end = m_objectPath.find_last_not_of(L'/');
    if (end == std::wstring::npos) return 0;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < end; ++i)
        depth += m_objectPath[i] == L'/' ? 1 : 0;
    return depth;
}

std::wstring CStoreOncePath::GetFileName() const {
    std::wstring path = m_objectPath;
    // Removes a single trailing slash, so that a directory yields its own name.
    if (!path.empty() && path.back() == L'/') path.pop_back();
    const std::size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool CStoreOncePath::IsCoFCServer(const std::wstring& server) {
    return StartsWithNoCase(server, std::wstring_view(L"COFC-"));
}

bool CStoreOncePath::IsStoreOncePath(const std::string& text) {
    return StartsWithNoCase(MultiByteToWide(text), kScheme);
}

// Cuts at the last slash. For a directory that only removes the trailing mark: the parent of
// "/a/b/" is "/a/b", whose parent is "/a". The chain ends at the empty path, not at "/".
store_once_path_ptr CStoreOncePath::GetParent() const {
    const std::size_t slash = m_objectPath.rfind(L'/');
    return Create(m_server, m_store,
                  slash == std::wstring::npos ? std::wstring() : m_objectPath.substr(0, slash));
}

// Can throw even for a valid name: "/abc," was accepted because the comma came last, but in
// "/abc,/x" a character follows it.
store_once_path_ptr CStoreOncePath::Combine(const std::wstring& name) const {
    // No slash is added to an empty path, so combining it with "x" gives "x".
    if (m_objectPath.empty()) return Create(m_server, m_store, name);
    const wchar_t last = m_objectPath.back();
    if (last == L'/' || last == L'\\') return Create(m_server, m_store, m_objectPath + name);
    return Create(m_server, m_store, m_objectPath + L"/" + name);
}

store_once_path_ptr CStoreOncePath::AsDirectory() const {
    return Create(m_server, m_store, IsDirectory() ? m_objectPath : m_objectPath + L"/");
}

store_once_path_ptr CStoreOncePath::GetAncestor(std::size_t depth) const {
    store_once_path_ptr current = Create(m_server, m_store, m_objectPath);
    // Ends because a depth above zero means there is a slash left to cut. "/a/b/" needs two steps
    // to reach depth 1. A path already at or below the wanted depth is returned unchanged,
    // trailing slash included.
    while (current->GetDepth() > depth)
        current = current->GetParent();
    return current;
}

std::string FormatArgument(const store_once_path_ptr& path) {
    return path ? path->ToStringA() : "nullptr";
}

std::string FormatArgument(const boost::shared_ptr<CStoreOncePath>& path) {
    return path ? path->ToStringA() : "nullptr";
}

}  // namespace storeonce
