#include "threads/signals/ctrlc_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "threads/events/shutdown_event.h"
#include "threads/signals/signal_log_writer.h"
#include "threads/synch/long_wait.h"

namespace posix {

namespace {

constexpr char kSemaphoreClass[] = "CPosixCtrlCExecThread::CPosixSemaphore";
constexpr int32_t kStopWaitMs = 1814400000;  // 21 days, through the long-wait seam

void WritePostFailure(CSignalLogWriter& writer, int error) noexcept {
    writer.WriteError("Cannot call sem_post for the semaphore, errno: ", error, CSignalLogWriter::kError);
}

}  // namespace

CPosixCtrlCExecThread::CPosixSemaphore::CPosixSemaphore() {
    try {
        if (sem_init(&m_semaphore, 0, 0) != 0) {
            const int error = errno;
            throw errno_exc_t("sem_init failed.", error);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to initialize.", kSemaphoreClass, e);
    }
}

CPosixCtrlCExecThread::CPosixSemaphore::~CPosixSemaphore() {
    sem_destroy(&m_semaphore);
}

bool CPosixCtrlCExecThread::CPosixSemaphore::Post() noexcept {
    return sem_post(&m_semaphore) == 0;
}

void CPosixCtrlCExecThread::CPosixSemaphore::Wait() {
    try {
        // A handler that runs on this thread interrupts the wait; the post it makes ends it.
        while (sem_wait(&m_semaphore) != 0) {
            const int error = errno;
            if (error != EINTR) throw errno_exc_t("sem_wait failed.", error);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to wait.", kSemaphoreClass, e);
    }
}

CPosixCtrlCExecThread::handler_t CPosixCtrlCExecThread::DefaultHandler() {
    return [] { GetApplicationShutdownEvent().Signal(); };
}

CPosixCtrlCExecThread::CPosixCtrlCExecThread(const std::vector<int>& signals, handler_t&& handler)
    : m_semaphore(boost::make_shared<CPosixSemaphore>()), m_handler(std::move(handler)), m_signals(signals) {
    m_thread = boost::make_shared<synch::thread_t>([this] { ThreadProc(); }, "Ctrl-C thread");
    try {
        m_log.Message("Waiting for Ctrl-C processing thread...");
        if (!m_started.Wait(-1)) throw exc::runtime_exc_t("Ctrl-C processing thread failed to start.");
        m_log.Message(FormatMessage("Ctrl-C thread has been started. ID: [%1]", m_pid.load()));
    } catch (...) {
        // The thread must not outlive the members it uses: it is woken as for a stop and joined.
        PostStop();
        m_thread.reset();
        throw;
    }
}

CPosixCtrlCExecThread::~CPosixCtrlCExecThread() {
    try {
        Stop();
    } catch (const std::exception& e) {
        m_log.Error("Failed to stop Ctrl-C thread.", e);
    }
    m_thread.reset();  // joins while the members the thread uses still exist
}

void CPosixCtrlCExecThread::ThreadProc() {
    // The handler may end this object on this very thread (a shutdown reaction that stops the signal
    // handling): from the handler on, the thread uses only its own copies.
    const logging::log_section_t log = m_log;
    try {
        m_pid.store(::getpid());
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : m_signals)
            sigaddset(&set, signal);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        m_started.Set();
        m_semaphore->Wait();
        // One exchange decides between an interrupt and a stop racing for the one wake-up.
        if (m_ctrlC.exchange(true)) {
            log.Message("Processing CtrlC signal.");
            const handler_t handler = m_handler;
            if (handler) handler();
        } else {
            log.Message("CtrlC thread received stop signal. Exiting.");
        }
    } catch (const std::exception& e) {
        log.Error("Exception in the CtrlC thread", e);
    }
}

void CPosixCtrlCExecThread::SignalCtrlC(CSignalLogWriter& writer) noexcept {
    m_ctrlC.exchange(true);
    if (!m_semaphore->Post()) WritePostFailure(writer, errno);
}

void CPosixCtrlCExecThread::SignalStop(CSignalLogWriter& writer) noexcept {
    if (!m_semaphore->Post()) WritePostFailure(writer, errno);
}

void CPosixCtrlCExecThread::PostStop() noexcept {
    if (m_semaphore->Post()) return;
    const int error = errno;
    try {
        logging::default_section.ErrorFmt("%1: Failed to post.", kSemaphoreClass,
                                          errno_exc_t("sem_post failed.", error));
    } catch (...) {
        // the log is the only place to report to
    }
}

void CPosixCtrlCExecThread::Stop() {
    if (!IsRunning()) return;
    // Stopped by its own handler: the thread ends once the handler returns, which it cannot wait
    // for here.
    if (m_thread->IsCurrent()) return;
    PostStop();
    m_thread->WaitOrThrow(synch::LongWaitMs(kStopWaitMs));
    m_log.Message("Ctrl-C thread stopped.");
}

}  // namespace posix
