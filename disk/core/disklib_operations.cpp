/*
 * Forwards each open or query to a list of sinks, which Add and Remove edit under m_lock. The five
 * forwarding methods share one shape: take a copy through Snapshot, walk it without the lock,
 * return at the first sink that answers, and otherwise give a null disk or false. Because no sink
 * is called with m_lock held, a sink may itself call Add, Remove or another walk here; such a
 * change shows only in walks that begin later.
 */
#include "disk/core/disklib_operations.h"

#include <algorithm>

namespace disklib {

// Null is dropped here, so the walks can dereference every entry unchecked. Duplicates are kept:
// after adding one sink twice, GetCount gives 2, the sink may be asked twice in a walk, and one
// Remove leaves 1.
void CAggregatedDiskLibOperations::Add(const ptr_t& sink) {
    if (!sink) return;
    std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    m_sinks.push_back(sink);
}

void CAggregatedDiskLibOperations::Remove(const ptr_t& sink) {
    // Must stay declared before the lock: locals are destroyed in reverse order, so a sink whose
    // last reference this is runs its destructor with m_lock already free.
    ptr_t removed;  // released after the lock
    std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    const auto it = std::find_if(m_sinks.begin(), m_sinks.end(),
                                 [&](const ptr_t& entry) { return entry.get() == sink.get(); });
    if (it == m_sinks.end()) return;
    removed = *it;
    m_sinks.erase(it);
}

bool CAggregatedDiskLibOperations::IsEmpty() const {
    std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    return m_sinks.empty();
}

size_t CAggregatedDiskLibOperations::GetCount() const {
    std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    return m_sinks.size();
}

// The returned vector is built before the guard unlocks. Its shared pointers keep each sink alive
// until the walk ends, even if Remove drops the list's own reference meanwhile.
std::vector<IDiskLibOperations::ptr_t> CAggregatedDiskLibOperations::Snapshot() const {
    std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    return m_sinks;
}

io::disk::disk_t::ptr_t CAggregatedDiskLibOperations::OpenDiskWith(const sink_value_ptr_t& first,
                                                                   const sink_value_ptr_t& second,
                                                                   const open_context_ptr_t& context) {
    for (const ptr_t& sink : Snapshot()) {
        if (io::disk::disk_t::ptr_t disk = sink->OpenDiskWith(first, second, context)) return disk;
    }
    return {};
}

io::disk::disk_t::ptr_t CAggregatedDiskLibOperations::OpenDisk(const std::string& path, bool readOnly,
                                                               const open_context_ptr_t& context) {
    for (const ptr_t& sink : Snapshot()) {
        if (io::disk::disk_t::ptr_t disk = sink->OpenDisk(path, readOnly, context)) return disk;
    }
    return {};
}

io::disk::disk_t::ptr_t CAggregatedDiskLibOperations::OpenDiskByType(const std::string& typeName,
                                                                     const xmlpp::CXmlNode& element,
                                                                     bool readOnly,
                                                                     const open_context_ptr_t& context) {
    for (const ptr_t& sink : Snapshot()) {
        if (io::disk::disk_t::ptr_t disk = sink->OpenDiskByType(typeName, element, readOnly, context))
            return disk;
    }
    return {};
}

bool CAggregatedDiskLibOperations::IsHandled(const sink_value_ptr_t& value) {
    for (const ptr_t& sink : Snapshot()) {
        if (sink->IsHandled(value)) return true;
    }
    return false;
}

bool CAggregatedDiskLibOperations::IsDiskPath(const std::string& path) {
    for (const ptr_t& sink : Snapshot()) {
        if (sink->IsDiskPath(path)) return true;
    }
    return false;
}

}  // namespace disklib
