#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "tests/host/plugin_exports.h"

namespace testhost {

// A copy of a ZuErrInfo the plug-in returned.
struct err_info_t {
    int32_t code = 0;
    std::string message;
    int32_t reserved = 0;
    bool operator==(const err_info_t&) const = default;
};
std::ostream& operator<<(std::ostream& out, const err_info_t& record);

// A failure an export reported through its record; what() is "<export>: <record message>".
class call_error_t : public std::runtime_error {
public:
    call_error_t(const std::string& exportName, err_info_t record);
    const err_info_t& Record() const { return m_record; }

private:
    err_info_t m_record;
};

// The ppErrInfo argument of one call: a record the plug-in stores is released through
// ZuReleaseErrInfo when taken or when the slot goes. A marker may be planted to see whether an
// export touches the slot; the marker is never released.
// Used on one thread.
class err_slot_t {
public:
    explicit err_slot_t(const zu_exports_t& exports) : m_exports(exports) {}
    ~err_slot_t();
    err_slot_t(const err_slot_t&) = delete;
    err_slot_t& operator=(const err_slot_t&) = delete;

    ZuErrInfo** Out() { return &m_record; }
    void PlantMarker();
    bool HoldsMarker() const;
    bool IsEmpty() const { return m_record == nullptr; }
    // The stored record, copied and released; nullopt for an empty slot or the marker.
    std::optional<err_info_t> Take();

private:
    const zu_exports_t& m_exports;
    ZuErrInfo* m_record = nullptr;
};

}  // namespace testhost
