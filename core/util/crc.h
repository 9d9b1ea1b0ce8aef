#pragma once

// Table-driven checksums over byte ranges. All functions are reentrant; the tables are constant.

#include <cstddef>
#include <cstdint>

namespace util {

// CRC-32 (IEEE 802.3, as zlib, GPT and gzip compute it) of the bytes, continued from `crc`: 0 to
// start, the previous result to continue, so a buffer fed in pieces gives the value of one call.
// A length of 0 gives crc back unchanged. zlib does the work.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);

// The same update through the given 256-entry reflected table: GetCrc32Table gives CRC-32,
// GetCrc32cTable CRC-32C (Castagnoli). A length of 0 gives crc back unchanged.
uint32_t Crc32UpdateWithTable(uint32_t crc, const uint8_t* data, size_t length, const uint32_t* table);
const uint32_t* GetCrc32Table();
const uint32_t* GetCrc32cTable();

// CRC-16/ARC (reflected polynomial 0xA001, no complement): 0 to start, and calls chain.
uint16_t Crc16Update(uint16_t crc, const uint8_t* data, size_t length);

// CRC-8 with polynomial 0x31, most significant bit first: the register starts as the complement
// of `crc` and the result is not complemented again, so a call from 0 gives CRC-8 with initial
// value 0xFF and no final XOR (CRC-8/NRSC-5), and calls do NOT chain: feeding a result back
// complements it first. No bytes give ~crc.
uint8_t Crc8Update(uint8_t crc, const uint8_t* data, size_t length);

}  // namespace util
