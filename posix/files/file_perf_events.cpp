/*
 * Passes performance events from the file layer to one installed sink, held in an atomic pointer.
 * Each function loads that pointer once, so its null test and its call see the same sink.
 * SFilePerfFlags::Init takes a snapshot of the enabled events, which later sink or option changes
 * do not alter.
 */
#include "posix/files/file_perf_events.h"

#include <atomic>
#include <limits>

#include "posix/files/file_layer_options.h"

namespace posix {

namespace {
std::atomic<IFilePerfSink*> g_sink{nullptr};
}

IFilePerfSink* SetFilePerfSink(IFilePerfSink* sink) noexcept {
    return g_sink.exchange(sink, std::memory_order_acq_rel);
}

bool IsPerfEventEnabled(int eventId) noexcept {
    IFilePerfSink* const sink = g_sink.load(std::memory_order_acquire);
    if (sink == nullptr) return false;
    // IsEnabled may throw, and an exception leaving this noexcept function would end the process,
    // so it counts as disabled.
    try {
        return sink->IsEnabled(eventId);
    } catch (...) {
        return false;
    }
}

void PerfEvent(int eventId, std::initializer_list<SPerfEventArg> args) noexcept {
    IFilePerfSink* const sink = g_sink.load(std::memory_order_acquire);
    // The span only views the caller's argument list, which is gone after the call.
    if (sink != nullptr) sink->Event(eventId, std::span<const SPerfEventArg>(args.begin(), args.size()));
}

void FlushPerfLog() noexcept {
    IFilePerfSink* const sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr) sink->Flush();
}

void SFilePerfFlags::Init() noexcept {
    write = IsPerfEventEnabled(perf_event::kWriteBegin);
    seek = IsPerfEventEnabled(perf_event::kSeekBegin);
    read = IsPerfEventEnabled(perf_event::kReadBegin);
    setSize = IsPerfEventEnabled(perf_event::kSetSizeBegin);
    reserved = false;
    flush = IsPerfEventEnabled(perf_event::kFlushBegin);
    close = IsPerfEventEnabled(perf_event::kCloseBegin);
    clone = IsPerfEventEnabled(perf_event::kCloneBegin);
    flushLimit = 0;
    if (read || write) {
        const uint32_t limit = GetFileLayerOptions().maxRwFlushCntr;
        // Capped before the cast: 3000000000 becomes 2147483647 and not a negative number.
        flushLimit = limit > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
                         ? std::numeric_limits<int32_t>::max()
                         : static_cast<int32_t>(limit);
    }
}

}  // namespace posix
