/*
 * Tries three ways in turn and stops at the first that works: the current reservation request, the
 * old one with the same record, then a plain extension of the length. A refused request just leads
 * on; a failing fstat or ftruncate throws, and the exception is caught and logged here.
 */
#include "posix/files/preallocate.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/format/format_message.h"
#include "core/text/number_text.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/sys_calls.h"

namespace posix {

namespace {

// The argument record {size, flags} of the space-reservation requests.
struct SReserveSpaceArg {
    int64_t size;
    int64_t flags;
};
// The request gets the record by address, so its layout must be two 8-byte fields without padding:
// 8 + 8 = 16.
static_assert(sizeof(SReserveSpaceArg) == 16);
constexpr int64_t kReserveSpaceFlags = 0x2400;

// Also called from the catch blocks of a noexcept function, where an escaping conversion error
// would end the process; the log shows an empty path instead.
std::string NarrowForText(const util::str_t& path) {
    try {
        return path.GetUtf8String();
    } catch (...) {
        return std::string();
    }
}

}  // namespace

void Preallocate(const util::str_t& path, int fd, uint64_t size) noexcept {
    try {
        const std::string narrow = NarrowForText(path);
        const std::string grouped = ToGroupedString(size);
        logging::trace_fail_t trace(
            logging::default_section,
            FormatMessage("Preallocating [%2] bytes for the file [%1].", narrow, grouped));
        SReserveSpaceArg arg{static_cast<int64_t>(size), kReserveSpaceFlags};
        if (SysCalls().ioctl(fd, kReserveSpaceRequest, &arg) >= 0) {
            trace.SetOk();
            return;
        }
        if (SysCalls().ioctl(fd, kReserveSpaceRequestOld, &arg) >= 0) {
            trace.SetOk();
            return;
        }
        // Only ever grows the file: an existing file opened without truncation keeps all its bytes.
        struct stat st {};
        if (NfsRetry::fstat(fd, &st) != 0) {
            // Saved first, since building the exception may itself change errno.
            const int error = errno;
            throw errno_exc_t("fstat64() has failed.", error);
        }
        // With size 4096, a 100-byte file grows to 4096, while one of 4096 or 8192 bytes skips
        // ftruncate and still counts as success.
        if (static_cast<uint64_t>(st.st_size) < size &&
            NfsRetry::ftruncate(fd, static_cast<int64_t>(size)) != 0) {
            const int error = errno;
            throw errno_exc_t("ftruncate64() has failed.", error);
        }
        trace.SetOk();
    } catch (const std::exception& e) {
        logging::default_section.ErrorFmt("Unable to preallocate [%2] bytes for the file [%1].",
                                          NarrowForText(path), ToGroupedString(size), e);
    } catch (...) {
        logging::default_section.ErrorFmt("Unable to preallocate [%2] bytes for the file [%1].",
                                          NarrowForText(path), ToGroupedString(size));
    }
}

}  // namespace posix
