#include "posix/files/checked_removal.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

#include "posix/files/nfs_retry.h"

namespace posix {

namespace {

constexpr int kAsideAttempts = 4;

// The random source's seed, without a source that may fail: the kernel's, else the process and the
// time (the private name need not be secret: a name taken is simply tried again).
uint64_t Seed() noexcept {
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) return seed;
    return (static_cast<uint64_t>(::getpid()) << 32) ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A name beside path that no one chose before: the folder's, with a random part.
std::string AsideName(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    static thread_local std::mt19937_64 generator{Seed()};
    char random[24];
    std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(generator()));
    return folder + ".zu-removal-" + random;
}

// Puts the entry at aside back at path, unless something took the path meanwhile.
void PutBack(const std::string& aside, const std::string& path, checked_removal_t& result) {
    if (NfsRetry::renameNoReplace(aside.c_str(), path.c_str()) != 0) result.aside = aside;
}

// Removes at, which the look found to be the entry meant.
void Remove(const std::string& at, const std::function<void(const std::string&, const struct stat&)>& prepare,
            checked_removal_t& result) {
    if (prepare) prepare(at, result.entry);
    if (NfsRetry::unlink(at.c_str()) == 0 || errno == ENOENT) {
        result.outcome = checked_removal_t::outcome_t::kRemoved;
        return;
    }
    result.error = errno;
    result.outcome = checked_removal_t::outcome_t::kFailed;
}

}  // namespace

checked_removal_t RemoveCheckedEntry(
    const std::string& path, const std::function<bool(const struct stat& entry)>& isIt,
    const std::function<void(const std::string& at, const struct stat& entry)>& prepare) {
    checked_removal_t result;
    // The look where it stands: what is not meant is never moved.
    if (NfsRetry::lstat(path.c_str(), &result.entry) != 0) {
        result.error = errno;
        result.outcome = result.error == ENOENT ? checked_removal_t::outcome_t::kNothing
                                                : checked_removal_t::outcome_t::kFailed;
        return result;
    }
    if (!isIt(result.entry)) {
        result.outcome = checked_removal_t::outcome_t::kLeft;
        return result;
    }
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
    if (error != 0) {
        // No safe move here: removed by name after the look.
        Remove(path, prepare, result);
        return result;
    }
    if (NfsRetry::lstat(aside.c_str(), &result.entry) != 0) {
        // Someone moved the private name on: there is nothing left here to remove.
        return checked_removal_t();
    }
    if (!isIt(result.entry)) {
        result.outcome = checked_removal_t::outcome_t::kLeft;
        PutBack(aside, path, result);
        return result;
    }
    Remove(aside, prepare, result);
    if (result.outcome == checked_removal_t::outcome_t::kFailed) PutBack(aside, path, result);
    return result;
}

}  // namespace posix
