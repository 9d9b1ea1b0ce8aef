#include "posix/files/kernel_aio_context.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/exc/errno_exc.h"
#include "logging/log_section.h"
#include "posix/files/sys_calls.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/stack_lock.h"

namespace posix {

namespace {

// How long End sleeps before it looks again at uses that have not ended (and wakes waiters again).
constexpr std::chrono::milliseconds kLookAgain{10};

synch::stack_mutex_t& HookMutex() {
    static synch::stack_mutex_t mutex{"kernel AIO context's test hook"};
    return mutex;
}

std::function<void()>& Hook() {
    static std::function<void()> hook;
    return hook;
}

void RunEndWaitHook() noexcept {
    try {
        std::function<void()> hook;
        {
            const std::lock_guard<synch::stack_mutex_t> lock(HookMutex());
            hook = Hook();
        }
        if (hook) hook();
    } catch (...) {
        // A test's observer; the end goes on without it.
    }
}

}  // namespace

kernel_aio_context_t::use_t::use_t(use_t&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_kind(other.m_kind) {}

kernel_aio_context_t::use_t::~use_t() {
    if (m_owner) m_owner->Leave(m_kind);
}

aio_context_t kernel_aio_context_t::use_t::Get() const {
    return m_owner ? m_owner->m_context : 0;
}

aio_wake_file_t::aio_wake_file_t(std::string fallbackPath) : m_fallbackPath(std::move(fallbackPath)) {}

aio_wake_file_t::~aio_wake_file_t() {
    if (m_fd >= 0) ::close(m_fd);
}

aio_wake_file_t& aio_wake_file_t::Process() {
    // Never destroyed: a context may be made or ended after static destruction began (by a thread let
    // go, or by a static object), and must then neither lock a destroyed mutex nor post its wake-up
    // to a descriptor number that may have been given to another file.
    static aio_wake_file_t& file = *new aio_wake_file_t;
    return file;
}

int aio_wake_file_t::Get() {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    if (m_fd >= 0) return m_fd;
    m_fd = SysCalls().memfd_create("aio wake-up", MFD_CLOEXEC);
    if (m_fd >= 0) return m_fd;
    const int memfdError = errno;
    m_fd = SysCalls().open(m_fallbackPath.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (m_fd >= 0) return m_fd;
    const int openError = errno;
    throw errno_exc_t(
        "aio_wake_file_t: Failed to have a wake-up file for asynchronous I/O: memfd_create was refused "
        "(%1), and so was the open of [%2].",
        GetErrnoText(memfdError), m_fallbackPath, openError);
}

kernel_aio_context_t::kernel_aio_context_t(unsigned maxEvents, const char* failureText,
                                           aio_wake_file_t& wakeFile)
    : m_wakeFd(wakeFile.Get()) {
    if (SysCalls().io_setup(maxEvents, &m_context) != 0) throw errno_exc_t(failureText, errno);
}

kernel_aio_context_t::~kernel_aio_context_t() {
    // Ended before: nothing is left to wait for, nor to check.
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        if (m_destroyed) return;
    }
    const int error = End();
    if (error == 0) return;
    try {
        logging::default_section.Error("Failed to destroy an asynchronous I/O context",
                                       errno_exc_t("io_destroy failed", error));
    } catch (...) {
        // Nothing left to tell it with.
    }
}

kernel_aio_context_t::use_t kernel_aio_context_t::Use(use_kind_t kind) {
    m_uses.fetch_add(1);
    if (kind == use_kind_t::wait) m_waits.fetch_add(1);
    if (m_ending.load()) {
        Leave(kind);
        return {};
    }
    return use_t(this, kind);
}

void kernel_aio_context_t::Leave(use_kind_t kind) noexcept {
    // Once the count can be seen at zero, End may destroy the context and its owner free it: the
    // decrement is the last touch. Before the end began it needs no lock, as an End that begins
    // meanwhile sees this use counted and looks again within kLookAgain; after, it is made under the
    // mutex, which End holds whenever it reads the count, so End goes on only once the mutex is
    // released.
    if (!m_ending.load()) {
        if (kind == use_kind_t::wait) m_waits.fetch_sub(1);
        m_uses.fetch_sub(1);
        return;
    }
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    if (kind == use_kind_t::wait) m_waits.fetch_sub(1);
    m_uses.fetch_sub(1);
    m_changed.notify_all();
}

void kernel_aio_context_t::PostWakeUps(uint32_t count) noexcept {
    char unused = 0;
    for (uint32_t i = 0; i < count; ++i) {
        iocb block;
        std::memset(&block, 0, sizeof block);
        block.aio_data = kWakeData;
        block.aio_lio_opcode = IOCB_CMD_PREAD;
        block.aio_fildes = static_cast<uint32_t>(m_wakeFd);
        block.aio_buf = reinterpret_cast<uint64_t>(&unused);
        block.aio_nbytes = 0;
        iocb* blocks[1] = {&block};
        // A full ring refuses more (EAGAIN): the completions in it wake the waiters all the same.
        if (SysCalls().io_submit(m_context, 1, blocks) != 1) return;
    }
}

int kernel_aio_context_t::End() noexcept {
    // Whether or not a use is under way now: the threads that hold uses (a reader's, a request
    // processor) may be telling tasks that need what the caller holds, and a second End waits for
    // the first.
    synch::CheckNoLockHeld("the end of a kernel AIO context, which waits for its uses");
    std::unique_lock<synch::stack_mutex_t> lock(m_mutex);
    if (m_ending.exchange(true)) {
        // Another End is under way, or done: this one returns once the context is gone.
        m_changed.wait(lock, [this] { return m_destroyed; });
        return 0;
    }
    if (m_uses.load() != 0) {
        lock.unlock();
        RunEndWaitHook();
        lock.lock();
        // Wakes the waiters again whenever one of them has ended (another may have taken the
        // wake-up meant for it, as io_getevents takes every completion there is) or nothing ended
        // for a while.
        uint32_t wokenFor = 0;
        while (m_uses.load() != 0) {
            const uint32_t waits = m_waits.load();
            if (waits != 0 && waits != wokenFor) {
                PostWakeUps(waits);
                wokenFor = waits;
            }
            if (m_changed.wait_for(lock, kLookAgain) == std::cv_status::timeout) wokenFor = 0;
        }
    }
    lock.unlock();
    const int error = SysCalls().io_destroy(m_context) == 0 ? 0 : errno;
    lock.lock();
    m_destroyed = true;
    m_changed.notify_all();
    return error;
}

void kernel_aio_context_t::SetEndWaitHookForTesting(std::function<void()> hook) {
    std::function<void()> previous;  // goes after the lock
    const std::lock_guard<synch::stack_mutex_t> lock(HookMutex());
    previous = std::exchange(Hook(), std::move(hook));
}

}  // namespace posix
