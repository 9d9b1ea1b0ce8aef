// CCommonLibCtx: path prefixes, share-path mappings and the rules for restricted threads.

#include <algorithm>
#include <string_view>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/guid/guid.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "logging/log_section.h"
#include "options/context/common_lib_ctx.h"
#include "os/paths/path_text.h"
#include "threads/synch/thread_context.h"

namespace {

using recursive_lock_t = std::lock_guard<std::recursive_mutex>;

// Path beginnings of the in-memory and cloud back-ends, which restricted threads may always use.
constexpr std::string_view kMemFsPrefix = "MemFs://";
constexpr std::string_view kRestrictedBackEnds[] = {kMemFsPrefix, "cloudbackupfs://", "cloudfs://"};
constexpr std::string_view kCloudAliasPrefix = "clouddisk://";
constexpr std::string_view kDummyPrefix = "dummy://";
// Share paths that must be mapped once any mapping exists, and the root of the agent's share mounts.
constexpr std::string_view kNfsSharePrefixes[] = {"nfs41://", "nfs3://"};
constexpr std::string_view kShareMountsRoot = "/mnt/Orsel/";

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Whether text begins path and ends at a component boundary: at the end of the path, before a
// separator, or because text itself ends with a separator or with "://". Without the boundary,
// a restricted thread allowed /vol/img.vhdx could open /vol/img.vhdx.bak, and p://a would claim
// p://abc.
bool Covers(const std::string& text, const std::string& path) {
    if (text.empty() || !StartsWithNoCase(path, text)) return false;
    if (path.size() == text.size() || IsSeparator(path[text.size()]) || IsSeparator(text.back())) return true;
    return text.ends_with("://");
}

// Whether the key (a share path written with delimiter) begins the path and ends at one of its
// components.
bool CoversWithDelimiter(const std::string& key, const std::string& path, char delimiter) {
    if (path.size() < key.size()) return false;
    if (path.size() > key.size() && path[key.size()] != delimiter) return false;
    return StartsWithNoCase(path, key);
}

bool StartsWithAny(const std::string& path, std::initializer_list<std::string_view> prefixes) {
    for (const std::string_view prefix : prefixes) {
        if (StartsWithNoCase(path, prefix)) return true;
    }
    return false;
}

}  // namespace

