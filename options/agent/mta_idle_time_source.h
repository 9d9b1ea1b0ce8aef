#pragma once

namespace options {

// Makes command apartments read their maximum idle time from CAgentOptions::Instance (the option
// MtaThreadMaxIdleDays; done when the instance is made). Any thread.
void InstallMtaIdleTimeSource() noexcept;

}  // namespace options
