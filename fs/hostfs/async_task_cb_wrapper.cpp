#include "fs/hostfs/async_task_cb_wrapper.h"

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "fs/log/fs_log_section.h"

namespace fslib::hostfs::retryable {

namespace {

thread_local int t_telling = 0;

// Marks the thread while a wrapper tells or lets go of a caller's task.
class telling_scope_t {
public:
    telling_scope_t() { ++t_telling; }
    ~telling_scope_t() { --t_telling; }
    telling_scope_t(const telling_scope_t&) = delete;
    telling_scope_t& operator=(const telling_scope_t&) = delete;
};

}  // namespace

bool CAsyncTaskCbWrapper::IsTellingOnThisThread() {
    return t_telling > 0;
}

CAsyncTaskCbWrapper::CAsyncTaskCbWrapper(async_task_context_ptr_t context,
                                         std::shared_ptr<retry_queue_t> retryQueue,
                                         std::shared_ptr<std::atomic<int32_t>> pendingRetries)
    : m_context(std::move(context)),
      m_retryQueue(std::move(retryQueue)),
      m_pendingRetries(std::move(pendingRetries)) {}

CAsyncTaskCbWrapper::~CAsyncTaskCbWrapper() {
    const telling_scope_t telling;
    if (!m_finalized) {
        try {
            m_context->task->Failed(
                exc::runtime_exc_t("CAsyncTaskCbWrapper async task finalized unexpectedly."));
        } catch (const std::exception& e) {
            fs_section.Error("CAsyncTaskCbWrapper destruction has failed.", e);
        }
    }
    // Inside the mark: the caller's task may go with the context.
    m_context.reset();
}

void CAsyncTaskCbWrapper::Complete(uint64_t bytes) {
    const telling_scope_t telling;
    m_finalized = true;
    m_context->task->Complete(bytes);
}

void CAsyncTaskCbWrapper::Failed(const std::exception& e) {
    const telling_scope_t telling;
    m_finalized = true;
    if (m_context->lastTry) {
        fs_section.Error("Hostfs ReadAsync last try failed.", e);
        m_context->task->Failed(e);
        return;
    }
    fs_section.Warning(FormatMessage("HostFs ReadAsync try %1 failed, trying to retry.", m_context->tryCount),
                       e);
    // The queue may take the context; the caller's task is kept for the case it does not.
    const boost::shared_ptr<io::io_async_task_t> task = m_context->task;
    ++*m_pendingRetries;
    try {
        m_retryQueue->Put(std::move(m_context));
    } catch (const std::exception& pushFailure) {
        --*m_pendingRetries;
        fs_section.Error("Failed to retry callback.", pushFailure);
        task->Failed(e);
    }
}

}  // namespace fslib::hostfs::retryable
