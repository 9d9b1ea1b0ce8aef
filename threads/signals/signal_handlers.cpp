#include "threads/signals/signal_handlers.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <mutex>

#include "logging/log_section.h"
#include "threads/events/shutdown_event.h"
#include "threads/signals/crash_handler.h"
#include "threads/signals/signal_log_settings.h"
#include "threads/signals/signal_log_writer.h"
#include "threads/signals/stack_dump.h"

namespace posix {

namespace {

constexpr char kNotInitialized[] = "Posix Ctrl-C thread is not initialized or stopped.";

// The process-wide Ctrl-C thread as handlers see it. Handlers reach it only through the raw
// pointer and count themselves in g_handlersInside while they use it, so that ordinary code can
// withdraw the pointer and wait until no handler still holds it before the object goes. Both are
// lock-free atomics: a handler takes no lock and allocates nothing.
std::atomic<CPosixCtrlCExecThread*> g_published{nullptr};
std::atomic<int> g_handlersInside{0};
static_assert(std::atomic<CPosixCtrlCExecThread*>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

// The owner of the process-wide thread, for ordinary code; its mutex serialises installers and
// stoppers. Made on first use after the application shutdown event, so that the event outlives
// it at exit and the thread's handler never finds the event gone.
class process_thread_t {
public:
    process_thread_t() { GetApplicationShutdownEvent(); }
    ~process_thread_t() {
        try {
            Replace({});
        } catch (const std::exception& e) {
            logging::default_section.Error("Failed to stop Ctrl-C thread.", e);
        }
    }

    // Withdraws the published thread, waits for the handlers that still use it, publishes the new
    // one (which may be empty) and stops the old one. The stop waits for the old thread without the
    // mutex: what that thread's handler sets off may install or stop the signal handling itself.
    void Replace(boost::shared_ptr<CPosixCtrlCExecThread> next) {
        boost::shared_ptr<CPosixCtrlCExecThread> old;
        {
            std::lock_guard lock(m_mutex);
            g_published.store(nullptr);
            while (g_handlersInside.load() != 0)
                sched_yield();
            old = std::move(m_thread);
            m_thread = std::move(next);
            g_published.store(m_thread.get());
        }
        if (old) old->Stop();
    }

private:
    std::mutex m_mutex;
    boost::shared_ptr<CPosixCtrlCExecThread> m_thread;  // guarded by m_mutex
};

process_thread_t& ProcessThread() {
    static process_thread_t holder;
    return holder;
}

// A handler's use of the published thread: the object stays alive while this lives.
class published_use_t {
public:
    published_use_t() noexcept {
        g_handlersInside.fetch_add(1);
        m_thread = g_published.load();
    }
    ~published_use_t() { g_handlersInside.fetch_sub(1); }
    published_use_t(const published_use_t&) = delete;
    published_use_t& operator=(const published_use_t&) = delete;
    CPosixCtrlCExecThread* Get() const noexcept { return m_thread; }

private:
    CPosixCtrlCExecThread* m_thread = nullptr;
};

// The writer of every handler, on the log that the settings name.
class handler_writer_t : public CSignalLogWriter {
public:
    explicit handler_writer_t(int signal) noexcept
        : CSignalLogWriter(GetSignalLogSettings().GetPath(), GetSignalLogSettings().GetFollowLinks(),
                           signal) {}
};

void WriteMessageLine(CSignalLogWriter& writer, const char* text) noexcept {
    writer.Write(text, CSignalLogWriter::kPlain, true, true);
}

void WriteSenderLines(int signal, const siginfo_t* info, CSignalLogWriter& writer) noexcept {
    if (info == nullptr) return;
    LogSignalSender(signal, *info, writer);
    LogSenderCommandLine(info->si_pid, writer);
}

// An interrupt for the published thread, or the line saying there is none.
void InterruptCtrlCThread(CSignalLogWriter& writer) noexcept {
    const published_use_t use;
    if (use.Get() != nullptr)
        use.Get()->SignalCtrlC(writer);
    else
        WriteMessageLine(writer, kNotInitialized);
}

// "/proc/<pid>/cmdline" in a stack buffer.
class cmdline_path_t {
public:
    explicit cmdline_path_t(int processId) noexcept {
        Append("/proc/");
        char digits[16];
        char* cursor = digits + sizeof(digits) - 1;
        *cursor = '\0';
        unsigned magnitude =
            processId < 0 ? 0u - static_cast<unsigned>(processId) : static_cast<unsigned>(processId);
        do {
            *--cursor = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (processId < 0) *--cursor = '-';
        Append(cursor);
        Append("/cmdline");
    }
    const char* Data() const noexcept { return m_data; }

private:
    void Append(const char* text) noexcept {
        while (*text != '\0' && m_size < sizeof(m_data) - 1)
            m_data[m_size++] = *text++;
        m_data[m_size] = '\0';
    }

    char m_data[256] = {};
    std::size_t m_size = 0;
};

void WriteFileError(CSignalLogWriter& writer, const char* before, const char* path, int error) noexcept {
    writer.Write(before, CSignalLogWriter::kError, true, false);
    writer.Write(path, CSignalLogWriter::kError, false, false);
    writer.Write("', errno: ", CSignalLogWriter::kError, false, false);
    writer.WriteInt(error, true);
}

}  // namespace

void CPosixCtrlCExecThread::SignalHandler(int signal, siginfo_t* info, void* /*context*/) {
    handler_writer_t writer(signal);
    WriteSenderLines(signal, info, writer);
    static constexpr char kReceived[] = "POSIX: Received CTRL-C signal.\n";
    WriteFully(STDOUT_FILENO, kReceived, sizeof(kReceived) - 1);
    InterruptCtrlCThread(writer);
}

void InstallSignalHandlers(bool sigtermMeansShutdown, bool sighupMeansShutdown, bool followLinks) {
    ProcessThread().Replace(boost::make_shared<CPosixCtrlCExecThread>(std::vector<int>{SIGUSR1, SIGINT}));
    GetSignalLogSettings().SetFollowLinks(followLinks);
    SetSignalHandler(SIGHUP, sighupMeansShutdown ? &ShutdownSignalHandler : &DefaultActionSignalHandler);
    SetSignalHandler(SIGINT, &CPosixCtrlCExecThread::SignalHandler);
    SetSignalHandler(SIGQUIT, &DefaultActionSignalHandler);
    SetSignalHandler(SIGABRT, &AbortSignalHandler);
    SetSignalHandler(SIGFPE, &DefaultActionSignalHandler);
    SetSignalHandler(SIGUSR1, &StopSignalHandler);
    SetSignalHandler(SIGPIPE, &PipeSignalHandler);
    SetSignalHandler(SIGTERM, sigtermMeansShutdown ? &ShutdownSignalHandler : &DefaultActionSignalHandler);
    SetSignalHandler(SIGXCPU, &DefaultActionSignalHandler);
    SetSignalHandler(SIGXFSZ, &ExitSignalHandler);
    InstallCrashHandlers();  // SIGSEGV and SIGILL, after the others
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

void StopCtrlCThread() {
    ProcessThread().Replace({});
}

void SetSignalHandler(int signal, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) == 0) return;
    const int error = errno;
    logging::default_section.ErrorFmt("Cannot set custom signal handler for signal [%1] errno [%2]", signal,
                                      error);
}

void LogSignalSender(int /*signal*/, const siginfo_t& info, CSignalLogWriter& writer) noexcept {
    writer.Write("Received signal [", CSignalLogWriter::kPlain, true, false);
    writer.WriteInt(info.si_signo, false);
    writer.Write("] from uid [", CSignalLogWriter::kPlain, false, false);
    writer.WriteUInt(info.si_uid, false);
    writer.Write("], PID [", CSignalLogWriter::kPlain, false, false);
    writer.WriteInt(info.si_pid, false);
    writer.Write("], code [", CSignalLogWriter::kPlain, false, false);
    writer.WriteInt(info.si_code, false);
    writer.Write("]", CSignalLogWriter::kPlain, false, true);
}

void LogSenderCommandLine(int processId, CSignalLogWriter& writer) noexcept {
    const cmdline_path_t path(processId);
    const int fd = ::open(path.Data(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        const int error = errno;
        if (error == ENOENT)
            WriteMessageLine(writer, "cmdline of the process, that sent the signal doesn't exist");
        else
            WriteFileError(writer, "Cannot open file '", path.Data(), error);
        return;
    }
    writer.Write("Commandline of the process, that sent the signal: ", CSignalLogWriter::kPlain, true, false);
    // The arguments go straight to the log (or standard error without one), zeros as blanks.
    const int target = writer.GetFd() != -1 ? writer.GetFd() : STDERR_FILENO;
    char piece[255];
    for (;;) {
        const ssize_t got = ::read(fd, piece, sizeof(piece));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            WriteFileError(writer, "Failed to read data from file '", path.Data(), errno);
            ::close(fd);
            return;
        }
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i)
            if (piece[i] == '\0') piece[i] = ' ';
        if (const int error = WriteFully(target, piece, static_cast<std::size_t>(got)); error != 0) {
            writer.WriteError("Failed to write read buffer to the log file, errno: ", error,
                              CSignalLogWriter::kError);
            ::close(fd);
            return;
        }
    }
    writer.Write("", CSignalLogWriter::kPlain, false, true);
    ::close(fd);
}

void StopSignalHandler(int signal, siginfo_t* /*info*/, void* /*context*/) {
    handler_writer_t writer(signal);
    const published_use_t use;
    if (use.Get() != nullptr)
        use.Get()->SignalStop(writer);
    else
        WriteMessageLine(writer,
                         "Posix Ctrl-C thread is not initialized or stopped. Stop signal will be dropped.");
}

void ShutdownSignalHandler(int signal, siginfo_t* info, void* /*context*/) {
    handler_writer_t writer(signal);
    WriteSenderLines(signal, info, writer);
    InterruptCtrlCThread(writer);
}

void ExitSignalHandler(int signal, siginfo_t* info, void* /*context*/) {
    handler_writer_t writer(signal);
    WriteSenderLines(signal, info, writer);
    ::_exit(1);  // every line is on disk already
}

void PipeSignalHandler(int signal, siginfo_t* info, void* /*context*/) {
    if (signal != SIGPIPE) return;
    handler_writer_t writer(signal);
    WriteSenderLines(signal, info, writer);
}

void AbortSignalHandler(int signal, siginfo_t* info, void* /*context*/) {
    handler_writer_t writer(signal);
    WriteSenderLines(signal, info, writer);
    monitoring::DumpStackTrace(writer);
    RaiseWithDefaultAction(signal);
}

void DefaultActionSignalHandler(int signal, siginfo_t* info, void* /*context*/) {
    handler_writer_t writer(signal);
    WriteSenderLines(signal, info, writer);
    RaiseWithDefaultAction(signal);
}

}  // namespace posix
