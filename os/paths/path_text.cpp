#include "os/paths/path_text.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cwctype>

#include "core/exc/rethrow.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "core/text/strings.h"

namespace util {

const std::string g_pathSeparator = "/";
const std::wstring g_pathSeparatorW = L"/";

namespace {

// Literals in the character type of the path being worked on.
template <class Ch>
std::basic_string<Ch> Lit(const char* ascii) {
    std::basic_string<Ch> out;
    for (; *ascii; ++ascii)
        out.push_back(static_cast<Ch>(*ascii));
    return out;
}

template <class Ch>
bool IsSeparator(Ch c) {
    return c == Ch('/') || c == Ch('\\');
}

template <class Ch>
Ch LowerChar(Ch c) {
    if constexpr (sizeof(Ch) == 1) {
        return static_cast<Ch>(std::tolower(static_cast<unsigned char>(c)));
    } else {
        return static_cast<Ch>(std::towlower(static_cast<wint_t>(c)));
    }
}

template <class Ch>
bool EndsWithIgnoringCase(const std::basic_string<Ch>& text, const std::basic_string<Ch>& suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (LowerChar(text[text.size() - suffix.size() + i]) != LowerChar(suffix[i])) return false;
    }
    return true;
}

template <class Ch>
void SplitPathT(const std::basic_string<Ch>& path, std::basic_string<Ch>& dir, std::basic_string<Ch>& name,
                const std::basic_string<Ch>& separators) {
    const std::size_t p = path.find_last_of(separators);
    if (p == std::basic_string<Ch>::npos) {
        dir.clear();
        name = path;
        return;
    }
    std::basic_string<Ch> d = path.substr(0, p);
    name = path.substr(p + 1);
    dir = std::move(d);
}

template <class Ch>
std::size_t FindLastSeparatorT(const std::basic_string<Ch>& path) {
    const std::size_t slash = path.rfind(Ch('/'));
    const std::size_t backslash = path.rfind(Ch('\\'));
    if (slash == std::basic_string<Ch>::npos) return backslash;
    if (backslash == std::basic_string<Ch>::npos) return slash;
    return std::max(slash, backslash);
}

template <class Ch>
std::basic_string<Ch> GetFileNamePartT(const std::basic_string<Ch>& path) {
    const std::size_t p = FindLastSeparatorT(path);
    if (p == std::basic_string<Ch>::npos) return {};
    return path.substr(p + 1);
}

template <class Ch>
std::basic_string<Ch> GetExtensionT(const std::basic_string<Ch>& path) {
    const std::size_t p = path.rfind(Ch('.'));
    if (p == std::basic_string<Ch>::npos) return {};
    std::basic_string<Ch> ext = path.substr(p + 1);
    for (Ch& c : ext)
        c = LowerChar(c);
    return ext;
}

template <class Ch>
std::basic_string<Ch> ReplaceExtensionT(const std::basic_string<Ch>& path, const std::basic_string<Ch>& ext) {
    std::basic_string<Ch> suffix;
    if (!ext.empty()) {
        if (ext[0] != Ch('.')) suffix.push_back(Ch('.'));
        suffix += ext;
    }
    const std::size_t p = path.rfind(Ch('.'));
    if (p == std::basic_string<Ch>::npos) return path + suffix;
    return path.substr(0, p) + suffix;
}

template <class Ch>
std::basic_string<Ch> PathCombineT(const std::basic_string<Ch>& a, const std::basic_string<Ch>& b,
                                   const std::basic_string<Ch>& separator) {
    if (a.empty()) return b;
    if (IsSeparator(a.back())) return a + b;
    return a + separator + b;
}

template <class Ch>
std::basic_string<Ch> JoinPathPartsT(const std::basic_string<Ch>& a, const std::basic_string<Ch>& b,
                                     const std::basic_string<Ch>& separator) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::basic_string<Ch> out = a;
    if (!EndsWithIgnoringCase(a, separator)) out += separator;
    return out + b;
}

