#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

#include "logging/files/thread_states/thread_state.h"

namespace monitoring {

// The process-wide registry of thread states, keyed by thread id, at most one state a thread.
// It can print every state to the process log, or to a trace file that someone created to ask
// for it.
//
// Any thread. m_lock guards the map and the trace file path: exclusively to change them, shared
// to read them (every scope trace looks its thread's state up). Printing works on a copy of the
// map taken under the shared lock, so no log or file work runs under it. The thread-events flag
// is an atomic of its own.
class CThreadStatesCollection {
public:
    // The registry, made on the first call.
    static boost::shared_ptr<CThreadStatesCollection>& Instance();

    // Replaces the entry of the state's thread.
    void Register(const boost::shared_ptr<CThreadState>& state);
    // Removes the entry of the state's thread, whichever state it holds.
    void Unregister(const boost::shared_ptr<CThreadState>& state);
    // The calling thread's state, or an empty pointer.
    boost::shared_ptr<CThreadState> GetCurrentThreadState() const;

    // Every state to the process log, in ascending thread-id order.
    void Dump() const;
    // Every state, in ascending thread-id order, into the trace file, which is emptied first.
    // Nothing happens without a trace file path or when no file exists there: the file is never
    // created here. File failures reach the caller.
    void DumpToFile() const;
    // The trace file becomes path + ".trace"; an empty path clears it.
    void SetTraceFile(const std::string& path);
    std::string GetTraceFile() const;

    // Whether thread scopes write their start and finish lines (on at creation).
    void SetLogThreadEvents(bool log) { m_logThreadEvents.store(log, std::memory_order_relaxed); }
    bool IsLogThreadEvents() const { return m_logThreadEvents.load(std::memory_order_relaxed); }

private:
    using states_t = std::map<uint64_t, boost::shared_ptr<CThreadState>>;
    states_t Snapshot() const;

    mutable std::shared_mutex m_lock;
    states_t m_states;        // guarded by m_lock
    std::string m_traceFile;  // guarded by m_lock
    std::atomic<bool> m_logThreadEvents{true};
};

// Makes every worker thread (synch::thread_t) register its state for its life and every scope
// trace record its function in the calling thread's state. Idempotent; any thread.
void InstallThreadStateRegistry() noexcept;

}  // namespace monitoring
