#pragma once

#include <cstdint>

// The items of the messages a served device exchanges with its peer.
namespace disklib::message_keys {

constexpr uint32_t kMessageType = 0x09540002;    // UInt8, the request kind
constexpr uint32_t kOffset = 0x09540004;         // UInt64
constexpr uint32_t kLength = 0x09540005;         // UInt32, bytes to read
constexpr uint32_t kResLen = 0x09540006;         // UInt32, bytes read or written
constexpr uint32_t kBuffer = 0x09540007;         // Blob
constexpr uint32_t kCliSrvCommand = 0x0954000E;  // UInt8, 1 in a failure answer
constexpr uint32_t kNasException = 0x0A000006;   // String, the failure's text

// Request kinds.
constexpr uint8_t kRead = 1;
constexpr uint8_t kWrite = 2;
constexpr uint8_t kEcho = 3;
constexpr uint8_t kReadAsync = 10;

}  // namespace disklib::message_keys
