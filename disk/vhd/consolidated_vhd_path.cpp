#include "disk/vhd/consolidated_vhd_path.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "io/devices/binary_stream.h"
#include "os/paths/path_text.h"

namespace disklib::vhd::consolidation {

consolidated_vhd_path_t::ptr_t consolidated_vhd_path_t::Parse(const std::wstring& path) {
    const std::wstring_view prefix(kPrefix);
    if (!StartsWithNoCase(path, prefix)) return {};
    auto parsed = boost::make_shared<consolidated_vhd_path_t>();
    const std::wstring rest = path.substr(prefix.size());
    util::SplitPath(rest, parsed->m_folder, parsed->m_fileName);
    // A file in the root folder keeps its root, or joining the parts would make it relative.
    if (parsed->m_folder.empty() && !rest.empty() && rest.front() == L'/') parsed->m_folder = L"/";
    return parsed;
}

void CConsolidatedVhdToken::Serialize(io::binary_stream_tt& stream) const {
    try {
        stream.WriteString(m_moniker);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize moniker of VHD reader/writer. VHD path: '%1'.", m_moniker,
                              e);
    }
}

boost::shared_ptr<CConsolidatedVhdToken> CConsolidatedVhdToken::Deserialize(io::binary_stream_tt& stream) {
    try {
        uint32_t length = 0;
        stream.ReadExactly(&length, sizeof(length));
        // The length comes from the stream, so it is checked before ReadStringBytes uses it; 65536
        // itself is accepted.
        if (length > kMaxMonikerLength)
            throw exc::runtime_exc_t("The moniker length %1 is over the limit of %2 bytes.", length,
                                     kMaxMonikerLength);
        std::string moniker;
        stream.ReadStringBytes(moniker, length);
        return boost::make_shared<CConsolidatedVhdToken>(std::move(moniker));
    } catch (const std::exception& e) {
        // Unlike in Serialize, the message names no path, since the failure may come before the
        // moniker is read.
        exc::RethrowWithTrace("Failed to de-serialize moniker of VHD reader/writer.", e);
    }
}

}  // namespace disklib::vhd::consolidation
