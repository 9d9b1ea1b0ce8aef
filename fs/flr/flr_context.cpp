/*
 * Turns a path below a mount point into the real path by the first rule that fits. AddMapping
 * keeps the rules sorted with the longest prefix first, so MapPath can stop at its first match.
 * Rules and looked-up paths go through the same SplitPath, which makes doubled, leading and
 * trailing slashes irrelevant to the match.
 */
#include "fs/flr/flr_context.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <mutex>

#include "core/text/encoding.h"

namespace fslib {

void CFLRContext::AddMapping(const std::string& realPath, const std::string& mountedPath) {
    SMappingRule rule;
    // Both conversions run before the lock is taken and the table touched, so a text that fails to
    // convert leaves the rules as they were.
    rule.realPath = Utf8ToWide(realPath);
    SplitPath(Utf8ToWide(mountedPath), rule.mountedPathComponents);
    const std::unique_lock lock(m_lock);
    m_rules.push_back(std::move(rule));
    // Equal lengths have no fixed order, so of two rules for the same prefix either may win.
    std::sort(m_rules.begin(), m_rules.end(), [](const SMappingRule& a, const SMappingRule& b) {
        return a.mountedPathComponents.size() > b.mountedPathComponents.size();
    });
}

void CFLRContext::Clear() {
    const std::unique_lock lock(m_lock);
    m_rules.clear();
}

bool CFLRContext::MapPath(const std::string& mountedPath, std::string& realPath) const {
    std::vector<std::wstring> components;
    SplitPath(Utf8ToWide(mountedPath), components);
    const std::shared_lock lock(m_lock);
    for (const SMappingRule& rule : m_rules) {
        if (!StartsWithComponents(components, rule.mountedPathComponents, false)) continue;
        realPath = WideToUtf8(BuildRealPath(components, rule));
        return true;
    }
    return false;
}

bool CFLRContext::StartsWithComponents(const std::vector<std::wstring>& path,
                                       const std::vector<std::wstring>& prefix, bool lowerCase) {
    if (path.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        std::wstring a = path[i];
        std::wstring b = prefix[i];
        if (lowerCase) {
            std::transform(a.begin(), a.end(), a.begin(), [](wchar_t c) { return std::towlower(c); });
            std::transform(b.begin(), b.end(), b.begin(), [](wchar_t c) { return std::towlower(c); });
        }
        if (::wcscasecmp(a.c_str(), b.c_str()) != 0) return false;
    }
    return true;
}

std::wstring CFLRContext::BuildRealPath(const std::vector<std::wstring>& path, const SMappingRule& rule) {
    std::wstring result = rule.realPath;
    for (size_t i = rule.mountedPathComponents.size(); i < path.size(); ++i) {
        // An empty real path gives a relative result: the components a and b become "a/b", without
        // a leading slash.
        if (result.empty())
            result = path[i];
        else if (result.back() == L'/')
            result += path[i];
        else
            result += L"/" + path[i];
    }
    return result;
}

void CFLRContext::SplitPath(const std::wstring& path, std::vector<std::wstring>& components) {
    components.clear();
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(L'/', start), path.size());
        if (end > start) components.push_back(path.substr(start, end - start));
        // Steps over the slash; after a last piece that ends the text, start becomes size + 1,
        // which ends the loop.
        start = end + 1;
    }
}

}  // namespace fslib