template <class Ch>
void SplitPathToPartsT(const std::basic_string<Ch>& path, std::vector<std::basic_string<Ch>>& parts,
                       const std::basic_string<Ch>& separators) {
    std::vector<std::basic_string<Ch>> found;
    std::size_t end = path.size();
    while (true) {
        const std::size_t p = end == 0 ? std::basic_string<Ch>::npos : path.find_last_of(separators, end - 1);
        if (p == std::basic_string<Ch>::npos) {
            if (end > 0) found.push_back(path.substr(0, end));
            break;
        }
        if (p + 1 < end) found.push_back(path.substr(p + 1, end - p - 1));
        end = p;
    }
    parts.insert(parts.begin(), found.rbegin(), found.rend());
}

template <class Ch>
std::vector<std::basic_string<Ch>> SlashParts(const std::basic_string<Ch>& path) {
    std::vector<std::basic_string<Ch>> parts;
    SplitPathToPartsT(path, parts, Lit<Ch>("/"));
    return parts;
}

template <class Ch>
std::basic_string<Ch> ResolveRelativePathT(const std::basic_string<Ch>& base,
                                           const std::basic_string<Ch>& relative,
                                           const std::basic_string<Ch>& separator) {
    std::basic_string<Ch> prefix;
    if (base.compare(0, 4, Lit<Ch>("\\\\?\\")) == 0) {
        prefix = base.substr(0, 4);
    } else if (base.compare(0, 2, Lit<Ch>("\\\\")) == 0) {
        prefix = base.substr(0, 2);
    }
    std::vector<std::basic_string<Ch>> parts = SlashParts(base.substr(prefix.size()));
    for (const auto& c : SlashParts(relative)) {
        if (c == Lit<Ch>("..")) {
            if (parts.size() >= 2) parts.pop_back();
        } else if (c != Lit<Ch>(".")) {
            parts.push_back(c);
        }
    }
    std::basic_string<Ch> out = prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

template <class Ch>
bool ComponentsEqual(const std::basic_string<Ch>& a, const std::basic_string<Ch>& b, bool ignoreCase) {
    return ignoreCase ? EqualsNoCase(a, b) : a == b;
}

template <class Ch>
bool ComparePathsT(const std::basic_string<Ch>& a, const std::basic_string<Ch>& b, bool ignoreCase) {
    const auto pa = SlashParts(a);
    const auto pb = SlashParts(b);
    if (pa.size() != pb.size()) return false;
    for (std::size_t i = 0; i < pa.size(); ++i) {
        if (!ComponentsEqual(pa[i], pb[i], ignoreCase)) return false;
    }
    return true;
}

template <class Ch>
std::basic_string<Ch> ReplaceInvalid(std::basic_string<Ch> text) {
    // The order of the passes is that of the list of characters a file name may not hold.
    static const std::basic_string<Ch> invalid = Lit<Ch>("><|?*/\\:\"");
    for (Ch bad : invalid)
        std::replace(text.begin(), text.end(), bad, Ch('_'));
    return text;
}

}  // namespace

void SplitPath(const std::string& path, std::string& dir, std::string& name) {
    SplitPathT(path, dir, name, {"/"});
}
void SplitPath(const std::wstring& path, std::wstring& dir, std::wstring& name) {
    SplitPathT(path, dir, name, {L"/"});
}
void SplitPath(const std::string& path, std::string& dir, std::string& name, const std::string& separators) {
    SplitPathT(path, dir, name, separators);
}
void SplitPath(const std::wstring& path, std::wstring& dir, std::wstring& name,
               const std::wstring& separators) {
    SplitPathT(path, dir, name, separators);
}

std::string GetDirectoryPart(const std::string& path) {
    std::string dir, name;
    SplitPath(path, dir, name);
    return dir;
}
std::wstring GetDirectoryPart(const std::wstring& path) {
    std::wstring dir, name;
    SplitPath(path, dir, name);
    return dir;
}

std::string GetFileNamePart(const std::string& path) {
    return GetFileNamePartT(path);
}
std::wstring GetFileNamePart(const std::wstring& path) {
    return GetFileNamePartT(path);
}
std::size_t FindLastSlash(const std::string& path) {
    return path.rfind('/');
}
std::size_t FindLastSlash(const std::wstring& path) {
    return path.rfind(L'/');
}
std::size_t FindLastSeparator(const std::string& path) {
    return FindLastSeparatorT(path);
}
std::size_t FindLastSeparator(const std::wstring& path) {
    return FindLastSeparatorT(path);
}

bool HasDirectoryPart(const std::string& path) {
    if (path.empty() || path[0] == '.') return false;
    return path.find_first_of("/\\") != std::string::npos;
}

