#include "logging/log.h"

#include <pthread.h>

#include <boost/make_shared.hpp>
#include <exception>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"
#include "logging/core_log_hook.h"
#include "logging/line_transformer.h"
#include "logging/log_kind.h"
#include "logging/log_rotator.h"
#include "logging/receiver/log_file.h"

namespace logging {
namespace {

const std::string kPendingEol = "\n";

// Clears a flag on every way out of a scope.
class flag_scope_t {
public:
    explicit flag_scope_t(bool& flag) : m_flag(flag) { m_flag = true; }
    ~flag_scope_t() { m_flag = false; }
    flag_scope_t(const flag_scope_t&) = delete;
    flag_scope_t& operator=(const flag_scope_t&) = delete;

private:
    bool& m_flag;
};

// Holds off a cancellation request of the calling thread while the log works, so a block is
// never cut short and no unwinding passes through the log's mutex and lists half-way; the
// request takes effect at the thread's next cancellation point.
class cancel_deferral_t {
public:
    cancel_deferral_t() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_former); }
    ~cancel_deferral_t() { pthread_setcancelstate(m_former, nullptr); }
    cancel_deferral_t(const cancel_deferral_t&) = delete;
    cancel_deferral_t& operator=(const cancel_deferral_t&) = delete;

private:
    int m_former = PTHREAD_CANCEL_ENABLE;
};

// Owns the process log for the life of the process and points core's error hook at it while it
// exists, so that an internal error raised during exit goes to standard error instead.
struct process_log_holder_t {
    boost::shared_ptr<log_t> log = boost::make_shared<log_t>();
    process_log_holder_t() { InstallCoreLogHook(); }
    ~process_log_holder_t() { RemoveCoreLogHook(); }
};

}  // namespace

boost::shared_ptr<log_t> log_t::Instance() {
    static const process_log_holder_t holder;
    return holder.log;
}

// The process log exists, without a receiver, before any other code of the library runs.
[[maybe_unused]] static const bool g_processLogMadeAtLoad = (log_t::Instance(), true);

log_t::log_t(boost::shared_ptr<receiver::log_file_t> receiver)
    : m_receiver(std::move(receiver)), m_ownFormat(boost::make_shared<format::line_format_t>()) {}

log_t::~log_t() = default;

void log_t::Write(int kind, int indent, const boost::shared_ptr<format::line_format_t>& format,
                  const std::string& text) noexcept {
    util::errno_keeper_t keepErrno;  // callers log a failure and then read errno
    const cancel_deferral_t deferCancel;
    try {
        lock_t lock(m_mutex);
        if (IsStopped() || !format) return;
        std::string block = std::move(m_spareBlock);
        const std::string& eol = m_receiver ? m_receiver->GetEol() : kPendingEol;
        format->Format(GetFormatMode(), kind, indent, eol, text, block, m_transformer);
        WriteBlock(block);
        block.clear();
        m_spareBlock = std::move(block);
    } catch (...) {
        // Writing to the log never fails its caller; the log is the only place to report to.
    }
}

void log_t::WriteBlock(std::string& block) {
    const auto receiver = m_receiver;
    // Without a receiver, while a size check runs (its own lines must stay behind the blocks
    // already kept), or when kept blocks could not be handed over, the block waits its turn.
    if (!receiver || m_rotating || !FlushPending()) {
        m_pending.Push(std::move(block));
        return;
    }
    try {
        receiver->Write(block);
    } catch (...) {
        return;  // the receiver failed this block; it is lost, the writer goes on
    }
    CountBlock();
    FlushPending();  // lines that a size check of this block wrote
}

bool log_t::FlushPending() {
    if (m_pending.Empty() && m_pending.GetDroppedLines() == 0) return true;
    const auto receiver = m_receiver;
    try {
        ReportDroppedLines();
        // Each block leaves the list as soon as it is written, so a failure part-way never
        // hands the earlier blocks over twice; the failed block stays first for the next try.
        while (!m_pending.Empty() && !IsStopped()) {
            receiver->Write(m_pending.Front());
            m_pending.PopFront();
            CountBlock();
        }
        return true;
    } catch (...) {
        return false;
    }
}

void log_t::ReportDroppedLines() {
    const std::uint64_t dropped = m_pending.GetDroppedLines();
    if (dropped == 0) return;
    WriteOwnLine(0, FormatMessage("LOG: Dropped %1 log lines written while the log had no destination "
                                  "(at most %2 blocks and %3 bytes are kept).",
                                  dropped, m_pending.GetMaxBlocks(), m_pending.GetMaxBytes()));
    m_pending.ClearDropped();
}

