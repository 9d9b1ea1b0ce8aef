/*
 * Keeps a map from thread id to thread state and connects it to the worker-thread and scope-trace
 * hooks. InstallThreadStateRegistry makes the shared instance and then sets the two hooks; from
 * there a starting worker opens a scope that registers its state, and a trace finds that state
 * through the calling thread's id. Dumps copy the map under the lock and print from the copy, so
 * threads can register or leave meanwhile.
 */
#include "logging/files/thread_states/thread_states_collection.h"

#include <boost/make_shared.hpp>
#include <memory>
#include <mutex>

#include "core/util/thread_id.h"
#include "logging/files/thread_states/thread_state_scope.h"
#include "logging/thread_function_stack.h"
#include "os/paths/fs_functions.h"
#include "posix/files/posix_file.h"
#include "threads/synch/thread_scope_hook.h"

namespace monitoring {

namespace {

// The caller holds the scope as a void pointer; shared_ptr remembers the real deleter, so
// releasing it still runs ~CThreadStateScope and unregisters the thread.
std::shared_ptr<void> OpenThreadStateScope(const std::string& role, uint64_t parentThreadId) {
    return std::make_shared<CThreadStateScope>(role, parentThreadId);
}

boost::shared_ptr<logging::IThreadFunctionStack> CurrentThreadFunctionStack() {
    return CThreadStatesCollection::Instance()->GetCurrentThreadState();
}

void RemoveHooks() noexcept {
    synch::SetThreadScopeOpener(nullptr);
    logging::SetThreadFunctionStackProvider(nullptr);
}

// Owns the registry until process exit; the hooks that lead to it are removed before it goes.
struct registry_holder_t {
    boost::shared_ptr<CThreadStatesCollection> registry = boost::make_shared<CThreadStatesCollection>();
    // A destructor body runs before the members are destroyed, so the hooks are gone while
    // registry still exists.
    ~registry_holder_t() { RemoveHooks(); }
};

}  // namespace

boost::shared_ptr<CThreadStatesCollection>& CThreadStatesCollection::Instance() {
    static registry_holder_t holder;
    return holder.registry;
}

void CThreadStatesCollection::Register(const boost::shared_ptr<CThreadState>& state) {
    std::unique_lock lock(m_lock);
    m_states[state->GetThreadId()] = state;
}

void CThreadStatesCollection::Unregister(const boost::shared_ptr<CThreadState>& state) {
    std::unique_lock lock(m_lock);
    m_states.erase(state->GetThreadId());
}

boost::shared_ptr<CThreadState> CThreadStatesCollection::GetCurrentThreadState() const {
    const uint64_t id = util::GetCurrentThreadId();
    std::shared_lock lock(m_lock);
    const auto found = m_states.find(id);
    return found == m_states.end() ? boost::shared_ptr<CThreadState>() : found->second;
}

CThreadStatesCollection::states_t CThreadStatesCollection::Snapshot() const {
    std::shared_lock lock(m_lock);
    return m_states;
}

void CThreadStatesCollection::Dump() const {
    // The copied pointers keep a state alive even if its thread unregisters during the loop.
    for (const auto& [id, state] : Snapshot())
        state->Log();
}

void CThreadStatesCollection::DumpToFile() const {
    std::string path;
    states_t states;
    {
        // Path and map are copied under one lock, so they belong to the same moment.
        std::shared_lock lock(m_lock);
        path = m_traceFile;
        states = m_states;
    }
    if (path.empty() || !util::fs_exists(path)) return;
    const boost::shared_ptr<posix::posix_file_t> file = posix::posix_file_t::OpenFile4ReadWrite(path);
    // Drops the previous dump, whose tail would otherwise remain after a shorter one.
    file->SetSize(0);
    for (const auto& [id, state] : states)
        state->WriteTo(file);
}

void CThreadStatesCollection::SetTraceFile(const std::string& path) {
    std::unique_lock lock(m_lock);
    m_traceFile = path.empty() ? std::string() : path + ".trace";
}

std::string CThreadStatesCollection::GetTraceFile() const {
    std::shared_lock lock(m_lock);
    return m_traceFile;
}

void InstallThreadStateRegistry() noexcept {
    try {
        CThreadStatesCollection::Instance();  // made before any hook can lead to it
    } catch (...) {
        return;  // without memory for the registry, threads simply go unregistered
    }
    synch::SetThreadScopeOpener(&OpenThreadStateScope);
    logging::SetThreadFunctionStackProvider(&CurrentThreadFunctionStack);
}

}  // namespace monitoring
