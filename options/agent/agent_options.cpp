#include "options/agent/agent_options.h"

#include <limits>

#include "core/text/encoding.h"
#include "logging/log_section.h"
#include "options/agent/file_layer_options_source.h"
#include "options/agent/mta_idle_time_source.h"
#include "os/paths/fs_functions.h"

namespace {

constexpr int32_t kMaxMtaThreadIdleDays = 24;
constexpr int64_t kMsPerDay = 86400000;

}  // namespace

CAgentOptions& CAgentOptions::Instance() {
    static CAgentOptions instance;
    // The file layer below reads its retry counts from here from now on.
    static const bool fileLayerFed = (options::InstallFileLayerOptionsSource(), true);
    (void)fileLayerFed;
    // And command apartments their maximum idle time.
    static const bool apartmentsFed = (options::InstallMtaIdleTimeSource(), true);
    (void)apartmentsFed;
    return instance;
}

std::string CAgentOptions::GetConfigPath() {
    return "/etc/OrselAgentConfig";
}

int32_t CAgentOptions::GetRepoBusyTimeoutMs() const {
    // 32-bit arithmetic, wrapping rather than overflowing.
    return static_cast<int32_t>(static_cast<uint32_t>(RepoBusyTimeoutSec) * 1000u);
}

int32_t CAgentOptions::GetMtaThreadMaxIdleMs() const {
    const int32_t days = MtaThreadMaxIdleDays;
    if (days > kMaxMtaThreadIdleDays) {
        logging::default_section.Warning(
            FormatMessage("MtaThreadMaxIdleDays cannot be bigger then %1. MtaThreadMaxIdleDays value: %2",
                          kMaxMtaThreadIdleDays, days));
        return static_cast<int32_t>(kMaxMtaThreadIdleDays * kMsPerDay);
    }
    // Below -24 days the product leaves the 32-bit range; keep it at the symmetric bound.
    const int64_t ms = std::max<int64_t>(days, -kMaxMtaThreadIdleDays) * kMsPerDay;
    return static_cast<int32_t>(ms);
}

uint32_t CAgentOptions::GetSharedMemBufferSizeBytes() const {
    return SharedMemBufferSizeKb << 10;
}

uint64_t CAgentOptions::GetReFSFileGrowthSizeBytes() const {
    return ReFSFileGrowthSizeMB << 20;
}

double CAgentOptions::GetThrottlingAsyncSyncPercent() const {
    return ThrottlingAsyncSyncPercent / 100.0;
}

double CAgentOptions::GetThrottlingMaxPercent() const {
    return ThrottlingMaxPercent / 100.0;
}

bool CAgentOptions::IsDataMoverLegacyIOMode() const {
    return DataMoverLegacyIOMode.value_or(false);
}

std::wstring CAgentOptions::GetTempFolderOverride() const {
    return Utf8ToWide(TempFolderOverride);
}

std::wstring CAgentOptions::GetTempDirectory() const {
    return util::GetTempDirectory();
}
