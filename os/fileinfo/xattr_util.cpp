/*
 * Wraps the extended-attribute system calls in exceptions that carry errno, the path and the link
 * mode. Reads take two steps, asking for the size with an empty buffer and then fetching, and List
 * calls GetValue for each name it finds. The size query treats unsupported or missing attributes
 * as an empty result, whereas setting and removing call the system directly and throw on any
 * error.
 */
#include "os/fileinfo/xattr_util.h"

#include <sys/xattr.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "logging/log_section.h"
#include "posix/files/nfs_retry.h"

namespace {

const char* FlagText(bool followLink) {
    return followLink ? "true" : "false";
}

bool MeansNoAttributes(int error) {
    return error == EOPNOTSUPP || error == ENODATA;
}

}  // namespace

PosixXattrs CXAttrUtil::List(const std::string& path, bool followLink) {
    try {
        // One choice serves both calls, so the size and the names are asked of the same entry.
        const auto list = followLink ? &posix::NfsRetry::listxattr : &posix::NfsRetry::llistxattr;
        const ssize_t size = list(path.c_str(), nullptr, 0);
        if (size < 0) {
            // Saved at once, because logging may overwrite errno before it is reported.
            const int error = errno;
            if (MeansNoAttributes(error)) return {};
            logging::cli_section.Error(
                FormatMessage(" Retrieving xattrs for file [%1] failed with errno %2.", path, error));
            throw posix::errno_exc_t("Failed to get size of xattrs buffer.", error);
        }
        PosixXattrs result;
        if (size == 0) return result;
        std::vector<char> names(static_cast<size_t>(size), '\0');
        // If the names outgrew the buffer since the size query, the system call fails with ERANGE
        // and the listing throws rather than being cut short.
        if (list(path.c_str(), names.data(), names.size()) < 0) {
            throw posix::errno_exc_t("Failed to list xattrs.", errno);
        }
        std::string name;
        // Names come packed, each ended by a zero byte: user.a and user.b take 14 bytes, and each
        // zero closes one name.
        for (char c : names) {
            if (c != '\0') {
                name.push_back(c);
                continue;
            }
            // A list that shrank between the calls leaves zero filler at the end, which must not
            // turn into empty names.
            if (!name.empty()) {
                result.Add(PosixXattr(name, GetValue(path, name, followLink)));
                name.clear();
            }
        }
        return result;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to list xattrs of [%2] (follow link: [%3].", "CXAttrUtil", path,
                              FlagText(followLink), e);
    }
}

std::vector<char> CXAttrUtil::GetValue(const std::string& path, const std::string& name, bool followLink) {
    try {
        const auto get = followLink ? &posix::NfsRetry::getxattr : &posix::NfsRetry::lgetxattr;
        const ssize_t size = get(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) {
            const int error = errno;
            if (MeansNoAttributes(error)) return {};
            logging::cli_section.Error(FormatMessage(
                "Retrieving xattr [%1] from file [%2] failed with errno %3.", name, path, error));
            throw posix::errno_exc_t(FormatMessage("Failed to get size of xattr [%1] value buffer.", name),
                                     error);
        }
        std::vector<char> value(static_cast<size_t>(size), '\0');
        // A second call with size 0 would merely ask for the size again, so an empty value is
        // returned here.
        if (size == 0) return value;
        if (get(path.c_str(), name.c_str(), value.data(), value.size()) < 0) {
            throw posix::errno_exc_t(FormatMessage("Failed to get xattr [%1] value.", name), errno);
        }
        return value;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to get value of xattr [%2] for [%3] (follow link: [%4].",
                              "CXAttrUtil", name, path, FlagText(followLink), e);
    }
}

void CXAttrUtil::SetValue(const std::string& path, const std::string& name, const std::vector<char>& value,
                          bool followLink) {
    try {
        // With flags 0 neither an existing nor a missing attribute is an error.
        const int rc = followLink ? ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0)
                                  : ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0);
        if (rc == -1) throw posix::errno_exc_t(FormatMessage("Failed to set xattr [%1] value.", name), errno);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to set value of xattr [%2] for [%3] (follow link: [%4].",
                              "CXAttrUtil", name, path, FlagText(followLink), e);
    }
}

void CXAttrUtil::Remove(const std::string& path, const std::string& name, bool followLink) {
    try {
        const int rc = followLink ? ::removexattr(path.c_str(), name.c_str())
                                  : ::lremovexattr(path.c_str(), name.c_str());
        // ENODATA is an error here: the caller learns that there was nothing to remove.
        if (rc == -1) throw posix::errno_exc_t(FormatMessage("Failed to remove xattr [%1].", name), errno);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to remove xattr [%2] for [%3] (follow link: [%4].", "CXAttrUtil",
                              name, path, FlagText(followLink), e);
    }
}
