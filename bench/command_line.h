#pragma once

// The "--name value" options of the in-process benchmarks, and the seconds since a time point.

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace bench {

inline const char* TextOption(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

inline size_t Option(int argc, char** argv, const char* name, size_t fallback) {
    const char* text = TextOption(argc, argv, name, nullptr);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

inline double SecondsOf(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace bench
