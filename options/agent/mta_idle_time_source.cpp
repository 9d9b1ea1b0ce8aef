/*
 * Registers a callback through which command apartments get their idle limit, read from the shared
 * options instance on each call.
 */
#include "options/agent/mta_idle_time_source.h"

#include "options/agent/agent_options.h"
#include "threads/mta/mta_awake_evt.h"

namespace options {

namespace {

int32_t IdleTimeFromInstance() {
    return CAgentOptions::Instance().GetMtaThreadMaxIdleMs();
}

}  // namespace

void InstallMtaIdleTimeSource() noexcept {
    synch::SetMtaMaxIdleTimeSource(&IdleTimeFromInstance);
}

}  // namespace options
