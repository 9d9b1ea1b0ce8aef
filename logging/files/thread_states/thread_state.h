#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "logging/thread_function_stack.h"

namespace posix {
class posix_file_t;
}

namespace monitoring {

// One traced function a thread is inside, with the tick (milliseconds, wrapping modulo 2^32) at
// which it was entered.
struct SFunctionEntry {
    uint32_t startTick = 0;
    std::string name;
};

// What a thread is doing: its role, its id, and the stack of the traced functions it is inside,
// outermost first.
//
// The stack is changed only by the state's own thread (the scope traces); any thread may read it
// to print it. m_stackMutex guards the stack, so a reader never sees it half changed; the owner
// takes it for one append or one removal, so it is almost never contended.
class CThreadState : public logging::IThreadFunctionStack {
public:
    // The calling thread's state.
    explicit CThreadState(const std::string& role);

    const std::string& GetRole() const { return m_role; }
    uint64_t GetThreadId() const { return m_threadId; }

    void PushFunction(const std::string& name) override;
    // Nothing happens on an empty stack.
    void PopFunction() override;
    // True when an entry is more than `seconds` old.
    bool HasFunctionOlderThan(uint32_t seconds) const;
    std::vector<SFunctionEntry> GetFunctions() const;

    // "Thread: <id>. Role: <role>." and one "    Function: <name>. Time: <s> seconds ago." per
    // entry, as information lines of the default section.
    void Log() const;
    // The same as one text with CR LF line ends (and no period after the role), in one write.
    void WriteTo(const boost::shared_ptr<posix::posix_file_t>& file) const;
    std::string GetText() const;

private:
    std::string m_role;
    uint64_t m_threadId;
    mutable std::mutex m_stackMutex;
    std::vector<SFunctionEntry> m_stack;  // guarded by m_stackMutex
};

// The tick counter of the states (synch::GetTickCountMs unless a test installs another);
// nullptr restores it. Install before states are used.
using tick_source_t = uint32_t (*)();
void SetThreadStateTickSource(tick_source_t source) noexcept;

}  // namespace monitoring
