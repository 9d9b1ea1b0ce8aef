#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "io/devices/area_dev_token.h"

namespace disklib::vhd::consolidation {

// "consolidatedVhd://" (any letter case) followed by a VHD's path: the folder that holds the chain
// and the file name within it. An immutable value.
class consolidated_vhd_path_t {
public:
    using ptr_t = boost::shared_ptr<consolidated_vhd_path_t>;
    static constexpr wchar_t kPrefix[] = L"consolidatedVhd://";

    // Empty when the path does not begin with the prefix.
    static ptr_t Parse(const std::wstring& path);

    const std::wstring& GetFolder() const { return m_folder; }
    const std::wstring& GetFileName() const { return m_fileName; }

private:
    std::wstring m_folder;
    std::wstring m_fileName;
};

// The area-device token of a consolidated VHD: its path, written as a 32-bit length and the bytes.
class CConsolidatedVhdToken : public io::area::IAreaDevToken {
public:
    // A moniker is a path; a stream that claims more is refused before anything is allocated.
    static constexpr uint32_t kMaxMonikerLength = 65536;

    explicit CConsolidatedVhdToken(std::string moniker) : m_moniker(std::move(moniker)) {}

    static std::string GetTypeName() { return "consolidatedVhd"; }
    std::string GetType() const override { return GetTypeName(); }
    std::string GetMoniker() const override { return m_moniker; }
    void Serialize(io::binary_stream_tt& stream) const override;
    static boost::shared_ptr<CConsolidatedVhdToken> Deserialize(io::binary_stream_tt& stream);

private:
    std::string m_moniker;
};

}  // namespace disklib::vhd::consolidation
