#pragma once

#include <cstdint>
#include <string>

namespace synch {

// The calling thread's pthread_self value: the thread id used in exceptions, registries and log lines.
uint64_t GetCurrentThreadId();

// Sets the calling thread's kernel name; the kernel keeps only the first 15 bytes.
void SetCurrentThreadName(const std::string& name);

}  // namespace synch