bool CCommonLibCtx::HasPathTraversal(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        if (std::string_view(path).substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool CCommonLibCtx::IsCurrentThreadRestricted() const {
    if (!m_restrictedMode.load()) return false;
    return !synch::CThreadContext::GetCurrent()->IsUnrestricted();
}

bool CCommonLibCtx::IsPathAllowed(const std::string& path) {
    recursive_lock_t lock(m_prefixLock);
    const bool restricted = IsCurrentThreadRestricted();
    if (restricted && HasPathTraversal(path)) return false;
    for (const auto& [prefix, target] : m_prefixes) {
        if (Covers(prefix, path) || Covers(target, path)) return true;
    }
    return !restricted || StartsWithNoCase(path, kMemFsPrefix);
}

void CCommonLibCtx::SetPathForPrefix(const std::string& prefix, const std::string& path) {
    recursive_lock_t lock(m_prefixLock);
    logging::default_section.MessageFmt("Setting path [%1] for prefix [%2].", path, prefix);
    m_prefixes[prefix] = path;
}

void CCommonLibCtx::RegisterDummyPrefix(const std::wstring& path) {
    const std::string target = WideToUtf8(path);
    SetPathForPrefix(std::string(kDummyPrefix) + guid::guid_t::Create().ToString(), target);
}

void CCommonLibCtx::SetCloudVmAlias(const std::string& alias, const std::string& path) {
    recursive_lock_t lock(m_prefixLock);
    logging::default_section.MessageFmt("Setting cloud VM alias [%1] for path [%2].", alias, path);
    if (!StartsWithNoCase(alias, kCloudAliasPrefix))
        throw exc::runtime_exc_t("Invalid cloud alias prefix: %1", alias);
    m_prefixes[alias] = path;
}

std::string CCommonLibCtx::ResolvePath(const std::string& path, bool* resolved) {
    recursive_lock_t lock(m_prefixLock);
    const bool restricted = IsCurrentThreadRestricted();
    if (restricted && HasPathTraversal(path))
        throw exc::runtime_exc_t("Thread in restricted mode cannot support ../ paths: %1", path);

    // The longest prefix wins, so p://ab/x never resolves through p://a.
    const std::pair<const std::string, std::string>* best = nullptr;
    bool underTarget = false;
    for (const auto& entry : m_prefixes) {
        if (Covers(entry.first, path) && (best == nullptr || entry.first.size() > best->first.size()))
            best = &entry;
        if (Covers(entry.second, path)) underTarget = true;
    }
    if (best != nullptr) {
        const std::string rest = path.substr(best->first.size());
        const std::string& target = best->second;
        if (resolved != nullptr) *resolved = true;
        return GetNativeLinuxMountPoint(rest.empty() ? target : util::PathCombine(target, rest));
    }
    if (underTarget || !restricted) return GetNativeLinuxMountPoint(path);
    for (const std::string_view backEnd : kRestrictedBackEnds) {
        if (StartsWithNoCase(path, backEnd)) return GetNativeLinuxMountPoint(path);
    }
    throw exc::runtime_exc_t("[%1] is not a relative path.", path);
}

std::string CCommonLibCtx::ResolvePath(const std::string& path) {
    bool resolved = false;
    return ResolvePath(path, &resolved);
}

std::wstring CCommonLibCtx::ResolvePath(const std::wstring& path) {
    return Utf8ToWide(ResolvePath(WideToUtf8(path)));
}

void CCommonLibCtx::SetLinuxPathsMapping(const std::string& sharePath, const std::string& mountPoint,
                                         char delimiter, bool enableLog) {
    recursive_lock_t lock(m_shareLock);
    logging::default_section.Message(FormatMessage(
        "Setting Linux paths mapping. Share path: [{}], Mount point: [{}], Share path delimiter: "
        "[{}], Enable log: [{}]",
        sharePath, mountPoint, std::string(1, delimiter), enableLog ? "true" : "false"));
    m_linuxPathMappings[sharePath] = SLinuxPathMapping{enableLog, delimiter, mountPoint};
}

bool CCommonLibCtx::IsLinuxPathsMappingSet() {
    recursive_lock_t lock(m_shareLock);
    return !m_linuxPathMappings.empty();
}

std::string CCommonLibCtx::RebasePath(const std::string& path, const std::string& head, char fromDelimiter,
                                      const std::string& target, char toDelimiter) {
    std::size_t at = path.find(fromDelimiter, head.size());
    if (at == std::string::npos) at = path.size();
    std::string rest = path.substr(at);
    if (rest.empty()) return target;
    if (fromDelimiter != toDelimiter) std::replace(rest.begin(), rest.end(), fromDelimiter, toDelimiter);
    return util::PathCombine(target, rest, std::string(1, toDelimiter));
}

std::string CCommonLibCtx::GetNativeLinuxMountPoint(const std::string& sharePath) {
    recursive_lock_t lock(m_shareLock);
    // Descending order visits a share path before the shorter ones it extends.
    for (auto it = m_linuxPathMappings.rbegin(); it != m_linuxPathMappings.rend(); ++it) {
        const SLinuxPathMapping& mapping = it->second;
        if (!CoversWithDelimiter(it->first, sharePath, mapping.Delimiter)) continue;
        std::string local = RebasePath(sharePath, it->first, mapping.Delimiter, mapping.MountPoint, '/');
        if (mapping.EnableLog)
            logging::default_section.MessageFmt("Share path [%1] is mapped to [%2]", sharePath, local);
        return local;
    }
    if (!m_linuxPathMappings.empty() &&
        (StartsWithAny(sharePath, {kNfsSharePrefixes[0], kNfsSharePrefixes[1]}) ||
         util::IsLongPath(sharePath))) {
        throw exc::runtime_exc_t("Failed to find native Linux mount point for share path: [%1]", sharePath);
    }
    return sharePath;
}

std::wstring CCommonLibCtx::GetNativeLinuxMountPoint(const std::wstring& sharePath) {
    return Utf8ToWide(GetNativeLinuxMountPoint(WideToUtf8(sharePath)));
}

std::string CCommonLibCtx::GetSharePathForAbsolutePath(const std::string& path) {
    recursive_lock_t lock(m_shareLock);
    for (auto it = m_linuxPathMappings.rbegin(); it != m_linuxPathMappings.rend(); ++it) {
        const SLinuxPathMapping& mapping = it->second;
        if (!CoversWithDelimiter(mapping.MountPoint, path, '/')) continue;
        return RebasePath(path, mapping.MountPoint, '/', it->first, mapping.Delimiter);
    }
    if (!m_linuxPathMappings.empty() && StartsWithNoCase(path, kShareMountsRoot))
        throw exc::runtime_exc_t("Failed to find share path for absolute path: [%1]", path);
    return path;
}

std::wstring CCommonLibCtx::GetSharePathForAbsolutePath(const std::wstring& path) {
    return Utf8ToWide(GetSharePathForAbsolutePath(WideToUtf8(path)));
}
