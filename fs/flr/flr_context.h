#pragma once

#include <shared_mutex>
#include <string>
#include <vector>

#include "threads/synch/stack_lock.h"

namespace fslib {

// The mapping table of file-level restore: a path of a mounted file system (what users of "FlrFS://"
// paths see) becomes the path of the same object on the real file system. Each rule maps one
// mounted-path prefix, compared by components without letter case, to one real path; the rule with
// the most components is tried first.
//
// Any thread: m_lock is shared by lookups and exclusive for changes, so a table filled while paths
// are looked up never hands out a half-sorted table.
class CFLRContext {
public:
    struct SMappingRule {
        std::wstring realPath;  // as given: no normalisation
        std::vector<std::wstring> mountedPathComponents;
    };

    CFLRContext() = default;
    virtual ~CFLRContext() = default;

    // Both texts UTF-8; a text that is not fails with the converter's message and changes nothing.
    void AddMapping(const std::string& realPath, const std::string& mountedPath);
    void Clear();
    // True with the real path (UTF-8) in realPath; false, realPath untouched, when no rule matches.
    bool MapPath(const std::string& mountedPath, std::string& realPath) const;

    // Whether the path's first components equal the prefix's, without letter case (lowerCase chooses
    // whether they are lower-cased before the comparison; the result is the same).
    static bool StartsWithComponents(const std::vector<std::wstring>& path,
                                     const std::vector<std::wstring>& prefix, bool lowerCase);
    // The rule's real path followed by the path's components after the rule's, joined by "/".
    static std::wstring BuildRealPath(const std::vector<std::wstring>& path, const SMappingRule& rule);
    // The non-empty pieces between "/" characters.
    static void SplitPath(const std::wstring& path, std::vector<std::wstring>& components);

private:
    mutable synch::stack_shared_mutex_t m_lock{"file-level restore mapping rules"};
    std::vector<SMappingRule> m_rules;  // guarded by m_lock; most components first
};

}  // namespace fslib