void log_t::CountBlock() {
    if (!m_sizeCheck || m_rotating) return;
    if (++m_blockCounter < kBlocksBetweenSizeChecks) return;
    try {
        CheckRotation();
        m_blockCounter = 0;
        m_rotationFailureReported = false;
    } catch (const std::exception& e) {
        // The counter keeps its value, so the next block checks again; the failure is written
        // once per run of failing checks rather than once per block.
        if (m_rotationFailureReported) return;
        m_rotationFailureReported = true;
        try {
            WriteOwnLine(0, std::string("LOG: Failed to check the log size: ") + e.what());
        } catch (...) {
            // the receiver fails too; nothing further to report to
        }
    }
}

void log_t::WriteOwnLine(int indent, const std::string& text) {
    if (IsStopped()) return;
    std::string block;
    const std::string& eol = m_receiver ? m_receiver->GetEol() : kPendingEol;
    m_ownFormat->Format(GetFormatMode(), LK_MESSAGE, indent, eol, text, block, m_transformer);
    if (m_receiver)
        m_receiver->Write(block);
    else
        m_pending.Push(std::move(block));
}

void log_t::WriteHeader(bool initial) {
    try {
        if (!initial) {
            WriteOwnLine(0, "LOG: Resuming log session");
            WriteOwnLine(0, std::string(84, '='));
        }
        if (m_header.empty()) return;
        WriteOwnLine(0, "{");
        for (const auto& line : m_header)
            WriteOwnLine(1, line);
        WriteOwnLine(0, "}");
    } catch (...) {
        // as any write: a receiver failure loses the banner, not the log
    }
}

void log_t::SetReceiver(boost::shared_ptr<receiver::log_file_t> receiver) {
    lock_t lock(m_mutex);
    m_receiver = std::move(receiver);
}

boost::shared_ptr<receiver::log_file_t> log_t::GetReceiver() const {
    lock_t lock(m_mutex);
    return m_receiver;
}

std::string log_t::GetPath() const {
    lock_t lock(m_mutex);
    if (!m_receiver)
        throw exc::runtime_exc_t("Value of the log path is unavailable: log is not initialized yet.");
    return m_receiver->GetPath();
}

void log_t::SetHideSensitive(bool hide) {
    lock_t lock(m_mutex);
    m_hideSensitive.store(hide, std::memory_order_relaxed);
}

void log_t::SetSizeCheck(bool check) {
    lock_t lock(m_mutex);
    m_sizeCheck = check;
}

bool log_t::GetSizeCheck() const {
    lock_t lock(m_mutex);
    return m_sizeCheck;
}

void log_t::SetLineTransformer(boost::shared_ptr<ILineTransformer> transformer) {
    lock_t lock(m_mutex);
    m_transformer = std::move(transformer);
}

boost::shared_ptr<ILineTransformer> log_t::GetLineTransformer() const {
    lock_t lock(m_mutex);
    return m_transformer;
}

void log_t::SetLimits(std::uint64_t maxSize, int maxCount) {
    std::lock_guard lock(m_limitsMutex);
    m_limits = SLogLimits{maxSize, maxCount};
}

SLogLimits log_t::GetLimits() const {
    std::lock_guard lock(m_limitsMutex);
    return m_limits;
}

void log_t::SetRotationLimits(std::uint64_t maxSize, int maxCount) {
    std::lock_guard lock(m_limitsMutex);
    m_limits = SLogLimits{maxSize, maxCount};
    m_rotationLimits = m_limits;
}

std::optional<SLogLimits> log_t::GetRotationLimits() const {
    std::lock_guard lock(m_limitsMutex);
    return m_rotationLimits;
}

void log_t::SetHeader(const std::list<std::string>& lines) {
    const cancel_deferral_t deferCancel;
    lock_t lock(m_mutex);
    m_header = lines;
    WriteHeader(true);
}

void log_t::CheckRotation() {
    const cancel_deferral_t deferCancel;
    lock_t lock(m_mutex);
    if (!m_receiver || !m_rotator || m_rotating) return;
    const auto receiver = m_receiver;
    const auto rotator = m_rotator;
    const std::optional<SLogLimits> limits = GetRotationLimits();
    bool rotated = false;
    {
        flag_scope_t rotating(m_rotating);
        rotated = rotator->RotateIfNeeded(receiver, limits ? &*limits : nullptr);
    }
    if (rotated) WriteHeader(false);
}

void log_t::SetRotator(boost::shared_ptr<ILogRotator> rotator) {
    lock_t lock(m_mutex);
    m_rotator = std::move(rotator);
}

void log_t::SetPendingLimits(std::size_t maxBlocks, std::size_t maxBytes) {
    lock_t lock(m_mutex);
    m_pending.SetLimits(maxBlocks, maxBytes);
}

std::size_t log_t::GetPendingCount() const {
    lock_t lock(m_mutex);
    return m_pending.Count();
}

void log_t::SetFormatName(format::line_format_t& format, const std::string& name) {
    lock_t lock(m_mutex);
    format.SetName(name);
}

}  // namespace logging
