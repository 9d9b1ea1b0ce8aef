#include "io/devices/io_dev_pool.h"

#include <boost/thread/lock_guard.hpp>

#include "core/exc/runtime_exc.h"

namespace io {

io_dev_pool_t::io_dev_pool_t(const context_ptr_t& context, const cnt::CFlags& flags)
    : m_context(context), m_flags(flags) {}

std::string io_dev_pool_t::KindToString(int32_t kind) {
    switch (kind) {
        case enTransport:
            return "transport";
        case enTrafficControl:
            return "traffic control";
        default:
            return "unknown";
    }
}

void io_dev_pool_t::AddDevice(const guid::guid_t& id, const dev_ptr_t& device, int32_t kind) {
    lock_t lock(m_lock);
    m_entries.insert_or_assign(id, entry_t{kind, device});
}

io_dev_pool_t::dev_ptr_t io_dev_pool_t::FindDevice(int32_t kind) const {
    lock_t lock(m_lock);
    for (const auto& [id, entry] : m_entries)
        if (entry.kind == kind) return entry.device;
    return dev_ptr_t();
}

size_t io_dev_pool_t::CountDevices(int32_t kind) const {
    lock_t lock(m_lock);
    size_t count = 0;
    for (const auto& [id, entry] : m_entries)
        if (entry.kind == kind) ++count;
    return count;
}

void io_dev_pool_t::GetDevices(std::vector<dev_ptr_t>& out, int32_t kind) const {
    lock_t lock(m_lock);
    for (const auto& [id, entry] : m_entries)
        if (entry.kind == kind) out.push_back(entry.device);
}

void io_dev_pool_t::GetIds(std::vector<guid::guid_t>& out, int32_t kind) const {
    lock_t lock(m_lock);
    for (const auto& [id, entry] : m_entries)
        if (entry.kind == kind) out.push_back(id);
}

bool io_dev_pool_t::ContainsAll(const std::set<guid::guid_t>& ids) const {
    lock_t lock(m_lock);
    for (const auto& id : ids)
        if (m_entries.count(id) == 0) return false;
    return true;
}

void io_dev_pool_t::RemoveTrafficControlDevice() {
    lock_t lock(m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->second.kind == enTrafficControl) {
            m_entries.erase(it);
            return;
        }
    }
}

void io_dev_pool_t::Clear() {
    lock_t lock(m_lock);
    m_entries.clear();
}

boost::shared_ptr<io_dev_pool_t> io_dev_pool_t::CreateSubPool(const std::set<guid::guid_t>& ids) const {
    lock_t lock(m_lock);
    boost::shared_ptr<io_dev_pool_t> pool(new io_dev_pool_t(m_context, m_flags));
    for (const auto& id : ids) {
        const auto it = m_entries.find(id);
        if (it == m_entries.end())
            throw exc::runtime_exc_t("TCP connections pool does not contain connection with ID '%1'.",
                                     id.ToString());
        pool->AddDevice(id, it->second.device, it->second.kind);
    }
    return pool;
}

}  // namespace io
