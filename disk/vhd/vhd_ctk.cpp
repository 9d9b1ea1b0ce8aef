/*
 * Builds the list of change-tracking file references in the order of the parameters, leaving out
 * null entries and parsing each generation id from text.
 */
#include "disk/vhd/vhd_ctk.h"

namespace disklib::vhd::detail {

ctk::detail::ctp_file_refs_t MakeCtpFileRefs(const ctk::spec::CVhdFileCtkParams& params) {
    ctk::detail::ctp_file_refs_t refs;
    for (const auto& file : params.GetCtpFiles()) {
        if (!file) continue;
        refs.push_back(
            {file->GetFile(), guid::guid_t::Parse(file->GetGenerationId()), file->GetCurrentChangesIndex()});
    }
    return refs;
}

}  // namespace disklib::vhd::detail
