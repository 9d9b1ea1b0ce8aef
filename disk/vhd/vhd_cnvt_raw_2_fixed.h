#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "fs/filesys/filesys_object.h"

namespace disklib::vhd::consolidation {

// A raw disk image shown as a fixed VHD: the image's bytes followed by a 512-byte footer that lives
// only in memory, so writes into the footer area never reach the image and the image is never
// extended. No lock: the VHD disk that reads through it orders the calls.
class vhd_cnvt_raw_2_fixed_t : public filesys::filesys_object_t {
public:
    static constexpr uint64_t kFooterSize = 512;
    static constexpr uint64_t kMaxRawSize = 2199023255552;

    // The raw size must be a whole number of sectors from 512 bytes to 2 TiB.
    explicit vhd_cnvt_raw_2_fixed_t(filesys::filesys_object_ptr_t raw);

    uint64_t DoGetSize() override { return m_rawSize + kFooterSize; }
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override;
    uint32_t DoWrite(uint64_t offset, const void* data, uint32_t length) override;
    bool DoClose() override { return m_raw->DoClose(); }
    std::string ToString() const override { return m_raw->ToString(); }
    void DoResize(uint64_t newSize) override;
    void DoFlush() override { m_raw->Flush(); }

    const std::array<uint8_t, kFooterSize>& GetFooter() const { return m_footer; }

private:
    filesys::filesys_object_ptr_t m_raw;
    std::array<uint8_t, kFooterSize> m_footer{};
    uint64_t m_rawSize = 0;
};

}  // namespace disklib::vhd::consolidation
