#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "io/buffers/buffer_queue_dev.h"
#include "threads/synch/stack_lock.h"

namespace fslib::queuefs {

// One queue file: the queue that carries its bytes, and the size its read streams report.
struct SBufferSlot {
    boost::shared_ptr<buffers::CBufferQueueDev> device;
    uint64_t size = 0;
};

// The queue files of the process by name. The registry holds one reference to each queue and every
// open stream another, so removing a slot never disturbs open streams.
//
// Any thread: m_mutex guards the map and is held by one operation at a time, never while a queue
// waits.
class CBufferSlots {
public:
    static constexpr size_t kCapacity = 8;

    // A new queue of kCapacity buffers on a completion port of its own, inserted as below. Each file
    // has its own port, so a failure that ends one file's waits leaves the other files alone.
    boost::shared_ptr<buffers::CBufferQueueDev> Create(const std::string& name, uint64_t size);
    // "Buffer slot already exists: [<name>]." when the name is taken; the slot stays as it was.
    void Insert(const std::string& name, const boost::shared_ptr<buffers::CBufferQueueDev>& device,
                uint64_t size);
    // "Buffer slot does not exist: [<name>]." when absent.
    SBufferSlot Get(const std::string& name) const;
    bool Exists(const std::string& name) const;
    // An absent name is no error.
    void Remove(const std::string& name);
    void Clear();
    // prefix + "_" + a fresh braced GUID that no slot has; reserves nothing.
    std::string MakeUniqueName(const std::string& prefix) const;

private:
    mutable synch::stack_mutex_t m_mutex{"buffer slots"};
    std::map<std::string, SBufferSlot> m_slots;  // guarded by m_mutex
};

// The registry of the process, made on first use.
CBufferSlots& GetBufferSlots();

}  // namespace fslib::queuefs
