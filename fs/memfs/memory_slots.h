#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <unordered_map>

#include "core/cnt/array.h"
#include "threads/synch/stack_lock.h"

namespace fslib::memfs {

// The bytes of one in-memory file with the lock that every stream and item on it takes for each
// access: a reader may run while a writer on another thread grows the array.
struct SMemoryFile {
    synch::stack_shared_mutex_t lock{"in-memory file"};
    cnt::array_t<char> bytes;  // guarded by lock
};
using memory_file_ptr_t = boost::shared_ptr<SMemoryFile>;

// The in-memory files of the process by name. A file lives as long as a slot, stream or item holds
// it, so replacing or removing a slot leaves open streams working on the bytes they hold.
//
// Any thread: m_lock is shared for lookups and exclusive for changes, and held only inside these
// operations, never while bytes are copied.
class CMemorySlots {
public:
    bool Exists(const std::string& name) const;
    // "Memory slot does not exist: [<name>]." when unbound.
    memory_file_ptr_t Get(const std::string& name) const;
    // A new empty file bound to the name, replacing any file bound before.
    memory_file_ptr_t Create(const std::string& name);
    // An unbound name is no error.
    void Remove(const std::string& name);
    // Binds the file of from to to and unbinds from; an unbound from or a bound to changes nothing
    // and fails (exc::COrselInternalError inside "Failed to rename memfs slot from [..] to [..]").
    void Rename(const std::string& from, const std::string& to);
    void Clear();
    // prefix + "_" + a fresh braced GUID that no slot has; reserves nothing.
    std::string MakeUniqueName(const std::string& prefix) const;

private:
    mutable synch::stack_shared_mutex_t m_lock{"in-memory files"};
    std::unordered_map<std::string, memory_file_ptr_t> m_slots;  // guarded by m_lock
};

CMemorySlots& GetMemorySlots();

}  // namespace fslib::memfs
