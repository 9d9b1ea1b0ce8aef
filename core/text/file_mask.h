#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

// One wildcard mask ("*" and "?") in its two case forms, of equal length. Both come character by
// character from the ctype facet of the global C++ locale in force when the mask is made: the
// default "C" locale maps only ASCII letters, and what other letters do is the locale's choice.
struct SFileMask {
    SFileMask() = default;
    explicit SFileMask(std::wstring_view text);

    // The whole name matches the mask, letters in either case (util::WildcardMatch).
    bool Matches(std::wstring_view name) const;

    std::wstring lower;
    std::wstring upper;
};

// Which way a filter reads an empty mask list: `include` lets every text through, `exclude`
// stops none.
enum class string_filter_t { include, exclude };

// Tests a text against one mask list (either list of a CFileMaskSet): with no masks the result is
// true for `include` and false for `exclude`; otherwise whether some mask matches. The UTF-8 form
// converts with Utf8ToUtf16, which never fails: a text that is not valid UTF-8 is matched in the
// form of that conversion's error text.
bool MatchesStringFilter(const std::vector<SFileMask>& masks, std::wstring_view text, string_filter_t form);
bool MatchesStringFilter(const std::vector<SFileMask>& masks, std::string_view utf8Text,
                         string_filter_t form);

// Wildcard masks given as one text with ";" between masks or as a list, and a second list of
// directory masks derived from their directory parts, against which directory paths are tested.
// Matching ignores letter case. The host back-end filters names with it: MatchFile is the include
// test (no masks let everything through), MatchesAnyMask the exclude test (no masks exclude
// nothing).
//
// Threads: no lock. A set is built once and then read; reads may run on several threads at once.
class CFileMaskSet {
public:
    CFileMaskSet() = default;
    explicit CFileMaskSet(const std::vector<std::wstring>& masks);
    explicit CFileMaskSet(const std::wstring& text);
    // Throws exc::runtime_exc_t for a text that is not valid UTF-8 (Utf8ToWide).
    explicit CFileMaskSet(const std::string& utf8Text);

    // Replaces both lists: one file mask per text, in order, duplicates kept; then the directory
    // masks of each text (see the source). True when there is a file mask afterwards.
    bool Set(const std::vector<std::wstring>& masks);
    // ParseMaskText, then Set.
    bool SetFromWideText(const std::wstring& text);
    // Utf8ToWide (throws on invalid UTF-8), then SetFromWideText.
    bool SetFromText(const std::string& utf8Text);

    bool HasMasks() const { return !m_fileMasks.empty(); }

    // True without file masks, else MatchesAnyMask.
    bool MatchFile(std::wstring_view name) const;
    bool MatchFile(std::string_view utf8Name) const;
    // True when some file mask matches (false without file masks).
    bool MatchesAnyMask(std::wstring_view name) const;
    bool MatchesAnyMask(std::string_view utf8Name) const;
    // True without directory masks, else when some directory mask matches.
    bool MatchDirectory(std::wstring_view path) const;
    bool MatchDirectory(std::string_view utf8Path) const;

    const std::vector<SFileMask>& GetFileMasks() const { return m_fileMasks; }
    const std::vector<SFileMask>& GetDirectoryMasks() const { return m_directoryMasks; }

    // Splits a mask text: lower-cased (towlower), blanks trimmed at both ends; "*.*", "*" and the
    // empty text stand for every name and give no masks; blanks after a ";" are dropped, then the
    // text is split at ";" with empty pieces dropped. "*.*" among other masks is an ordinary mask.
    static std::vector<std::wstring> ParseMaskText(std::wstring_view text);

private:
    void AddDirectoryMask(const std::wstring& text);

    std::vector<SFileMask> m_fileMasks;
    std::vector<SFileMask> m_directoryMasks;
};

}  // namespace util
