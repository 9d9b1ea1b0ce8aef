/*
 * Writes the moniker of a VHDX reader or writer to a stream and rebuilds the token from it, adding
 * context to failures on either side.
 */
#include "disk/vhdx/detail/vhdx_token.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "disk/vhdx/detail/length_prefixed.h"

namespace disklib::vhdx {

std::string GetVhdxTypeName() {
    return "vhdx";
}

namespace detail {

void CVhdxToken::Serialize(io::io_dev_redirector_t& stream) const {
    try {
        WriteLengthPrefixed(stream, m_moniker);
    } catch (const std::exception& e) {
        // The moniker is known here and goes into the message; when reading fails there is none to
        // name.
        exc::RethrowWithTrace("Failed to serialize moniker of VHDX reader/writer. VHDX path: '%1'.",
                              m_moniker, e);
    }
}

boost::shared_ptr<CVhdxToken> CVhdxToken::Deserialize(io::io_dev_redirector_t& stream) {
    try {
        return boost::make_shared<CVhdxToken>(ReadLengthPrefixed(stream, 65536));
    } catch (const std::exception& e) {
        // Nothing is returned after this call, so it has to leave by throwing.
        exc::RethrowWithTrace("Failed to de-serialize moniker of VHDX reader/writer.", e);
    }
}

}  // namespace detail
}  // namespace disklib::vhdx
