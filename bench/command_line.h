#pragma once

// The "--name value" options of the in-process benchmarks, lists of row names, and the seconds since a
// time point.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Whether name is one of the comma-separated names of list; an empty list names everything.
inline bool IsListed(const std::string& list, const char* name) {
    if (list.empty()) return true;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        if (list.compare(start, comma == std::string::npos ? std::string::npos : comma - start, name) == 0)
            return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

inline double SecondsOf(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace bench