std::string GetExtension(const std::string& path) {
    return GetExtensionT(path);
}
std::wstring GetExtension(const std::wstring& path) {
    return GetExtensionT(path);
}
std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    return ReplaceExtensionT(path, extension);
}
std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& extension) {
    return ReplaceExtensionT(path, extension);
}
std::string GetPathSeparator() {
    return "/";
}
std::wstring GetPathSeparatorW() {
    return L"/";
}

std::string PathCombine(const std::string& a, const std::string& b) {
    return PathCombineT(a, b, g_pathSeparator);
}
std::wstring PathCombine(const std::wstring& a, const std::wstring& b) {
    return PathCombineT(a, b, g_pathSeparatorW);
}
std::string PathCombine(const std::string& a, const std::string& b, const std::string& separator) {
    return PathCombineT(a, b, separator);
}
std::wstring PathCombine(const std::wstring& a, const std::wstring& b, const std::wstring& separator) {
    return PathCombineT(a, b, separator);
}
std::string JoinPathParts(const std::string& a, const std::string& b, const std::string& separator) {
    return JoinPathPartsT(a, b, separator);
}
std::wstring JoinPathParts(const std::wstring& a, const std::wstring& b, const std::wstring& separator) {
    return JoinPathPartsT(a, b, separator);
}
std::string JoinWithSeparator(const std::vector<std::string>& items, const std::string& separator) {
    return JoinStrings(items, separator);
}
std::string ResolveRelativePath(const std::string& base, const std::string& relative,
                                const std::string& separator) {
    return ResolveRelativePathT(base, relative, separator);
}
std::wstring ResolveRelativePath(const std::wstring& base, const std::wstring& relative,
                                 const std::wstring& separator) {
    return ResolveRelativePathT(base, relative, separator);
}

void SplitPathToParts(const std::string& path, std::vector<std::string>& parts,
                      const std::string& separators) {
    SplitPathToPartsT(path, parts, separators);
}
void SplitPathToParts(const std::wstring& path, std::vector<std::wstring>& parts,
                      const std::wstring& separators) {
    SplitPathToPartsT(path, parts, separators);
}
void SplitPathToParts(const std::string& path, std::vector<std::string>& parts) {
    SplitPathToPartsT(path, parts, std::string("/"));
}
void SplitPathToParts(const std::wstring& path, std::vector<std::wstring>& parts) {
    SplitPathToPartsT(path, parts, std::wstring(L"/"));
}

void SplitPathKeepRoot(const std::string& path, std::vector<std::string>& parts) {
    const std::string prefix = GetLongPathPrefix(path);
    const std::string rest = path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    const std::string first = rest.substr(0, slash);
    std::vector<std::string> found;
    if (slash != std::string::npos) SplitPathToParts(rest.substr(slash + 1), found);
    if (!first.empty()) found.insert(found.begin(), prefix + first);
    parts.insert(parts.begin(), found.begin(), found.end());
}

bool ComparePaths(const std::string& a, const std::string& b, bool ignoreCase) {
    return ComparePathsT(a, b, ignoreCase);
}
bool ComparePaths(const std::wstring& a, const std::wstring& b, bool ignoreCase) {
    return ComparePathsT(a, b, ignoreCase);
}

PathRelation GetPathRelation(const std::wstring& a, const std::wstring& b, bool ignoreCase) {
    if (ignoreCase ? EqualsNoCase(a, b) : a == b) return Same;
    const auto pa = SlashParts(a);
    const auto pb = SlashParts(b);
    const std::size_t common = std::min(pa.size(), pb.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (!ComponentsEqual(pa[i], pb[i], ignoreCase)) return Unrelated;
    }
    if (pa.size() == pb.size()) return Same;
    return pb.size() < pa.size() ? SecondContainsFirst : FirstContainsSecond;
}
PathRelation GetPathRelation(const std::string& a, const std::string& b, bool ignoreCase) {
    return GetPathRelation(Utf8ToWide(a), Utf8ToWide(b), ignoreCase);
}

