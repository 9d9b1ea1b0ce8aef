/*
 * Copies the plug-in's error records into host-owned values and releases the originals through the
 * plug-in's own export.
 */
#include "tests/host/err_record.h"

#include <utility>

namespace testhost {
namespace {

// Never handed to the host's release function; only its address is compared.
ZuErrInfo g_marker{};

}  // namespace

std::ostream& operator<<(std::ostream& out, const err_info_t& record) {
    return out << "{code " << record.code << ", \"" << record.message << "\", reserved " << record.reserved
               << "}";
}

call_error_t::call_error_t(const std::string& exportName, err_info_t record)
    : std::runtime_error(exportName + ": " + record.message), m_record(std::move(record)) {}

err_slot_t::~err_slot_t() {
    Take();
}

void err_slot_t::PlantMarker() {
    // Releases a record still held, which overwriting the pointer would leak.
    Take();
    m_record = &g_marker;
}

bool err_slot_t::HoldsMarker() const {
    return m_record == &g_marker;
}

std::optional<err_info_t> err_slot_t::Take() {
    if (m_record == nullptr || m_record == &g_marker) return std::nullopt;
    // Copied before the release, since the message pointer belongs to the record. A null message
    // becomes empty text.
    err_info_t copy{m_record->code, m_record->message ? m_record->message : "", m_record->reserved};
    if (m_exports.ZuReleaseErrInfo) m_exports.ZuReleaseErrInfo(m_record);
    m_record = nullptr;
    return copy;
}

}  // namespace testhost
