/*
 * Resolves symbolic links through SysCalls(). The std::string overloads make the system call and
 * turn its failure into errno_exc_t; the other forms convert to UTF-8, call them and convert the
 * result back. For RealPath that detour runs through RealPathVia, which adds a trace to failures,
 * while ReadLink's conversions add none.
 */
#include "posix/files/link_paths.h"

#include <climits>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "posix/files/sys_calls.h"

namespace posix {

namespace {

constexpr size_t kRealPathBufferSize = PATH_MAX + 1;
constexpr size_t kFirstLinkBufferSize = 256;
constexpr size_t kLastLinkBufferSize = 32768;

// The narrow realpath for a path of another form; every failure on the way gets the trace.
template <class Result, class Build>
Result RealPathVia(const util::str_t& path, Build build) {
    try {
        // build runs inside the try, so a failed conversion of the result is traced too.
        return build(RealPath(path.GetUtf8String()));
    } catch (const std::exception& e) {
        std::string narrow;
        // This conversion may be the very step that failed. A second failure is swallowed and the
        // trace then shows an empty path.
        try {
            narrow = path.GetUtf8String();
        } catch (...) {
        }
        exc::RethrowWithTrace("Unable to get symbolic link real path, Link: [%1].", narrow, e);
    }
}

}  // namespace

std::string RealPath(const std::string& path) {
    std::vector<char> buffer(kRealPathBufferSize, '\0');
    if (SysCalls().realpath(path.c_str(), buffer.data()) == nullptr) {
        // Saved at once, since building the exception may change errno.
        const int error = errno;
        throw errno_exc_t("realpath(%1) has failed.", path, error);
    }
    return std::string(buffer.data());
}

util::str_t RealPath(const util::str_t& path) {
    return RealPathVia<util::str_t>(path, [](const std::string& resolved) { return util::str_t(resolved); });
}

std::wstring RealPath(const std::wstring& path) {
    return RealPathVia<std::wstring>(
        path, [](const std::string& resolved) { return util::str_t(resolved).GetUtf16String(); });
}

std::string ReadLink(const std::string& link) {
    for (size_t size = kFirstLinkBufferSize; size <= kLastLinkBufferSize; size *= 2) {
        std::vector<char> buffer(size, '\0');
        const ssize_t n = SysCalls().readlink(link.c_str(), buffer.data(), buffer.size());
        if (n == -1) {
            const int error = errno;
            throw errno_exc_t("readlink(%1) has failed.", link, error);
        }
        // readlink neither ends the text with a zero nor reports that it cut it, so a full buffer
        // may hold only a part. A 255-byte target returns from the first round; one of 256 fills
        // the buffer and is read again with 512.
        if (static_cast<size_t>(n) < size) return std::string(buffer.data(), static_cast<size_t>(n));
    }
    throw exc::runtime_exc_t("Unable to get symbolic link target path. Link: [%1].", link);
}

util::str_t ReadLink(const util::str_t& link) {
    return util::str_t(ReadLink(link.GetUtf8String()));
}

std::wstring ReadLink(const std::wstring& link) {
    return util::str_t(ReadLink(util::str_t(link).GetUtf8String())).GetUtf16String();
}

}  // namespace posix
