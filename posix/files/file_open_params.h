#pragma once

#include <cstdint>

namespace posix {

// What the generic posix_file_t::OpenFile is asked to do, in the terms of the agent's portable
// file interface; mapped onto Linux open flags.
struct SFileOpenParams {
    // disposition
    static constexpr int32_t kCreateNew = 1;            // O_CREAT|O_EXCL
    static constexpr int32_t kCreateAlways = 2;         // O_CREAT|O_TRUNC
    static constexpr int32_t kOpenExisting = 8;         // nothing added
    static constexpr int32_t kOpenAlways = 4;           // O_CREAT
    static constexpr int32_t kTruncateExisting = 0x10;  // O_TRUNC
    // access bits: both give O_RDWR, write alone O_WRONLY, otherwise O_RDONLY
    static constexpr int32_t kAccessWrite = 4;
    static constexpr int32_t kAccessRead = 2;
    // flags
    static constexpr uint32_t kAsyncRead = 0x1;
    static constexpr uint32_t kNoPerfEvents = 0x2;  // also no open events
    static constexpr uint32_t kDirect = 0x8;        // O_DIRECT, with the fallback without it
    static constexpr uint32_t kAppend = 0x400;      // O_APPEND; the file does not track its position
    static constexpr uint32_t kSync = 0x800;        // O_SYNC
    static constexpr uint32_t kNoFollow = 0x1000;   // O_NOFOLLOW
    // The open never waits for the other end of a FIFO or a device (O_NONBLOCK for the open alone:
    // the descriptor blocks as usual afterwards) nor makes a terminal the process's (O_NOCTTY), so
    // that what was opened can be looked at first.
    static constexpr uint32_t kNoWaitingOpen = 0x10000;

    int32_t disposition = kOpenExisting;
    int32_t access = kAccessRead;
    int32_t share = 0;  // not used on Linux
    uint32_t flags = 0;
    uint64_t preallocateSize = 0;  // bytes to preallocate after opening; 0 = none

    // The Linux open flags for the record, always with O_CLOEXEC.
    int ToOpenFlags() const;
};

}  // namespace posix
