/*
 * Makes, prints and parses LVM identifiers. Generation maps random bytes from the kernel onto an
 * alphabet of 62 characters. Printing and parsing differ only in the dashes, so a parsed text with
 * its dashes in the usual places prints back unchanged.
 */
#include "disk/emulation/lvm/lvm_uuid.h"

#include <sys/random.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"

namespace disklib::lin::lvm {
namespace {

constexpr char kLvmUuidAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned kLvmUuidAlphabetSize = sizeof(kLvmUuidAlphabet) - 1;
// Bytes at or above this value are drawn again, so that every character is equally likely.
constexpr unsigned kLvmUuidDrawLimit = 256 - 256 % kLvmUuidAlphabetSize;

void FillRandom(unsigned char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        // The call may return fewer bytes than asked or be interrupted by a signal, hence the loop
        // and the retry on EINTR.
        const ssize_t got = ::getrandom(out + done, size - done, 0);
        if (got < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            throw posix::errno_exc_t("Failed to draw random bytes for an LVM identifier.", error);
        }
        done += static_cast<size_t>(got);
    }
}

}  // namespace

SLvmUuid GenerateLvmUuid() {
    SLvmUuid uuid;
    size_t filled = 0;
    unsigned char pool[64];
    while (filled < SLvmUuid::kLength) {
        FillRandom(pool, sizeof(pool));
        for (size_t i = 0; i < sizeof(pool) && filled < SLvmUuid::kLength; ++i) {
            // 256 % 62 is 8, so the limit is 248: byte 250 is dropped, while byte 100 gives index
            // 38, "M". Without this, the first 8 characters would come up more often.
            if (pool[i] >= kLvmUuidDrawLimit) continue;
            uuid.chars[filled++] = kLvmUuidAlphabet[pool[i] % kLvmUuidAlphabetSize];
        }
    }
    return uuid;
}

std::string LvmUuidToString(const SLvmUuid& uuid) {
    static constexpr size_t kGroups[] = {6, 4, 4, 4, 4, 4, 6};
    std::string text;
    size_t at = 0;
    for (size_t group : kGroups) {
        if (!text.empty()) text += '-';
        text.append(uuid.chars.data() + at, group);
        at += group;
    }
    return text;
}

SLvmUuid ParseLvmUuid(const std::string& text) {
    std::string plain;
    for (char c : text) {
        if (c != '-') plain += c;
    }
    // Checked before the copy below, which reads exactly 32 bytes.
    if (plain.size() != SLvmUuid::kLength) throw exc::runtime_exc_t("Invalid UUID string: [%1].", text);
    SLvmUuid uuid;
    std::memcpy(uuid.chars.data(), plain.data(), SLvmUuid::kLength);
    return uuid;
}

}  // namespace disklib::lin::lvm
