#pragma once

// Path texts taken apart and put together without touching the file system. The code is shared
// with platforms that use the backslash, so both "/" and "\" count as separators where a function
// says so, and Windows long-path ("\\?\") and UNC ("\\server") prefixes are recognised; the
// platform separator is "/". Every function is reentrant.

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <string>
#include <vector>

namespace util {

enum PathRelation { FirstContainsSecond = 0, SecondContainsFirst = 1, Same = 2, Unrelated = 3 };

// Splitting at the last slash (or the last character of `separators`); dir and name are assigned.
void SplitPath(const std::string& path, std::string& dir, std::string& name);
void SplitPath(const std::wstring& path, std::wstring& dir, std::wstring& name);
void SplitPath(const std::string& path, std::string& dir, std::string& name, const std::string& separators);
void SplitPath(const std::wstring& path, std::wstring& dir, std::wstring& name,
               const std::wstring& separators);

std::string GetDirectoryPart(const std::string& path);
std::wstring GetDirectoryPart(const std::wstring& path);
// The text after the last slash or backslash; empty when the path has neither.
std::string GetFileNamePart(const std::string& path);
std::wstring GetFileNamePart(const std::wstring& path);
std::size_t FindLastSlash(const std::string& path);
std::size_t FindLastSlash(const std::wstring& path);
std::size_t FindLastSeparator(const std::string& path);
std::size_t FindLastSeparator(const std::wstring& path);
bool HasDirectoryPart(const std::string& path);
// The lower-cased text after the last "." (separators do not stop the search).
std::string GetExtension(const std::string& path);
std::wstring GetExtension(const std::wstring& path);
std::string ReplaceExtension(const std::string& path, const std::string& extension);
std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& extension);
std::string GetPathSeparator();
std::wstring GetPathSeparatorW();

// Separator texts built when the library loads.
extern const std::string g_pathSeparator;
extern const std::wstring g_pathSeparatorW;

// a + separator + b, unless a is empty or already ends with a slash or backslash.
std::string PathCombine(const std::string& a, const std::string& b);
std::wstring PathCombine(const std::wstring& a, const std::wstring& b);
std::string PathCombine(const std::string& a, const std::string& b, const std::string& separator);
std::wstring PathCombine(const std::wstring& a, const std::wstring& b, const std::wstring& separator);
// a + separator + b, the separator left out when a already ends with it (any letter case).
std::string JoinPathParts(const std::string& a, const std::string& b, const std::string& separator);
std::wstring JoinPathParts(const std::wstring& a, const std::wstring& b, const std::wstring& separator);
std::string JoinWithSeparator(const std::vector<std::string>& items, const std::string& separator);
// Applies the "." and ".." components of `relative` to `base`; the first component of base stays.
std::string ResolveRelativePath(const std::string& base, const std::string& relative,
                                const std::string& separator);
std::wstring ResolveRelativePath(const std::wstring& base, const std::wstring& relative,
                                 const std::wstring& separator);
// The root of base ("\\?\" or "\\" when it starts with one, else nothing), then the components of
// the rest of base and of relative, both split at '/', with empty and "." components dropped and each
// ".." removing the component before it (none at the start), joined with the separator.
std::wstring CombineRelativePath(const std::wstring& base, const std::wstring& relative,
                                 const std::wstring& separator);

// Components (empty ones dropped) inserted at the front of `parts`, in path order.
void SplitPathToParts(const std::string& path, std::vector<std::string>& parts,
                      const std::string& separators);
void SplitPathToParts(const std::wstring& path, std::vector<std::wstring>& parts,
                      const std::wstring& separators);
void SplitPathToParts(const std::string& path, std::vector<std::string>& parts);
void SplitPathToParts(const std::wstring& path, std::vector<std::wstring>& parts);
// As SplitPathToParts at the slash, with the long-path prefix kept on the first component.
void SplitPathKeepRoot(const std::string& path, std::vector<std::string>& parts);
bool ComparePaths(const std::string& a, const std::string& b, bool ignoreCase);
bool ComparePaths(const std::wstring& a, const std::wstring& b, bool ignoreCase);
PathRelation GetPathRelation(const std::string& a, const std::string& b, bool ignoreCase = true);
PathRelation GetPathRelation(const std::wstring& a, const std::wstring& b, bool ignoreCase = true);

// "\\?\UNC\", "\\?\" or "\\" at the start of the path, else empty.
std::string GetLongPathPrefix(const std::string& path);
std::wstring GetLongPathPrefix(const std::wstring& path);
// The first slash or backslash after the long-path prefix. The wide forms answer with a position in
// the UTF-8 form of the path.
std::size_t FindFirstSeparator(const std::string& path, std::size_t start = 0);
std::size_t FindFirstSeparator(const std::wstring& path, std::size_t start = 0);
bool IsLongPath(const std::string& path);
bool IsLongPath(const std::wstring& path);

bool HasWildcards(const std::wstring& path);
// Shell-pattern match without regard to case; "*" also matches slashes and leading dots.
bool MatchFileMask(const std::string& name, const std::string& mask);
bool MatchFileMask(const std::wstring& name, const std::wstring& mask);
bool MaskMatches(const std::wstring& mask, const std::wstring& name);
// The characters not allowed in a file name (> < | ? * / \ : ") replaced by "_".
std::string MakeValidFileName(const std::string& text);
std::wstring MakeValidFileName(const std::wstring& text);
void ReplaceInvalidFileNameChars(std::string& text);
// The same characters replaced by look-alike partners (" ^, * ~, / (, : _, < -, > +, ? $, \ ), | !).
void SubstituteFileNameChars(std::string& text);

std::wstring GetPathFileName(const boost::filesystem::path& path);

}  // namespace util

// The character-set tokenizer of the string class.
class CBasicString {
public:
    // Cuts `source` at every character of `delimiters`; a delimiter at the very end gives no
    // trailing token, empty tokens between delimiters only with keepEmpty.
    static std::vector<std::string> Split(const std::string& source, const std::string& delimiters,
                                          bool keepEmpty, bool caseSensitive);
};
