#pragma once

#include <cstdint>
#include <utility>

namespace util {

// The kind of a file-system entry; the numbers are part of the records' binary form.
enum EFileType : int32_t {
    ftRegularFile = 0,
    ftDirectory = 1,
    ftSymLink = 2,
    ftUnknown = 3,
    ftSocket = 4,
    ftBlockDevice = 5,
    ftCharDevice = 6,
    ftFifo = 7,
};

// The kind for st_mode's type bits; ftUnknown for anything else.
EFileType FileTypeFromMode(uint32_t mode);

// A record field with its own presence flag. The value is kept (and carried in binary forms) even
// while the flag says absent.
template <class T>
struct flagged_t {
    T value{};
    bool present = false;

    flagged_t() = default;
    explicit flagged_t(T initial) : value(std::move(initial)) {}

    void Set(T v) {
        value = std::move(v);
        present = true;
    }
    bool operator==(const flagged_t&) const = default;
};

}  // namespace util
