#include "posix/files/checked_removal.h"

#include <cerrno>
#include <cstdio>
#include <random>

#include "posix/files/nfs_retry.h"

namespace posix {

namespace {

constexpr int kAsideAttempts = 4;

// A name beside path that no one chose before: the folder's, with a random part.
std::string AsideName(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char random[24];
    std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(generator()));
    return folder + ".zu-removal-" + random;
}

// Looked at and removed by name: for a file system that cannot move an entry aside safely.
checked_removal_t RemoveInPlace(const std::string& path,
                                const std::function<bool(const std::string&, const struct stat&)>& isIt) {
    checked_removal_t result;
    if (NfsRetry::lstat(path.c_str(), &result.entry) != 0) {
        result.error = errno;
        result.outcome = result.error == ENOENT ? checked_removal_t::outcome_t::kNothing
                                                : checked_removal_t::outcome_t::kFailed;
        return result;
    }
    if (!isIt(path, result.entry)) {
        result.outcome = checked_removal_t::outcome_t::kLeft;
        return result;
    }
    if (NfsRetry::unlink(path.c_str()) == 0 || errno == ENOENT) {
        result.outcome = checked_removal_t::outcome_t::kRemoved;
        return result;
    }
    result.error = errno;
    result.outcome = checked_removal_t::outcome_t::kFailed;
    return result;
}

// Puts the entry at aside back at path, unless something took the path meanwhile.
void PutBack(const std::string& aside, const std::string& path, checked_removal_t& result) {
    if (NfsRetry::renameNoReplace(aside.c_str(), path.c_str()) != 0) result.aside = aside;
}

}  // namespace

checked_removal_t RemoveCheckedEntry(
    const std::string& path,
    const std::function<bool(const std::string& at, const struct stat& entry)>& isIt) {
    std::string aside;
    int error = 0;
    for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
        aside = AsideName(path);
        if (NfsRetry::renameNoReplace(path.c_str(), aside.c_str()) == 0) {
            error = 0;
            break;
        }
        error = errno;
        if (error != EEXIST) break;  // EEXIST: the private name is taken; another one
    }
    if (error == ENOENT) return checked_removal_t();
    if (error != 0) return RemoveInPlace(path, isIt);
    checked_removal_t result;
    if (NfsRetry::lstat(aside.c_str(), &result.entry) != 0) {
        // Someone moved the private name on: there is nothing left here to remove.
        return checked_removal_t();
    }
    if (!isIt(aside, result.entry)) {
        result.outcome = checked_removal_t::outcome_t::kLeft;
        PutBack(aside, path, result);
        return result;
    }
    if (NfsRetry::unlink(aside.c_str()) == 0 || errno == ENOENT) {
        result.outcome = checked_removal_t::outcome_t::kRemoved;
        return result;
    }
    result.error = errno;
    result.outcome = checked_removal_t::outcome_t::kFailed;
    PutBack(aside, path, result);
    return result;
}

}  // namespace posix
