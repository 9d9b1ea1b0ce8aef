#include "core/text/wildcard_match.h"

namespace util {

bool WildcardMatch(std::wstring_view lower, std::wstring_view upper, std::wstring_view name) {
    const size_t patternEnd = lower.size();
    // Pattern position p matches name character c; p is within the pattern. The upper form is
    // read only within its own length, whatever a caller passes.
    const auto matches = [&](size_t p, wchar_t c) {
        return c == lower[p] || lower[p] == L'?' || (p < upper.size() && c == upper[p]);
    };

    size_t p = 0;
    size_t s = 0;
    // Up to the first "*", character by character.
    while (s < name.size() && !(p < patternEnd && lower[p] == L'*')) {
        if (p == patternEnd || !matches(p, name[s])) return false;
        ++p;
        ++s;
    }
    // From there, each "*" becomes the resume point; a mismatch resumes after it, one name
    // character further on than the last try.
    size_t resume = 0;
    size_t retry = 0;
    while (s < name.size()) {
        if (p < patternEnd && lower[p] == L'*') {
            if (++p == patternEnd) return true;
            resume = p;
            retry = s + 1;
        } else if (p < patternEnd && matches(p, name[s])) {
            ++p;
            ++s;
        } else {
            p = resume;
            s = retry++;
        }
    }
    while (p < patternEnd && lower[p] == L'*')
        ++p;
    return p == patternEnd;
}

}  // namespace util
