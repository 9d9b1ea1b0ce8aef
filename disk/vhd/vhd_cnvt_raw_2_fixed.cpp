/*
 * Presents a raw disk image as a fixed VHD without copying it: offsets below the raw size go to
 * the underlying file, and the footer that follows is served from memory. The constructor checks
 * the raw size and builds the footer once. Reads and writes then split a request at the same
 * border, so one call may touch both parts. Footer writes change only the copy in memory, which is
 * lost with the object.
 */
#include "disk/vhd/vhd_cnvt_raw_2_fixed.h"

#include <algorithm>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/guid/guid.h"
#include "disk/vhd/vhd_footer.h"
#include "disk/vhd/vhd_geometry.h"

namespace disklib::vhd::consolidation {

vhd_cnvt_raw_2_fixed_t::vhd_cnvt_raw_2_fixed_t(filesys::filesys_object_ptr_t raw) : m_raw(std::move(raw)) {
    try {
        if (!m_raw) throw exc::runtime_exc_t("no raw image was given");
        // The size is taken once and fixes where the footer begins, so the raw file must keep its
        // length while this object is in use.
        m_rawSize = m_raw->GetSize();
        if (m_rawSize == 0 || m_rawSize > kMaxRawSize || m_rawSize % 512 != 0)
            throw exc::runtime_exc_t("invalid VHD size = %1", m_rawSize);
        // The footer gets a newly created identifier, so two objects over the same raw file do not
        // present identical footers.
        const auto footer = detail::vhd_footer_t::CreateFixed(m_rawSize, detail::CalcGeometry(m_rawSize),
                                                              guid::guid_t::Create(), 0);
        footer->Serialize(m_footer.data());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("call [vhd_cnvt_raw_2_fixed_t::vhd_cnvt_raw_2_fixed_t]: error: %1",
                              std::string(e.what()), e);
    }
}

uint32_t vhd_cnvt_raw_2_fixed_t::DoRead(uint64_t offset, void* buffer, uint32_t length) {
    try {
        // An offset at or past the end throws even for a zero length, while a request that starts
        // inside and runs past the end is cut short.
        if (offset >= m_rawSize + kFooterSize) throw exc::runtime_exc_t("invalid offset: %1", offset);
        if (length == 0) return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        if (offset >= m_rawSize) {
            const uint64_t at = offset - m_rawSize;
            const uint64_t n = std::min<uint64_t>(length, kFooterSize - at);
            std::memcpy(out, m_footer.data() + at, n);
            return static_cast<uint32_t>(n);
        }
        // With a raw size of 1024, a read of 2048 bytes at 512 takes 512 from the file, then the
        // whole footer, and returns the sum of the two.
        const auto part = static_cast<uint32_t>(std::min<uint64_t>(length, m_rawSize - offset));
        const uint32_t count = m_raw->DoRead(offset, out, part);
        // A short raw read is an error, so a count below the requested length means that the end
        // of the footer was reached.
        if (count != part)
            throw exc::runtime_exc_t("can't read from \"%1\": offset %2, size =  %3", ToString(), offset,
                                     part);
        // The tail is 0 when the request ends within the raw data, and the copy then does nothing.
        const uint64_t tail = std::min<uint64_t>(length - part, kFooterSize);
        std::memcpy(out + part, m_footer.data(), tail);
        return static_cast<uint32_t>(part + tail);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("call [vhd_cnvt_raw_2_fixed_t::read]: error: %1", std::string(e.what()), e);
    }
}

uint32_t vhd_cnvt_raw_2_fixed_t::DoWrite(uint64_t offset, const void* data, uint32_t length) {
    try {
        if (offset >= m_rawSize + kFooterSize) throw exc::runtime_exc_t("invalid offset: %1", offset);
        if (length == 0) return 0;
        const auto* in = static_cast<const uint8_t*>(data);
        if (offset >= m_rawSize) {
            const uint64_t at = offset - m_rawSize;
            const uint64_t n = std::min<uint64_t>(length, kFooterSize - at);
            // The bytes are kept as given and returned by later reads.
            std::memcpy(m_footer.data() + at, in, n);
            return static_cast<uint32_t>(n);
        }
        const auto part = static_cast<uint32_t>(std::min<uint64_t>(length, m_rawSize - offset));
        // The raw part goes first: if it fails, the footer in memory is still unchanged.
        const uint32_t count = m_raw->DoWrite(offset, in, part);
        if (count != part)
            throw exc::runtime_exc_t("can't write to \"%1\": offset %2, size =  %3", ToString(), offset,
                                     part);
        const uint64_t tail = std::min<uint64_t>(length - part, kFooterSize);
        std::memcpy(m_footer.data(), in + part, tail);
        return static_cast<uint32_t>(part + tail);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("call [vhd_cnvt_raw_2_fixed_t::write]: error: %1", std::string(e.what()), e);
    }
}

void vhd_cnvt_raw_2_fixed_t::DoResize(uint64_t) {
    throw exc::runtime_exc_t("call [vhd_cnvt_raw_2_fixed_t::resize] is not implemented.");
}

}  // namespace disklib::vhd::consolidation
