#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace posix {

// One argument of a performance event: a signed 32-bit number, an unsigned 64-bit number or a
// text (valid for the duration of the call only).
struct SPerfEventArg {
    enum class kind_t { int32, uint64, text };

    SPerfEventArg(int32_t value) : kind(kind_t::int32), int32Value(value) {}     // NOLINT: implicit
    SPerfEventArg(uint64_t value) : kind(kind_t::uint64), uint64Value(value) {}  // NOLINT
    SPerfEventArg(std::string_view value) : kind(kind_t::text), text(value) {}   // NOLINT

    kind_t kind;
    int32_t int32Value = 0;
    uint64_t uint64Value = 0;
    std::string_view text;
};

// The performance registry and its binary log live in perf/, above this layer, and install
// themselves here. Without a sink no event is enabled and nothing is recorded.
// Implementations are called from any thread at once.
class IFilePerfSink {
public:
    virtual ~IFilePerfSink() = default;
    virtual bool IsEnabled(int eventId) = 0;
    // Records the event when it is enabled; never throws.
    virtual void Event(int eventId, std::span<const SPerfEventArg> args) noexcept = 0;
    // Writes the buffered performance log to its file; never throws.
    virtual void Flush() noexcept = 0;
};

// Installs a sink (nullptr removes it) and returns the previous one. The sink must outlive every
// file that was opened while it was installed.
IFilePerfSink* SetFilePerfSink(IFilePerfSink* sink) noexcept;

bool IsPerfEventEnabled(int eventId) noexcept;
void PerfEvent(int eventId, std::initializer_list<SPerfEventArg> args) noexcept;
void FlushPerfLog() noexcept;

// The events of the file device.
namespace perf_event {
inline constexpr int kSeekBegin = 257;
inline constexpr int kSeekEnd = 258;
inline constexpr int kReadBegin = 259;
inline constexpr int kReadEnd = 260;
inline constexpr int kWriteBegin = 261;
inline constexpr int kWriteEnd = 262;
inline constexpr int kFlushBegin = 263;
inline constexpr int kFlushEnd = 264;
inline constexpr int kSetSizeBegin = 265;
inline constexpr int kSetSizeEnd = 266;
inline constexpr int kCloneBegin = 270;
inline constexpr int kCloneEnd = 271;
inline constexpr int kOpenSwitch = 513;  // enables the two open events
inline constexpr int kOpenBegin = 515;
inline constexpr int kOpenEnd = 516;
inline constexpr int kCloseBegin = 517;
inline constexpr int kCloseEnd = 518;
}  // namespace perf_event

// Which events one file sends; read once when the file is made, so that a disabled event costs
// one flag test per operation.
struct SFilePerfFlags {
    bool write = false;
    bool seek = false;
    bool read = false;
    bool setSize = false;
    bool reserved = false;
    bool flush = false;
    bool close = false;
    int32_t flushLimit = 0;  // counted reads and writes between two flushes of the performance log
    bool clone = false;

    // From the installed sink; the flush limit is the MaxRwFlushCntr option when reads or writes
    // are recorded.
    void Init() noexcept;
    void Clear() noexcept { *this = SFilePerfFlags{}; }
};

}  // namespace posix
