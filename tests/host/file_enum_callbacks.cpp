/*
 * Receives the plug-in's add and remove calls for file enumerators and keeps a log of them for the
 * host to query. The static callbacks find their object through the ctx pointer that the
 * constructor puts into both records. One mutex guards the lists and the planned failures, and the
 * getters return copies, so a caller can look through them while further callbacks arrive.
 */
#include "tests/host/file_enum_callbacks.h"

#include <algorithm>
#include <cstring>

namespace testhost {
namespace {

guid_bytes_t CopyGuid(const uint8_t* pGuid) {
    guid_bytes_t bytes{};
    // A null GUID is recorded as all zeros, so the call still shows up in the log.
    if (pGuid != nullptr) std::memcpy(bytes.data(), pGuid, bytes.size());
    return bytes;
}

}  // namespace

std::string GuidBytesToText(const guid_bytes_t& bytes) {
    // Text position of each byte: the three numbers are little-endian.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        // kOrder maps text position to byte index: a GUID starting with the bytes 78 56 34 12
        // prints as "12345678-...".
        const uint8_t byte = bytes[kOrder[i]];
        text += kHex[byte >> 4];
        text += kHex[byte & 0xf];
    }
    return text;
}

file_enum_callbacks_t::file_enum_callbacks_t() {
    // The records hold this object's address, so it must stay in place while the plug-in can call
    // back.
    m_addRecord.ctx = this;
    m_addRecord.callback.add = &OnAdd;
    m_removeRecord.ctx = this;
    m_removeRecord.callback.remove = &OnRemove;
}

// The failure is not used up by a call: it applies to each add until it is replaced or cleared
// with nullopt.
void file_enum_callbacks_t::FailAdd(std::optional<host_failure_t> failure) {
    std::lock_guard lock(m_mutex);
    m_addFailure = std::move(failure);
}

void file_enum_callbacks_t::FailRemove(std::optional<host_failure_t> failure) {
    std::lock_guard lock(m_mutex);
    m_removeFailure = std::move(failure);
}

std::vector<file_enum_added_t> file_enum_callbacks_t::Added() const {
    std::lock_guard lock(m_mutex);
    return m_added;
}

ZuFileEnumHandle file_enum_callbacks_t::AcceptedHandle(const std::string& guidText) const {
    std::lock_guard lock(m_mutex);
    // Expects lower-case text without braces, as GuidBytesToText writes it. Refused calls are
    // skipped.
    for (const file_enum_added_t& call : m_added)
        if (!call.refused && GuidBytesToText(call.guid) == guidText) return call.hfe;
    return nullptr;
}

std::vector<guid_bytes_t> file_enum_callbacks_t::Removed() const {
    std::lock_guard lock(m_mutex);
    return m_removed;
}

std::vector<ZuFileEnumHandle> file_enum_callbacks_t::OwnedHandles() const {
    std::lock_guard lock(m_mutex);
    return m_owned;
}

void file_enum_callbacks_t::Forget(ZuFileEnumHandle hfe) {
    std::lock_guard lock(m_mutex);
    m_owned.erase(std::remove(m_owned.begin(), m_owned.end(), hfe), m_owned.end());
}

// Both callers hold m_mutex, which also covers m_messages. The record points into the stored copy
// of the message, so that text has to outlive this call.
ZuErrInfo* file_enum_callbacks_t::MakeRecord(const host_failure_t& failure) {
    m_messages.push_back(failure.message);
    auto* record = new ZuErrInfo{};
    record->code = failure.code;
    record->message = m_messages.back().data();
    return record;
}

void file_enum_callbacks_t::OnAdd(void* ctx, const uint8_t* pGuid, ZuFileEnumHandle hfe,
                                  ZuErrInfo** ppErrInfo) {
    auto& self = *static_cast<file_enum_callbacks_t*>(ctx);
    std::lock_guard lock(self.m_mutex);
    file_enum_added_t call{CopyGuid(pGuid), hfe, false};
    // Without an error slot the failure cannot be reported, so the handle is taken as accepted and
    // owned.
    if (self.m_addFailure && ppErrInfo != nullptr) {
        *ppErrInfo = self.MakeRecord(*self.m_addFailure);
        call.refused = true;
    } else {
        self.m_owned.push_back(hfe);
    }
    self.m_added.push_back(call);
}

void file_enum_callbacks_t::OnRemove(void* ctx, const uint8_t* pGuid, ZuErrInfo** ppErrInfo) {
    auto& self = *static_cast<file_enum_callbacks_t*>(ctx);
    std::lock_guard lock(self.m_mutex);
    // Logged before the failure is considered, so a remove call that is answered with an error is
    // still counted.
    self.m_removed.push_back(CopyGuid(pGuid));
    if (self.m_removeFailure && ppErrInfo != nullptr) *ppErrInfo = self.MakeRecord(*self.m_removeFailure);
}

}  // namespace testhost
