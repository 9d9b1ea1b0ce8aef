#include "appliances/ddboost/file/dsp_checker.h"

#include <cstring>

#include "appliances/ddboost/dll/ddboost_dll_api.h"
#include "appliances/ddboost/errors/ddboost_exc.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "appliances/ddboost/options/ddboost_options.h"
#include "core/format/format_message.h"
#include "core/text/size_text.h"

namespace ddboost {

namespace {

constexpr uint32_t kDspCreationLogLevel = 4;
// The write statistics record: six 64-bit counts, the bytes sent over the network last.
constexpr size_t kWriteStatsCounts = 6;
constexpr size_t kNetworkBytesIndex = 5;

}  // namespace

CDspChecker::CDspChecker(boost::shared_ptr<CDDBoostDllApi> api, int32_t descriptor, uint64_t fileSize)
    : m_api(std::move(api)), m_descriptor(descriptor), m_endOffset(fileSize) {
    const boost::shared_ptr<CDDBoostOptions> options = CDDBoostOptions::Instance();
    m_checkStep = static_cast<uint64_t>(options->GetDspCheckFreqGb()) << 30;
    if (options->GetLogLevel() == kDspCreationLogLevel)
        logging::ddboost_section.Info(FormatMessage("Creating DSP checker. FileSize: '%1'.", fileSize));
}

void CDspChecker::OnWrite(uint64_t offset, uint64_t size) {
    Check(offset);
    if (m_active) m_written += size;
    // A sum past 2^64 cannot be an end of data: the end then stays where it was.
    if (offset + size >= offset && offset + size > m_endOffset) m_endOffset = offset + size;
}

void CDspChecker::Check(uint64_t offset) {
    if (!m_active) return;
    if (offset != m_endOffset) {
        logging::ddboost_section.Info("Detected DSP disabled.");
        m_active = false;
        return;
    }
    if (m_written - m_lastCheck <= m_checkStep) return;
    const uint64_t network = GetNetworkBytes();
    logging::ddboost_section.Info(FormatMessage("Checking DSP. Transferred %1 out of %2.",
                                                FormatSize(network, size_units_t::kb),
                                                FormatSize(m_written, size_units_t::kb)));
    if (network >= m_written) {
        logging::ddboost_section.Info(
            FormatMessage("Detected DSP disabled. Transferred '%1'('%2').", network, m_written));
        m_active = false;
    }
    m_lastCheck = m_written;
}

uint64_t CDspChecker::GetNetworkBytes() const {
    uint64_t counts[kWriteStatsCounts] = {};
    const int32_t result = m_api->ddp_get_active_write_stats(m_descriptor, counts);
    if (result != 0) {
        logging::ddboost_section.Error(FormatMessage(
            "Failed to get write statistics. Error: [%1], Code: [%2]", GetErrorText(result), result));
        return 0;
    }
    return counts[kNetworkBytesIndex];
}

}  // namespace ddboost
