/*
 * Gives tests a way to write an option set's private members: a static function named after a
 * member sets that member, switching a flag on or storing a buffer size.
 */
#pragma once

// Sets the private members of an option set in tests (the class names this struct as its test
// access).

#include <cstdint>

#include "options/agent/agent_options.h"

struct CAgentOptionsTestAccess {
// Key serves as both the function's name and the member's, so an entry compiles only if it spells
// the member exactly. The setters can only switch a flag on.
#define ZU_PERF_SETTER(Key)                   \
    static void Key(CAgentOptions& options) { \
        options.Key = true;                   \
    }
    ZU_PERF_SETTER(CollectFileStat)
    ZU_PERF_SETTER(CollectRestoreStat)
    ZU_PERF_SETTER(CollectTapeStat)
    ZU_PERF_SETTER(CollectIoAsyncStat)
    ZU_PERF_SETTER(CollectBackupStat)
    ZU_PERF_SETTER(CollectWanEvents)
    ZU_PERF_SETTER(CollectSocketEvents)
    ZU_PERF_SETTER(CollectDDBoostStat)
    ZU_PERF_SETTER(CollectCloudEvents)
    ZU_PERF_SETTER(CollectLatencyThrottlingPerfData)
    ZU_PERF_SETTER(CollectNfsStat)
    ZU_PERF_SETTER(CollectNasBackupStat)
    ZU_PERF_SETTER(CollectMsgChannelStat)
    ZU_PERF_SETTER(CollectStoreOnceStat)
    ZU_PERF_SETTER(CollectIsilonStat)
    ZU_PERF_SETTER(CollectNdmpStat)
    ZU_PERF_SETTER(FbCollectPerfData)
#undef ZU_PERF_SETTER
    static void PerfBufSize(CAgentOptions& options, uint32_t size) {
        options.PerfBufSize = size;
    }
};
