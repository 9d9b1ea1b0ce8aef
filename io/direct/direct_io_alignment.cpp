/*
 * Finds the unit for direct I/O in falling order of precision: statx on the open descriptor, then
 * the block size that sysfs lists for the device under the path, then a constant. System calls go
 * through the posix::SysCalls table, which tests can replace. A step that fails returns false and
 * control moves on to the next one, so the caller of FindDirectIoAlignment gets a value in every
 * case.
 */
#include "io/direct/direct_io_alignment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/number_text.h"
#include "logging/log_section.h"
#include "posix/files/posix_file.h"
#include "posix/files/sys_calls.h"

namespace io {

namespace {

constexpr size_t kLinkBufferSize = 4096;
// The most that is read of a sysfs value. The text buffer is one byte larger, for the terminator.
constexpr size_t kValueBytes = 15;
constexpr const char* kQueueEntry = "queue/logical_block_size";

// A descriptor closed through the system-call table when it goes out of scope.
class fd_guard_t {
public:
    explicit fd_guard_t(int fd) : m_fd(fd) {}
    ~fd_guard_t() {
        if (m_fd >= 0) posix::SysCalls().close(m_fd);
    }
    // Not copyable: two guards on one descriptor would close it twice, and the second close could
    // hit a descriptor opened in between.
    fd_guard_t(const fd_guard_t&) = delete;
    fd_guard_t& operator=(const fd_guard_t&) = delete;
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The entry of a whole disk, or for a partition (which has no queue of its own) the entry of the disk
// its link points into. -1 when neither opens.
int OpenQueueEntry(int dirFd, const std::string& name) {
    posix::ISysCalls& calls = posix::SysCalls();
    const int fd = calls.openat(dirFd, (name + "/" + kQueueEntry).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) return fd;
    char target[kLinkBufferSize];
    const ssize_t length = calls.readlinkat(dirFd, name.c_str(), target, sizeof(target));
    // readlinkat adds no terminator and cuts a long target silently. A result that fills the whole
    // buffer may have been cut, so it is refused.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(target)) return -1;
    // The link is followed first and ".." is then taken from the folder it points to. A target of
    // ../../devices/disk/part gives ../../devices/disk/part/../queue/logical_block_size, which is
    // the entry of disk. The target is relative to the folder that holds the link, hence the
    // openat on dirFd.
    const std::string parent = FormatPlaceholders("%1/../%2", {std::string(target, length), kQueueEntry});
    return calls.openat(dirFd, parent.c_str(), O_RDONLY | O_CLOEXEC, 0);
}

bool IsPowerOfTwo(long long value) {
    // A power of two has a single bit set, which value - 1 clears: 4096 & 4095 is 0, while 1000 &
    // 999 is 992. Zero and negative values are excluded first.
    return value > 0 && (value & (value - 1)) == 0;
}

}  // namespace

bool GetDirectIoAlignment(const std::string& path, const boost::shared_ptr<posix::posix_file_t>& file,
                          uint32_t& alignment) {
    try {
        // Thrown only to reach the handler below, so a null file is logged and reported as false
        // like any other exception.
        if (!file) throw exc::runtime_exc_t("No open file.");
        struct statx info {};
        // With an empty path and AT_EMPTY_PATH, statx describes the descriptor itself, so a file
        // renamed or replaced under path since it was opened does not change the answer.
        if (posix::SysCalls().statx(file->GetFd(), "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == -1) {
            logging::default_section.MessageFmt("statx call failed for the file [{}]: {}", path,
                                                posix::GetErrnoText(errno));
            return false;
        }
        const std::string mask = ToHexString(static_cast<uint32_t>(info.stx_mask));
        // The kernel sets in stx_mask the fields it really filled. Without this bit both alignment
        // fields say nothing, and alignment is left untouched.
        if ((info.stx_mask & STATX_DIOALIGN) == 0) {
            logging::default_section.MessageFmt(
                "The filesystem where [{}] is located doesn't support STATX_DIOALIGN, supported flags: {}",
                path, mask);
            return false;
        }
        logging::default_section.MessageFmt(
            "Got direct IO alignment requirements for the file [{}]. Buf alignment: {}, offset alignment: "
            "{}, "
            "statx supported flags: {}, recommended IO size: {}",
            path, info.stx_dio_mem_align, info.stx_dio_offset_align, mask, info.stx_blksize);
        // One value has to serve both the buffer address and the file offset: with memory 4 and
        // offset 512 it is 512. When both are 0, alignment is set to 0 even though the result is
        // false.
        alignment = std::max(info.stx_dio_mem_align, info.stx_dio_offset_align);
        return alignment != 0;
    } catch (const std::exception& e) {
        logging::default_section.WarningFmt(
            "Cannot get unbuffered IO alignment from the filesystem for the file [{}]", path, e);
        return false;
    }
}

bool GetLogicalBlockSize(const std::string& path, const boost::shared_ptr<posix::posix_file_t>&,
                         int32_t& blockSize, const std::string& sysfsRoot) {
    posix::ISysCalls& calls = posix::SysCalls();
    struct stat st {};
    if (calls.stat(path.c_str(), &st) != 0) return false;
    const unsigned int devMajor = major(st.st_dev);
    if (devMajor == 0) return false;  // no block device under the file system
    const std::string name = FormatPlaceholders("%1:%2", {ToString(devMajor), ToString(minor(st.st_dev))});

    // The folder is held open because the entry and its link target are both resolved relative to
    // it.
    const fd_guard_t dir(calls.open(sysfsRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!dir.IsOpen()) return false;
    const fd_guard_t entry(OpenQueueEntry(dir.Get(), name));
    if (!entry.IsOpen()) return false;
    char text[kValueBytes + 1] = {};
    const ssize_t got = calls.read(entry.Get(), text, kValueBytes);
    // A failed or empty read leaves an empty string, which sscanf then rejects.
    text[got > 0 ? got : 0] = '\0';
    long long value = 0;
    // The format %lli takes decimal as well as 0x-prefixed hexadecimal text, and a trailing
    // newline does no harm. The upper limit matters for 2147483648, a power of two that does not
    // fit into int32_t. blockSize is written only after every check has passed.
    if (std::sscanf(text, "%lli", &value) != 1 || !IsPowerOfTwo(value) || value > INT32_MAX) return false;
    blockSize = static_cast<int32_t>(value);
    return true;
}

uint32_t FindDirectIoAlignment(const std::string& path, const boost::shared_ptr<posix::posix_file_t>& file,
                               const std::string& sysfsRoot) {
    uint32_t alignment = 0;
    // A false result covers both an unknown alignment and a reported 0, so a file system that
    // reports no direct I/O also goes on to the block size.
    if (GetDirectIoAlignment(path, file, alignment) && alignment > 0) return alignment;
    int32_t blockSize = 0;
    if (GetLogicalBlockSize(path, file, blockSize, sysfsRoot) && blockSize > 0)
        return static_cast<uint32_t>(blockSize);
    return kFallbackDirectIoAlignment;
}

}  // namespace io