std::string GetLongPathPrefix(const std::string& path) {
    for (const char* prefix : {"\\\\?\\UNC\\", "\\\\?\\", "\\\\"}) {
        if (path.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return prefix;
    }
    return {};
}
std::wstring GetLongPathPrefix(const std::wstring& path) {
    return Utf8ToWide(GetLongPathPrefix(WideToUtf8(path)));
}

std::size_t FindFirstSeparator(const std::string& path, std::size_t start) {
    const std::size_t from = std::max(start, GetLongPathPrefix(path).size());
    return path.find_first_of("/\\", from);
}
std::size_t FindFirstSeparator(const std::wstring& path, std::size_t start) {
    return FindFirstSeparator(WideToUtf8(path), start);
}

bool IsLongPath(const std::wstring& path) {
    for (const wchar_t* prefix : {L"\\\\?\\UNC", L"\\\\?\\", L"\\\\"}) {
        if (StartsWithNoCase(path, std::wstring(prefix))) return true;
    }
    return false;
}
bool IsLongPath(const std::string& path) {
    return IsLongPath(Utf8ToWide(path));
}

bool HasWildcards(const std::wstring& path) {
    return path.find_first_of(L"?*") != std::wstring::npos;
}

bool MatchFileMask(const std::string& name, const std::string& mask) {
    return ::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}
bool MatchFileMask(const std::wstring& name, const std::wstring& mask) {
    return MatchFileMask(WideToUtf8(name), WideToUtf8(mask));
}
bool MaskMatches(const std::wstring& mask, const std::wstring& name) {
    return MatchFileMask(name, mask);
}

std::string MakeValidFileName(const std::string& text) {
    return ReplaceInvalid(text);
}
std::wstring MakeValidFileName(const std::wstring& text) {
    return ReplaceInvalid(text);
}
void ReplaceInvalidFileNameChars(std::string& text) {
    text = ReplaceInvalid(std::move(text));
}

void SubstituteFileNameChars(std::string& text) {
    for (char& c : text) {
        switch (c) {
            case '"':
                c = '^';
                break;
            case '*':
                c = '~';
                break;
            case '/':
                c = '(';
                break;
            case ':':
                c = '_';
                break;
            case '<':
                c = '-';
                break;
            case '>':
                c = '+';
                break;
            case '?':
                c = '$';
                break;
            case '\\':
                c = ')';
                break;
            case '|':
                c = '!';
                break;
            default:
                break;
        }
    }
}

std::wstring GetPathFileName(const boost::filesystem::path& path) {
    if (path.empty()) return {};
    return path.filename().wstring();
}

}  // namespace util

std::vector<std::string> CBasicString::Split(const std::string& source, const std::string& delimiters,
                                             bool keepEmpty, bool caseSensitive) {
    std::vector<std::string> tokens;
    if (source.empty()) return tokens;
    std::string delims = delimiters;
    if (!caseSensitive) {
        try {
            for (char& c : delims)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("%1: IndexOf failed.", "CBasicString", e);
        }
    }
    auto isDelimiter = [&](char c) {
        if (!caseSensitive) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return delims.find(c) != std::string::npos;
    };
    std::size_t pos = 0;
    while (true) {
        std::size_t i = pos;
        while (i < source.size() && !isDelimiter(source[i]))
            ++i;
        if (i == source.size()) {
            if (pos < source.size() || keepEmpty) {
                std::string token = source.substr(pos);
                if (!token.empty() || keepEmpty) tokens.push_back(std::move(token));
            }
            break;
        }
        std::string token = source.substr(pos, i - pos);
        if (!token.empty() || keepEmpty) tokens.push_back(std::move(token));
        pos = i + 1;
        if (pos >= source.size()) break;
    }
    return tokens;
}

namespace util {

std::wstring CombineRelativePath(const std::wstring& base, const std::wstring& relative,
                                 const std::wstring& separator) {
    std::wstring root;
    if (base.compare(0, 4, L"\\\\?\\") == 0)
        root = L"\\\\?\\";
    else if (base.compare(0, 2, L"\\\\") == 0)
        root = L"\\\\";
    std::vector<std::wstring> parts;
    const auto add = [&parts](const std::wstring& text) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t slash = text.find(L'/', start);
            if (slash == std::wstring::npos) slash = text.size();
            const std::wstring part = text.substr(start, slash - start);
            if (part == L"..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != L".") {
                parts.push_back(part);
            }
            start = slash + 1;
        }
    };
    add(base.substr(root.size()));
    add(relative);
    std::wstring result = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) result += separator;
        result += parts[i];
    }
    return result;
}

}  // namespace util
