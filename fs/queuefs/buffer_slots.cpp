/*
 * Keeps the process-wide map from queue file names to their queues. Create builds a device and
 * passes it to Insert, which claims the name; Get hands out a copy of the slot, so a stream uses
 * its device without the registry's lock. Remove and Clear move entries out of the map and let
 * them be destroyed once the lock is released.
 */
#include "fs/queuefs/buffer_slots.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/guid/guid.h"
#include "threads/synch/completion_port.h"

namespace fslib::queuefs {

boost::shared_ptr<buffers::CBufferQueueDev> CBufferSlots::Create(const std::string& name, uint64_t size) {
    // Made before the lock is taken. If Insert then finds the name in use, its exception passes
    // through and this pointer to the new device is dropped.
    const auto device =
        buffers::CBufferQueueDev::Create(boost::make_shared<synch::completion_port_t>(), kCapacity);
    Insert(name, device, size);
    return device;
}

void CBufferSlots::Insert(const std::string& name, const boost::shared_ptr<buffers::CBufferQueueDev>& device,
                          uint64_t size) {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    // emplace leaves an existing entry untouched and reports false, so the check and the insertion
    // are one step under the lock.
    if (!m_slots.emplace(name, SBufferSlot{device, size}).second)
        throw exc::runtime_exc_t("Buffer slot already exists: [%1].", name);
}

SBufferSlot CBufferSlots::Get(const std::string& name) const {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    const auto it = m_slots.find(name);
    if (it == m_slots.end()) throw exc::runtime_exc_t("Buffer slot does not exist: [%1].", name);
    return it->second;
}

bool CBufferSlots::Exists(const std::string& name) const {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    return m_slots.count(name) != 0;
}

void CBufferSlots::Remove(const std::string& name) {
    SBufferSlot removed;  // goes after the lock: it may hold the device's last reference
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    const auto it = m_slots.find(name);
    if (it == m_slots.end()) return;
    removed = std::move(it->second);
    m_slots.erase(it);
}

void CBufferSlots::Clear() {
    std::map<std::string, SBufferSlot> removed;  // goes after the lock, as in Remove
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    removed.swap(m_slots);
}

std::string CBufferSlots::MakeUniqueName(const std::string& prefix) const {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    for (;;) {
        std::string name = prefix + "_" + guid::guid_t::Create().ToString();
        // The name is known to be free only while the lock is held; a caller owns it once Create
        // or Insert has succeeded.
        if (m_slots.count(name) == 0) return name;
    }
}

CBufferSlots& GetBufferSlots() {
    static CBufferSlots slots;
    return slots;
}

}  // namespace fslib::queuefs
