/*
 * Keeps the process-wide table from names to in-memory files, handing out shared pointers so that
 * a file can outlive its slot. The table's lock covers only the map; the bytes have a lock of
 * their own in each file.
 */
#include "fs/memfs/memory_slots.h"

#include <boost/make_shared.hpp>
#include <mutex>

#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/guid/guid.h"

namespace fslib::memfs {

bool CMemorySlots::Exists(const std::string& name) const {
    const std::shared_lock lock(m_lock);
    return m_slots.count(name) != 0;
}

memory_file_ptr_t CMemorySlots::Get(const std::string& name) const {
    const std::shared_lock lock(m_lock);
    const auto it = m_slots.find(name);
    if (it == m_slots.end()) throw exc::runtime_exc_t("Memory slot does not exist: [%1].", name);
    return it->second;
}

memory_file_ptr_t CMemorySlots::Create(const std::string& name) {
    // Allocated before the lock is taken, so other threads do not wait for it.
    const auto file = boost::make_shared<SMemoryFile>();
    const std::unique_lock lock(m_lock);
    m_slots[name] = file;
    return file;
}

void CMemorySlots::Remove(const std::string& name) {
    const std::unique_lock lock(m_lock);
    m_slots.erase(name);
}

void CMemorySlots::Rename(const std::string& from, const std::string& to) {
    try {
        const std::unique_lock lock(m_lock);
        const auto it = m_slots.find(from);
        if (it == m_slots.end()) throw exc::COrselInternalError("Memory slot does not exist: [{}]", from);
        // Inserting first means an occupied target fails with the table unchanged; renaming a name
        // to itself fails here too.
        if (!m_slots.emplace(to, it->second).second)
            throw exc::COrselInternalError("Memory slot already occupied: [{}]", to);
        // Erases by key because the insertion may have rehashed the map and invalidated the
        // iterator.
        m_slots.erase(from);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to rename memfs slot from [{}] to [{}]", from, to, e);
    }
}

void CMemorySlots::Clear() {
    const std::unique_lock lock(m_lock);
    m_slots.clear();
}

// The lock ends on return, so another thread could bind the name before the caller does.
std::string CMemorySlots::MakeUniqueName(const std::string& prefix) const {
    const std::shared_lock lock(m_lock);
    for (;;) {
        std::string name = prefix + "_" + guid::guid_t::Create().ToString();
        if (m_slots.count(name) == 0) return name;
    }
}

CMemorySlots& GetMemorySlots() {
    // Built on the first call; the language makes this initialisation happen once even with
    // several threads.
    static CMemorySlots slots;
    return slots;
}

}  // namespace fslib::memfs
