#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "logging/indent_counter.h"
#include "logging/line_format.h"
#include "logging/pending_blocks.h"

namespace logging {

class ILineTransformer;
class ILogRotator;
namespace receiver {
class log_file_t;
}

// The size limits of a log: the size at which its file is archived (0: never) and how many
// numbered archives are kept besides the newest.
struct SLogLimits {
    std::uint64_t maxSize = 15728640;
    int maxCount = 10;
};

// The process log: every section writes through it. It lays each text out through the section's
// line format, hands the block to its receiver, keeps blocks while there is no receiver (bounded,
// oldest dropped) and hands them over first when one is set, and runs the size check every
// 1000 blocks when it is switched on.
//
// Any thread may use it. m_mutex (recursive: a write may lead to a size check, a rotation and the
// banner lines on the same thread) guards every field except the atomics and the limits, which
// m_limitsMutex guards on its own so that reading them never waits for a size check.
class log_t {
public:
    static constexpr std::uint64_t kBlocksBetweenSizeChecks = 1000;

    // The process log, made on first use (at the latest while the library loads).
    static boost::shared_ptr<log_t> Instance();

    explicit log_t(boost::shared_ptr<receiver::log_file_t> receiver = {});
    ~log_t();
    log_t(const log_t&) = delete;
    log_t& operator=(const log_t&) = delete;

    // Lays text out and stores it; never throws and keeps errno. Nothing happens after Stop or
    // without a format. A cancellation request of the writing thread waits until the block is
    // stored.
    void Write(int kind, int indent, const boost::shared_ptr<format::line_format_t>& format,
               const std::string& text) noexcept;

    // Replaces the receiver; blocks kept so far are handed over at the start of the next write.
    void SetReceiver(boost::shared_ptr<receiver::log_file_t> receiver);
    boost::shared_ptr<receiver::log_file_t> GetReceiver() const;
    // The receiver's path; throws exc::runtime_exc_t without a receiver.
    std::string GetPath() const;

    void SetHideSensitive(bool hide);
    bool IsSensitiveHidden() const { return m_hideSensitive.load(std::memory_order_relaxed); }
    void SetSizeCheck(bool check);
    bool GetSizeCheck() const;
    void SetLineTransformer(boost::shared_ptr<ILineTransformer> transformer);
    boost::shared_ptr<ILineTransformer> GetLineTransformer() const;
    void SetFormatMode(int mode) { m_formatMode.store(mode, std::memory_order_relaxed); }
    int GetFormatMode() const { return m_formatMode.load(std::memory_order_relaxed); }
    // Records limits to be reported by GetLimits; the size check does not use them.
    void SetLimits(std::uint64_t maxSize, int maxCount);
    SLogLimits GetLimits() const;
    // Records the limits as SetLimits does and makes every later size check use them in place of
    // the rotator's own (the agent's); the file rotator caps the count as it caps the agent's.
    void SetRotationLimits(std::uint64_t maxSize, int maxCount);
    // The limits the size check uses; none until SetRotationLimits was called.
    std::optional<SLogLimits> GetRotationLimits() const;

    // Silences the log for good: later writes and the hand-over of kept blocks never happen.
    void Stop() { m_stopped.store(true, std::memory_order_release); }
    bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }

    // Replaces the header lines (written between "{" and "}" after every rotation) and writes
    // them at once.
    void SetHeader(const std::list<std::string>& lines);

    // The size check: asks the rotator, with the rotation limits when they were set, whether the
    // receiver was archived and emptied, and then
    // writes the resume banner and the header. Throws what the rotator throws. Returns at once
    // without a receiver or a rotator, and when called from inside a running check.
    void CheckRotation();
    void SetRotator(boost::shared_ptr<ILogRotator> rotator);

    // The bound of the blocks kept while there is no receiver.
    void SetPendingLimits(std::size_t maxBlocks, std::size_t maxBytes);
    std::size_t GetPendingCount() const;

    const indent_counter_t& GetIndentCounter() const { return m_indent; }

    // Renames a section's line format under the log's mutex, so no write sees half a prefix.
    void SetFormatName(format::line_format_t& format, const std::string& name);

private:
    using lock_t = std::lock_guard<std::recursive_mutex>;

    void WriteBlock(std::string& block);
    bool FlushPending();
    void CountBlock();
    void WriteOwnLine(int indent, const std::string& text);
    void WriteHeader(bool initial);
    void ReportDroppedLines();

    mutable std::recursive_mutex m_mutex;
    boost::shared_ptr<receiver::log_file_t> m_receiver;
    boost::shared_ptr<ILineTransformer> m_transformer;
    boost::shared_ptr<ILogRotator> m_rotator;
    boost::shared_ptr<format::line_format_t> m_ownFormat;  // unnamed: banner and "LOG: " lines
    pending_blocks_t m_pending;
    std::list<std::string> m_header;
    std::string m_spareBlock;  // reused layout buffer; a nested write finds it empty
    std::uint64_t m_blockCounter = 0;
    bool m_sizeCheck = false;
    bool m_rotating = false;                 // a size check runs on the thread holding m_mutex
    bool m_rotationFailureReported = false;  // one "LOG: " line per run of failing checks

    indent_counter_t m_indent;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_hideSensitive{false};
    std::atomic<int> m_formatMode{0};

    mutable std::mutex m_limitsMutex;
    SLogLimits m_limits;                         // guarded by m_limitsMutex
    std::optional<SLogLimits> m_rotationLimits;  // guarded by m_limitsMutex
};

}  // namespace logging
