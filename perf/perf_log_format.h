#pragma once

// The binary performance log: a plain sequence of records, nothing before, between or after them.
// Each record is a 20-byte little-endian header and the event payload; the payload is, for each
// argument, a one-byte type tag and the argument's value bytes, with no alignment anywhere. The
// writer and the reader both use these definitions, so the two cannot drift apart.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace perf {

static_assert(std::endian::native == std::endian::little,
              "records store the in-memory bytes of their numbers, which the format fixes as little-endian");

// The type tag of an argument in a payload.
enum EPerfArgType : int32_t {
    enPerfArgInt32 = 0,     // signed 32-bit, 4 bytes
    enPerfArgUInt64 = 1,    // unsigned 64-bit (sizes, offsets, counts), 8 bytes
    enPerfArgBool = 2,      // a 32-bit integer, non-zero is true, 4 bytes (read only)
    enPerfArgString = 3,    // the characters and one NUL
    enPerfArgFileTime = 4,  // 100-ns ticks since 1601, 8 bytes
};

inline constexpr size_t kPerfRecordHeaderSize = 20;

// The header fields of one record.
struct SPerfRecordHeader {
    uint64_t tick = 0;       // nanoseconds of the monotonic clock (written from a signed value)
    uint32_t id = 0;         // event identifier
    uint32_t dataSize = 0;   // payload bytes that follow the header
    uint32_t threadTag = 0;  // the writing thread, folded to 32 bits
};

inline void StorePerfRecordHeader(const SPerfRecordHeader& header, unsigned char* out) noexcept {
    std::memcpy(out, &header.tick, 8);
    std::memcpy(out + 8, &header.id, 4);
    std::memcpy(out + 12, &header.dataSize, 4);
    std::memcpy(out + 16, &header.threadTag, 4);
}

inline SPerfRecordHeader LoadPerfRecordHeader(const unsigned char* in) noexcept {
    SPerfRecordHeader header;
    std::memcpy(&header.tick, in, 8);
    std::memcpy(&header.id, in + 8, 4);
    std::memcpy(&header.dataSize, in + 12, 4);
    std::memcpy(&header.threadTag, in + 16, 4);
    return header;
}

// The event's group: identifiers g*256 .. g*256+255 form group g.
constexpr uint32_t PerfEventGroup(uint32_t id) noexcept {
    return id >> 8;
}

}  // namespace perf
