#include "posix/async/multi_file_async_reader.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <exception>

#include "core/exc/internal_error.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "posix/async/async_io_availability.h"
#include "posix/async/invalid_enum.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/long_wait.h"
#include "threads/synch/trigger_sink.h"

namespace io::async {

namespace {

constexpr const char* kProcessorThreadName = "Asynchronous IO request processor";
constexpr int32_t kProcessorWaitMs = 1814400000;  // 21 days
constexpr int32_t kProcessorJoinMs = 60000;

// Set for the life of a processor's loop on its thread.
constinit thread_local bool t_onProcessor = false;

// Terminates the context when the port fails. It holds the context: the port keeps the sink, and
// with it the context, for as long as the port lives.
class context_terminator_t : public synch::trigger_sink_t {
public:
    explicit context_terminator_t(std::shared_ptr<CAsyncIoContext> context) : m_context(std::move(context)) {}

    void OnTrigger(bool state) override {
        if (!state) return;
        try {
            m_context->TerminateAll();
        } catch (const std::exception& e) {
            synch::trigger_sink_details::LogReactionFailure(e);
        }
    }

private:
    std::shared_ptr<CAsyncIoContext> m_context;
};

std::shared_ptr<CAsyncIoContext> MakeContext(uint32_t maxRequests, std::unique_ptr<IAsyncEngine> engine) {
    return std::make_shared<CAsyncIoContext>(maxRequests, std::move(engine));
}

}  // namespace

CAsyncRequestProcessor::CAsyncRequestProcessor(std::shared_ptr<CAsyncIoContext> context,
                                               boost::shared_ptr<synch::completion_port_t> port)
    : m_context(std::move(context)), m_port(std::move(port)) {
    // Counted before its thread starts, so that a task never finds a processor missing that is yet to
    // come; the loop takes the count back as it ends.
    m_context->AddProcessor();
    try {
        m_thread = boost::make_shared<synch::thread_t>(
            [context = m_context, port = m_port] { Run(context, port); }, kProcessorThreadName);
    } catch (...) {
        m_context->RemoveProcessor();
        throw;
    }
    logging::default_section.Info(FormatMessage("Start %1.", std::string(kProcessorThreadName)));
}

CAsyncRequestProcessor::~CAsyncRequestProcessor() {
    // Whether or not the thread still runs: it tells the context's tasks, which may need what the
    // caller holds.
    if (!m_letGo && !IsOwnThread())
        synch::CheckNoLockHeld("the end of an asynchronous I/O request processor");
    try {
        if (!m_letGo && m_thread->IsRunning()) m_thread->WaitOrThrow(synch::LongWaitMs(kProcessorJoinMs));
    } catch (const std::exception& e) {
        logging::default_section.Error("CAsyncRequestProcessor destruction has failed.", e);
        // A thread that did not end in time (a task it tells takes its time) is let go rather than
        // joined without a bound when its object goes: it holds the context and the port it needs.
        if (!m_letGo) LetGo();
    }
}

bool CAsyncRequestProcessor::IsOwnThread() const {
    return m_thread->IsCurrent();
}

bool CAsyncRequestProcessor::IsProcessorThread() noexcept {
    return t_onProcessor;
}

bool IsAsyncIoWorkOnThisThread() noexcept {
    return CAsyncRequestProcessor::IsProcessorThread() || CAsyncIoContext::IsTellingAnyHere();
}

void CAsyncRequestProcessor::LetGo() {
    m_letGo = true;
    try {
        m_thread->Detach();
    } catch (const std::exception& e) {
        logging::default_section.Error("CAsyncRequestProcessor failed to let its thread go.", e);
    }
}

void CAsyncRequestProcessor::Run(const std::shared_ptr<CAsyncIoContext>& context,
                                 const boost::shared_ptr<synch::completion_port_t>& port) {
    // The thread runs nothing but this loop.
    t_onProcessor = true;
    const CAsyncIoContext::processor_scope_t processing(*context);
    try {
        for (;;) {
            port->RethrowIfFailed();
            if (port->IsCompleted()) break;
            const int status =
                context->WaitAndProcess(static_cast<uint32_t>(synch::LongWaitMs(kProcessorWaitMs)));
            if (status < Completed || status > Closed)
                ThrowInvalidEnum(static_cast<EAsyncRequestWaitStatus>(status));
            if (status == Timeout) {
                logging::default_section.Warning("Waiting next asynchronous request has been timed out.");
            } else if (status == Terminated) {
                logging::default_section.Warning("Waiting next asynchronous request has been terminated.");
                break;
            } else if (status == Closed) {
                break;
            }
        }
        port->RethrowIfFailed();
    } catch (const std::exception& e) {
        logging::default_section.Error("CAsyncRequestProcessor thread has failed.", e);
        port->SetFailed(e);
    }
}

CMultiFileAsyncReader::CMultiFileAsyncReader(uint32_t maxRequests,
                                             boost::shared_ptr<synch::completion_port_t> port,
                                             uint32_t processorCount, std::unique_ptr<IAsyncEngine> engine)
    : m_context(MakeContext(maxRequests, std::move(engine))), m_port(std::move(port)) {
    if (processorCount == 0)
        throw exc::COrselInternalError("Can not create CMultiFileAsyncReader without request processors.");
    m_port->AddFailedSink(boost::make_shared<context_terminator_t>(m_context));
    m_processors.reserve(processorCount);
    try {
        for (uint32_t i = 0; i < processorCount; ++i)
            m_processors.push_back(std::make_unique<CAsyncRequestProcessor>(m_context, m_port));
    } catch (...) {
        // The processors made so far must see the end of their context before they are joined.
        m_context->TerminateAll();
        m_processors.clear();
        throw;
    }
}

CMultiFileAsyncReader::CMultiFileAsyncReader(uint32_t maxRequests,
                                             boost::shared_ptr<synch::completion_port_t> port,
                                             uint32_t processorCount)
    : CMultiFileAsyncReader(maxRequests, std::move(port), processorCount, CreateAsyncEngine(maxRequests)) {}

CMultiFileAsyncReader::~CMultiFileAsyncReader() {
    // A thread telling one of the context's tasks (a processor, or one that terminated requests the
    // kernel gave back at once) may be delivering a request the processors' end waits for.
    const bool onAProcessor = std::any_of(m_processors.begin(), m_processors.end(),
                                          [](const auto& processor) { return processor->IsOwnThread(); });
    if (onAProcessor || m_context->IsTellingHere()) {
        try {
            m_context->Close();
        } catch (const std::exception& e) {
            logging::default_section.Error("CAsyncMultiFileReader destruction has failed.", e);
        }
        for (const auto& processor : m_processors)
            processor->LetGo();
        m_processors.clear();
        return;
    }
    try {
        m_context->Close();
        m_processors.clear();
        m_context->TerminateAll();
    } catch (const std::exception& e) {
        logging::default_section.Error("CAsyncMultiFileReader destruction has failed.", e);
    }
    m_processors.clear();
}

CFileAsyncIoHandle::CFileAsyncIoHandle(std::shared_ptr<IFileHandleHolder> holder,
                                       std::shared_ptr<CAsyncIoContext> context,
                                       boost::shared_ptr<synch::completion_port_t> port)
    : m_holder(std::move(holder)),
      m_context(std::move(context)),
      m_fileId(m_context->AllocateFileHandleId()),
      m_port(std::move(port)) {}

CFileAsyncIoHandle::~CFileAsyncIoHandle() {
    if (!m_holder) return;
    try {
        m_context->TerminateFileRequests(m_fileId);
        // Dropped in a task this context tells, the handle cannot wait: that thread may be the one
        // to tell the requests waited for, the one it is telling among them. They finish unobserved
        // instead; terminated, none of them is submitted again, so none uses the holder again.
        if (m_context->IsTellingHere())
            m_context->DetachFileRequests(m_fileId);
        else
            m_context->WaitFileRequests(m_fileId);
    } catch (const std::exception& e) {
        logging::default_section.Error("FileAsyncReadHandle destruction has failed.", e);
    }
}

void CFileAsyncIoHandle::Read(void* buffer, uint64_t size, uint64_t offset,
                              const boost::shared_ptr<io_async_task_t>& task) {
    m_port->RethrowIfFailed();
    if (!m_holder) throw exc::COrselInternalError("Cannot read from uninitialized file pointer.");
    m_context->ReadAsync(m_holder->GetHandle(), m_fileId, buffer, size, offset, task);
}

void CFileAsyncIoHandle::Write(const void* buffer, uint64_t size, uint64_t offset,
                               const boost::shared_ptr<io_async_task_t>& task) {
    m_port->RethrowIfFailed();
    if (!m_holder) throw exc::COrselInternalError("Cannot write to uninitialized file pointer.");
    m_context->WriteAsync(m_holder->GetHandle(), m_fileId, buffer, size, offset, task);
}

void CFileAsyncIoHandle::PrepareForWrite(uint64_t offset, uint64_t length) {
    m_port->RethrowIfFailed();
    if (!m_holder) throw exc::COrselInternalError("Cannot prepare for write for uninitialized file pointer.");
    m_context->PrepareForWrite(m_holder->GetHandle(), offset, length);
}

void CFileAsyncIoHandle::WaitForPendingRequests() {
    m_port->RethrowIfFailed();
    if (m_holder) m_context->WaitFileRequests(m_fileId);
}

void CFileAsyncIoHandle::Reset(std::shared_ptr<IFileHandleHolder> newHolder, bool waitForPending) {
    m_port->RethrowIfFailed();
    if (m_holder) {
        // Refused before anything changes where the wait could not end.
        if (waitForPending) m_context->CheckMayWaitHere();
        m_context->TerminateFileRequests(m_fileId);
        if (waitForPending)
            m_context->WaitFileRequests(m_fileId);
        else
            m_context->DetachFileRequests(m_fileId);
    }
    m_fileId = m_context->AllocateFileHandleId();
    m_holder = std::move(newHolder);
}

}  // namespace io::async
