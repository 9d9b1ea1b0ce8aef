/*
 * Turns the combined capabilities, the server's limits and the library options into the settings
 * for data sessions to one store. Make settles the bandwidth mode first, because that choice
 * selects the bounds of the write buffer; the limits and payload switches do not depend on it.
 * What Make does not set keeps its default, and ToString renders the result as one line.
 */
#include "appliances/storeonce/data_session_settings.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "appliances/storeonce/store_once_lib_ctx.h"
#include "core/format/format_message.h"
#include "core/text/number_text.h"
#include "core/util/checked_cast.h"

namespace storeonce {

namespace {

// Each dedupe mode has its own capability byte, and any nonzero value means yes. A mode other than
// 0, 1 or 2 answers no, so a low-bandwidth request then ends in High.
bool LowBandwidthAnswer(const SCombinedCapabilities& capabilities, int32_t dedupMode) {
    switch (dedupMode) {
        case 1:
            return capabilities.lowBandwidthMode1 != 0;
        case 2:
            return capabilities.lowBandwidthMode2 != 0;
        case 0:
            return capabilities.lowBandwidthMode0 != 0;
        default:
            return false;
    }
}

// Options hold signed sizes; a negative one counts as 0 before the appliance's bounds apply.
uint32_t OptionSize(int32_t value) {
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}

}  // namespace

boost::shared_ptr<CDataSessionSettings> CDataSessionSettings::Make(const SCombinedCapabilities& capabilities,
                                                                   uint32_t storeMode, int32_t dedupMode,
                                                                   const SServerProperties& server,
                                                                   bool lowBandwidth) {
    auto settings = boost::make_shared<CDataSessionSettings>();
    const bool answer = LowBandwidthAnswer(capabilities, dedupMode);
    // Store mode 0 forces High whatever the caller asks. Otherwise a request defers to the
    // capability byte, so mode 3 without that capability gives High. With no request, modes 1 and
    // 3 give Low without consulting the capabilities.
    if (storeMode == 0)
        settings->m_lowBandwidthMode = false;
    else if (lowBandwidth)
        settings->m_lowBandwidthMode = answer;
    else
        settings->m_lowBandwidthMode = storeMode == 1 || storeMode == 3;

    const auto ctx = CStoreOnceLibCtx::Instance();
    const auto options = ctx->GetOptions();
    // Needs the mode decided above. With an option of 5000 and low bounds of 100 to 200, the write
    // buffer becomes 200.
    const uint32_t lower =
        settings->m_lowBandwidthMode ? capabilities.lowBufferMinimum : capabilities.highBufferMinimum;
    const uint32_t upper =
        settings->m_lowBandwidthMode ? capabilities.lowBufferMaximum : capabilities.highBufferMaximum;
    // Lowered to the maximum first, then raised to the minimum: with inverted bounds the
    // minimum wins for writes, and reads (raised first) end at the maximum.
    settings->m_writeBufferSize =
        std::max(std::min(OptionSize(options->GetWriteDataBufferSize()), upper), lower);
    settings->m_readBufferSize =
        std::min(std::max(OptionSize(options->GetReadDataBufferSize()), capabilities.highBufferMinimum),
                 capabilities.highBufferMaximum);
    // 4294967295 still fits; one more throws, and no settings object is returned.
    settings->m_maximumOpenParents =
        util::checked_cast<uint32_t, uint64_t>(server.maximumOpenParentsPerSession);
    settings->m_maximumOverlappedReads = server.maximumOverlappedReadRequestsInFlight;
    // Only the exact value 1 disables a payload option; 0 or 2 leaves it on.
    settings->m_checksumsDisabled = ctx->GetPayloadChecksumsDisabled() == 1;
    settings->m_compressionDisabled = ctx->GetBodyPayloadCompressionDisabled() == 1;
    return settings;
}

std::string CDataSessionSettings::ToString() const {
    // The values are matched by position, so their order must follow the placeholder numbers:
    // compression is %7 and checksums %8.
    return FormatPlaceholders(
        "Mode: %1, ReadBuff: %2, WriteBuff: %3, Threads: %4, MaxOpenParents: %5, "
        "MaximumOverlappedReadRequestsInFlight: %6, CompressionDisabled: %7, ChecksumsDisabled: %8",
        {m_lowBandwidthMode ? "Low" : "High", std::to_string(m_readBufferSize),
         std::to_string(m_writeBufferSize), std::to_string(m_threads), std::to_string(m_maximumOpenParents),
         std::to_string(m_maximumOverlappedReads), BoolToString(m_compressionDisabled),
         BoolToString(m_checksumsDisabled)});
}

}  // namespace storeonce
